/*
 * Describes an AAC stream to FFmpeg without encoding anything. create allocates the decoder
 * configuration and fills it from the sample rate and channel count; add_stream then makes the
 * stream in the output context and lends it those bytes as extradata. The descriptor stays their
 * owner, so detach_decoder_config has to run before the context is freed.
 */
#include "streams/audio_stream.h"

#include <new>

#include "streams/aac_decoder_config.h"

namespace vxhls {

std::unique_ptr<AudioStream> AudioStream::create(int32_t channels, int32_t sample_rate,
                                                 int32_t bit_rate) {
    if (channels < 0 || channels > 15) return nullptr;
    std::unique_ptr<AudioStream> audio(new (std::nothrow)
                                           AudioStream(channels, sample_rate, bit_rate));
    if (audio == nullptr) return nullptr;
    // Zeroed padding follows the configuration because FFmpeg's bitstream readers may read past
    // the end of extradata.
    audio->decoder_config_.reset(static_cast<uint8_t*>(
        av_mallocz(audio->decoder_config_size_ + AV_INPUT_BUFFER_PADDING_SIZE)));
    if (audio->decoder_config_ == nullptr) return nullptr;
    audio->write_decoder_config();
    return audio;
}

AudioStream::AudioStream(int32_t channels, int32_t sample_rate, int32_t bit_rate)
    : channels_(channels),
      sample_rate_(sample_rate),
      bit_rate_(bit_rate),
      decoder_config_size_(kAacDecoderConfigSize) {
    // The codec only supplies defaults for the stream parameters, so the decoder's entry serves
    // when the build has no AAC encoder.
    codec_ = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec_ == nullptr) codec_ = avcodec_find_decoder(AV_CODEC_ID_AAC);
}

int32_t AudioStream::sampling_frequency_index() const {
    return vxhls::sampling_frequency_index(sample_rate_);
}

void AudioStream::write_decoder_config() {
    // For 44100 Hz and 2 channels the index is 4, and the bytes are 12 10 56 E5 00 in hexadecimal.
    write_aac_decoder_config(decoder_config_.get(), sampling_frequency_index(), channels_);
}

int AudioStream::add_stream(AVFormatContext* output) {
    AVStream* stream = avformat_new_stream(output, codec_);
    if (stream == nullptr) return AVERROR(ENOMEM);
    stream_ = stream;
    // Audio is stamped in samples; FFmpeg would choose the same time base at the header.
    if (sample_rate_ > 0) stream->time_base = AVRational{1, sample_rate_};
    return fill_codec_parameters(stream->codecpar);
}

int AudioStream::fill_codec_parameters(AVCodecParameters* parameters) const {
    AVCodecContext* defaults = avcodec_alloc_context3(codec_);
    if (defaults == nullptr) return AVERROR(ENOMEM);
    (void)avcodec_parameters_from_context(parameters, defaults);
    avcodec_free_context(&defaults);
    // FFmpeg 5.1 still reads the deprecated channel fields and converts them at the header; the
    // new layout is set as well so that nothing depends on that conversion.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    parameters->channels = channels_;
    parameters->channel_layout = static_cast<uint64_t>(av_get_default_channel_layout(channels_));
#pragma GCC diagnostic pop
    // Frees what the old layout may hold, since setting the default overwrites it without
    // releasing it.
    av_channel_layout_uninit(&parameters->ch_layout);
    av_channel_layout_default(&parameters->ch_layout, channels_);
    parameters->sample_rate = sample_rate_;
    parameters->bits_per_raw_sample = 0;
    parameters->bit_rate = bit_rate_;
    parameters->extradata_size = decoder_config_size_;
    parameters->extradata = decoder_config_.get();  // shared, not a copy: see detach_decoder_config
    return 0;
}

void AudioStream::detach_decoder_config() {
    // The pointer comparison leaves alone extradata that this descriptor does not own, and makes a
    // second call do nothing. stream_ is read here, so the output context must still be alive.
    if (stream_ == nullptr || stream_->codecpar->extradata != decoder_config_.get()) return;
    stream_->codecpar->extradata = nullptr;
    stream_->codecpar->extradata_size = 0;
}

}  // namespace vxhls
