// The AAC audio stream of a muxer, with its decoder configuration.
#pragma once

#include <cstdint>
#include <memory>

#include "ffmpeg.h"
#include "ffmpeg_owners.h"

namespace vxhls {

class AudioStream {
public:
    // Gives a descriptor with its decoder configuration written, or null when the channel count
    // lies outside 0..15 (it cannot be written into its four bits) or memory runs out.
    static std::unique_ptr<AudioStream> create(int32_t channels, int32_t sample_rate,
                                               int32_t bit_rate);
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // Adds the stream to the output context with its parameters, the decoder configuration
    // shared as extradata. Gives 0 or AVERROR(ENOMEM).
    int add_stream(AVFormatContext* output);
    int fill_codec_parameters(AVCodecParameters* parameters) const;
    void set_stream_index(AVPacket* packet) const { packet->stream_index = stream_->index; }
    // Takes the shared configuration back from the stream's extradata, so that it is freed once,
    // by this descriptor, and not again with the output context.
    void detach_decoder_config();

    int32_t sampling_frequency_index() const;
    void write_decoder_config();

    AVStream* stream() const { return stream_; }
    const uint8_t* decoder_config() const { return decoder_config_.get(); }
    int32_t decoder_config_size() const { return decoder_config_size_; }

private:
    AudioStream(int32_t channels, int32_t sample_rate, int32_t bit_rate);

    int32_t channels_;
    int32_t sample_rate_;
    int32_t bit_rate_;
    const AVCodec* codec_ = nullptr;  // FFmpeg's static descriptor, never freed
    AVStream* stream_ = nullptr;      // belongs to the output context
    AvPtr<uint8_t> decoder_config_;   // av_mallocz, decoder_config_size_ + padding
    int32_t decoder_config_size_;
};

}  // namespace vxhls
