// One of FFmpeg's bitstream filters set up for an input stream; the object frees it.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace vxhls_media {

class BitstreamFilter {
public:
    BitstreamFilter() = default;
    ~BitstreamFilter() { av_bsf_free(&context_); }
    BitstreamFilter(const BitstreamFilter&) = delete;
    BitstreamFilter& operator=(const BitstreamFilter&) = delete;

    // Sets up the filter `name` with the stream's parameters and time base. Gives 0 or a negative
    // AVERROR (AVERROR_BSF_NOT_FOUND for a name FFmpeg does not know).
    int open(const char* name, const AVStream* stream);

    // The same for a chain of filters in FFmpeg's "name=option,name" form; name() gives the chain.
    int open_chain(const std::string& chain, const AVStream* stream);

    // The filter's context, nullptr before a successful open.
    AVBSFContext* get() const { return context_; }
    const char* name() const { return context_ != nullptr ? name_.c_str() : ""; }

private:
    int set_up(const AVStream* stream);

    AVBSFContext* context_ = nullptr;
    std::string name_;
};

}  // namespace vxhls_media
