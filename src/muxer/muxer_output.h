// The outer output context of a muxer, on its private "vxhls" format, with its streams.
#pragma once

#include <cstdint>
#include <memory>

#include "ffmpeg.h"
#include "ffmpeg_owners.h"
#include "muxer/audio_clock.h"
#include "muxer/output_timeline.h"
#include "muxer/refusal.h"
#include "streams/aac_silence.h"
#include "streams/audio_stream.h"
#include "streams/video_stream.h"
#include "vxhls.h"

namespace vxhls {

class HlsOutputFormat;

struct AudioSettings {
    int32_t channels;
    int32_t sample_rate;
    int32_t bit_rate;
};

class MuxerOutput {
public:
    // Builds the context named `url` on the format, sets "hls_time" 1 and "hls_list_size" 0, and
    // adds the video stream (index 0) and, with has_audio, the AAC stream (index 1). Gives null,
    // with nothing left allocated, when any of it cannot be built.
    static std::unique_ptr<MuxerOutput> create(uint8_t has_audio, const char* url,
                                               const HlsOutputFormat& format,
                                               int32_t video_codec_id, int32_t time_base_den,
                                               int32_t time_base_num, int32_t width, int32_t height,
                                               const AudioSettings& audio);
    // The context refers to the format: destroy this first.
    ~MuxerOutput();
    MuxerOutput(const MuxerOutput&) = delete;
    MuxerOutput& operator=(const MuxerOutput&) = delete;

    // The muxer's own stream becomes the context's pb; the factory goes into its opaque.
    void attach_io(const CustomIoFactory* factory, AVIOContext* stream);
    Refusal write_output_header();
    Refusal write_data_packet(const DataPacket& packet);
    Refusal write_output_trailer();

private:
    MuxerOutput() = default;
    Refusal write_video_packet(const DataPacket& packet);
    Refusal write_audio_packet(const DataPacket& packet);
    void write_silence(int64_t end_pts, int32_t frames);

    int32_t header_written_ = 0;
    int32_t trailer_written_ = 0;
    // Destroyed in reverse: the context (with its streams) first, then the descriptors.
    std::unique_ptr<VideoStream> video_stream_;
    std::unique_ptr<AudioStream> audio_stream_;
    FormatContextPtr format_context_;
    OutputTimeline timeline_{AVRational{1, 1}};
    bool awaiting_key_frame_ = false;  // video before the first key frame cannot be decoded
    int32_t video_packets_written_ = 0;
    int64_t latest_video_pts_ = AV_NOPTS_VALUE;  // on the output timeline: the audio's anchor
    int64_t latest_video_dts_ = AV_NOPTS_VALUE;  // its dts, its pts without one: the clock
    // The audio clock, with the video clock and frame interval rescaled to the audio time base
    // once per change rather than once per audio frame.
    AudioClock audio_clock_{0};
    int64_t clock_video_dts_ = AV_NOPTS_VALUE;
    int64_t clock_video_dts_in_audio_ = AV_NOPTS_VALUE;
    int64_t clock_frame_interval_ = 0;
    int64_t clock_frame_interval_in_audio_ = 0;
    uint8_t silent_frame_[kSilentAacFrameMax] = {};  // fills the gaps the clock moves over
    int32_t silent_frame_size_ = 0;                  // 0: no silent frame for the layout
};

}  // namespace vxhls
