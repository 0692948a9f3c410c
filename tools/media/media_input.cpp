/*
 * Opens a source with libavformat and turns FFmpeg's failures into one-line reasons. A successful
 * open comes first, since read_stream_info works on the context it leaves. The URL is kept from
 * open so that the later message can name it.
 */
#include "media/media_input.h"

#include "media/error_text.h"

namespace vxhls_media {

int MediaInput::open(const std::string& url, const MediaOpening& opening, std::string* error) {
    avformat_close_input(&context_);
    url_ = url;
    // Allocated here rather than by avformat_open_input, because the interrupt callback must be in
    // place before the opening can block.
    context_ = avformat_alloc_context();
    if (context_ == nullptr) {
        *error = "out of memory";
        return AVERROR(ENOMEM);
    }
    context_->interrupt_callback = opening.interrupt;
    const AVInputFormat* format = nullptr;
    if (!opening.format.empty()) {
        format = av_find_input_format(opening.format.c_str());
        if (format == nullptr) {
            *error = "unknown input format '" + opening.format + "'";
            return AVERROR_DEMUXER_NOT_FOUND;
        }
    }
    // On failure FFmpeg frees the context and sets it to null.
    const int result = avformat_open_input(&context_, url.c_str(), format, opening.options);
    if (result < 0) *error = "cannot open " + url + ": " + av_error_text(result);
    return result;
}

int MediaInput::read_stream_info(std::string* error) {
    const int result = avformat_find_stream_info(context_, nullptr);
    if (result < 0) *error = "cannot open " + url_ + ": " + av_error_text(result);
    return result;
}

bool MediaInput::is_file() const {
    // A plain path such as clip.mp4 has no scheme and still gives "file".
    const char* protocol = context_ != nullptr && context_->url != nullptr
                               ? avio_find_protocol_name(context_->url)
                               : nullptr;
    return protocol != nullptr && std::string(protocol) == "file";
}

}  // namespace vxhls_media
