// The outer output context of a muxer, on its private "vxhls" format, with its streams.
#pragma once

#include <cstdint>
#include <memory>

#include "ffmpeg.h"
#include "ffmpeg_owners.h"
#include "muxer/refusal.h"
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

    int32_t header_written_ = 0;
    int32_t trailer_written_ = 0;
    // Destroyed in reverse: the context (with its streams) first, then the descriptors.
    std::unique_ptr<VideoStream> video_stream_;
    std::unique_ptr<AudioStream> audio_stream_;
    FormatContextPtr format_context_;
    // Audio timeline: stamped in samples, started at the video clock.
    int32_t video_packets_written_ = 0;
    int64_t latest_video_pts_ = AV_NOPTS_VALUE;
    int64_t next_audio_pts_ = AV_NOPTS_VALUE;
};

}  // namespace vxhls
