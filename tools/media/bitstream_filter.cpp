#include "media/bitstream_filter.h"

int BitstreamFilter::open(const char* name, const AVStream* stream) {
    av_bsf_free(&context_);
    const AVBitStreamFilter* kind = av_bsf_get_by_name(name);
    int result = kind == nullptr ? AVERROR_BSF_NOT_FOUND : av_bsf_alloc(kind, &context_);
    if (result >= 0) result = avcodec_parameters_copy(context_->par_in, stream->codecpar);
    if (result >= 0) {
        context_->time_base_in = stream->time_base;
        result = av_bsf_init(context_);
    }
    if (result < 0) av_bsf_free(&context_);
    return result;
}
