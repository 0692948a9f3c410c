/*
 * Wraps av_strerror: the text goes through a local buffer into a std::string.
 */
#include "media/error_text.h"

extern "C" {
#include <libavutil/error.h>
}

namespace vxhls_media {

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace vxhls_media
