/*
 * Looks the codec up once at construction, then adds a stream to the muxer's output and fills its
 * parameters from that codec's defaults. add_stream must succeed before set_stream_index, which
 * dereferences the stored stream.
 */
#include "streams/video_stream.h"

namespace vxhls {

VideoStream::VideoStream(int32_t codec_id, int32_t time_base_den, int32_t time_base_num,
                         int32_t width, int32_t height)
    : codec_id_(codec_id),
      time_base_den_(time_base_den),
      time_base_num_(time_base_num),
      width_(width),
      height_(height) {
    const auto id = static_cast<AVCodecID>(codec_id_);
    codec_ = avcodec_find_encoder(id);
    // Only the codec's defaults are needed, so a decoder's descriptor serves where FFmpeg has no
    // encoder.
    if (codec_ == nullptr) codec_ = avcodec_find_decoder(id);
}

int VideoStream::add_stream(AVFormatContext* output) {
    AVStream* stream = avformat_new_stream(output, codec_);
    if (stream == nullptr) return AVERROR(ENOMEM);
    stream_ = stream;
    stream->time_base.den = time_base_den_;
    stream->time_base.num = time_base_num_;
    return fill_codec_parameters(stream->codecpar);
}

int VideoStream::fill_codec_parameters(AVCodecParameters* parameters) const {
    AVCodecContext* defaults = avcodec_alloc_context3(codec_);
    if (defaults == nullptr) return AVERROR(ENOMEM);
    (void)avcodec_parameters_from_context(parameters, defaults);
    avcodec_free_context(&defaults);
    // Set after the copy, which resets the whole struct and would wipe them.
    parameters->width = width_;
    parameters->height = height_;
    return 0;
}

}  // namespace vxhls
