/*
 * Holds one FFmpeg filter context for a stream: both open calls free the earlier context, make a
 * new one by name or from a chain, and end in set_up, which initialises it or frees it.
 */
#include "media/bitstream_filter.h"

namespace vxhls_media {

int BitstreamFilter::open(const char* name, const AVStream* stream) {
    av_bsf_free(&context_);
    name_ = name;
    const AVBitStreamFilter* kind = av_bsf_get_by_name(name);
    const int result = kind == nullptr ? AVERROR_BSF_NOT_FOUND : av_bsf_alloc(kind, &context_);
    return result < 0 ? result : set_up(stream);
}

int BitstreamFilter::open_chain(const std::string& chain, const AVStream* stream) {
    av_bsf_free(&context_);
    name_ = chain;
    const int result = av_bsf_list_parse_str(chain.c_str(), &context_);
    return result < 0 ? result : set_up(stream);
}

int BitstreamFilter::set_up(const AVStream* stream) {
    int result = avcodec_parameters_copy(context_->par_in, stream->codecpar);
    if (result >= 0) {
        // av_bsf_init reads par_in and time_base_in, so both are filled in first.
        context_->time_base_in = stream->time_base;
        result = av_bsf_init(context_);
    }
    if (result < 0) av_bsf_free(&context_);
    return result;
}

}  // namespace vxhls_media
