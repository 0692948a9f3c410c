// A small live feed whose every payload carries a unique marker, so that a test can tell which
// packets reached the segments; and a check of the library's messages on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A feed runs with FFmpeg's logger silenced and standard error captured, then checked here.
#include "ffmpeg_log.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "vxhls.h"

namespace vxhls_test {

struct FeedItem {
    DataPacket packet{};  // data points into payload
    std::string payload;
    std::string marker;  // unique text inside payload
};

struct FeedShape {
    int frames = 25;  // video frames, pts 0, 1, ... in 1/time_base_den
    int time_base_den = 10;
    int key_interval = 5;  // every key_interval-th frame is a key frame
    bool audio = true;     // one AAC packet after each video frame
};

// Settings for an H.264 muxer (64x48, 1/time_base_den) with optional stereo AAC at 48 kHz.
HlsMuxerSettings feed_settings(CustomIoFactory* factory, const FeedShape& shape);

// The packets: Annex B H.264 frames (IDR at key frames) and raw AAC payloads, each with a marker.
// The payload storage moves with the vector only before the first call of point_payloads.
std::vector<FeedItem> marked_feed(const FeedShape& shape);

// The payload bytes of every packet in the segments the host closed exactly once, as read back
// by libavformat's MPEG-TS demuxer, concatenated. Sets *unreadable when a closed, non-empty
// segment cannot be opened as MPEG-TS.
std::string closed_segment_payloads(const RecordingHost& host, bool* unreadable);

// True when every text in `text` is one of the documented host messages (they run together
// without separators).
bool only_host_messages(const std::string& text, bool allow_create_failure);

}  // namespace vxhls_test
