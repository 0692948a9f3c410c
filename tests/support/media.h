// Test media: clips made with the ffmpeg command-line tool and cached on disk, and their packets
// read back with libavformat in the form a host hands them to the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vxhls.h"

namespace vxhls_test {

// Makes `dir`/`name` by running `ffmpeg -y <ffmpeg_args> <file>` unless the file already exists,
// and gives its path ("" when ffmpeg fails). The clip is written under a temporary name in the
// same folder and renamed into place, so tests running in parallel never read a half-written one;
// a lock beside it lets one process encode while the others wait.
// Example: make_clip(VXHLS_TEST_DATA_DIR, "h264_aac_6s.mp4",
//                    "-f lavfi -i testsrc2=size=320x240:rate=25 -t 6 -c:v libx264 -g 25");
std::string make_clip(const std::string& dir, const std::string& name,
                      const std::string& ffmpeg_args);

struct MediaPacket {
    int32_t stream_type = 0;  // VXHLS_STREAM_VIDEO or VXHLS_STREAM_AUDIO
    int32_t flags = 0;        // AV_PKT_FLAG_* as the demuxer gave them (1: key frame)
    int64_t duration = 0;     // in the stream's time base
    int64_t pts = INT64_MIN;  // in the stream's time base; INT64_MIN when unset
    int64_t dts = INT64_MIN;
    std::string payload;  // Annex B video; raw AAC frames (no ADTS header)
};

struct MediaClip {
    bool ok = false;
    std::string error;                 // why loading failed
    std::vector<MediaPacket> packets;  // the first video and first audio stream, in file order
    int32_t video_codec_id = 0;        // FFmpeg's AVCodecID; 0 without video
    int32_t video_time_base_num = 0;
    int32_t video_time_base_den = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool has_audio = false;  // an AAC stream was found
    int32_t audio_sample_rate = 0;
    int32_t audio_channels = 0;
    int32_t audio_time_base_num = 0;
    int32_t audio_time_base_den = 0;

    size_t count(int32_t stream_type) const;
    size_t payload_bytes(int32_t stream_type) const;
};

// Demuxes the first video stream and the first AAC stream the library carries (see
// choose_aac_stream) of the file. Length-prefixed H.264/HEVC
// (MP4, Matroska) goes through FFmpeg's h264_mp4toannexb / hevc_mp4toannexb filters; ADTS headers
// are stripped from AAC (AAC from MP4 is raw already).
MediaClip load_packets(const std::string& path);

// A DataPacket over the packet's payload (valid while the MediaPacket lives). For audio only
// stream_type, data and size are set, as the library reads no more.
DataPacket to_data_packet(const MediaPacket& packet);

}  // namespace vxhls_test
