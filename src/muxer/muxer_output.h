// The outer output context of a muxer, on its private "vxhls" format, with its streams.
#pragma once

#include <cstdint>
#include <memory>

#include "ffmpeg.h"
#include "ffmpeg_owners.h"
#include "muxer/audio_track.h"
#include "muxer/output_timeline.h"
#include "muxer/refusal.h"
#include "streams/video_stream.h"
#include "vxhls.h"

namespace vxhls {

class HlsOutputFormat;

struct VideoSettings {
    int32_t codec_id;  // FFmpeg's, as map_video_codec gives it
    AVRational time_base;
    int32_t width;
    int32_t height;
};

class MuxerOutput {
public:
    // Builds the context named `url` on the format and adds the video stream (index 0) and, when
    // `audio` is given, the AAC stream (index 1). Gives null, with nothing left allocated, when
    // any of it cannot be built.
    static std::unique_ptr<MuxerOutput> create(const char* url, const HlsOutputFormat& format,
                                               const VideoSettings& video,
                                               const AudioSettings* audio);
    // The context refers to the format: destroy this first.
    ~MuxerOutput();
    MuxerOutput(const MuxerOutput&) = delete;
    MuxerOutput& operator=(const MuxerOutput&) = delete;

    // The muxer's own stream becomes the context's pb, and the segmenter gets its settings: the
    // factory, a one-second grid, every segment listed.
    void attach_io(const CustomIoFactory* factory, AVIOContext* stream);
    Refusal write_output_header();
    Refusal write_data_packet(const DataPacket& packet);
    Refusal write_output_trailer();

private:
    MuxerOutput() = default;
    Refusal write_video_packet(const DataPacket& packet);

    int32_t header_written_ = 0;
    int32_t trailer_written_ = 0;
    // Destroyed in reverse: the context (with its streams) first, then the descriptors.
    std::unique_ptr<VideoStream> video_stream_;
    std::unique_ptr<AudioTrack> audio_track_;  // null without audio
    FormatContextPtr format_context_;
    OutputTimeline timeline_{AVRational{1, 1}};
    bool awaiting_key_frame_ = false;  // video before the first key frame cannot be decoded
    bool needs_start_code_ = false;    // H.264 and HEVC: every packet begins with a start code
    int32_t audio_sample_rate_ = 0;    // the settings', with audio
};

}  // namespace vxhls
