// FFmpeg's text for an error code, for one-line reasons.
#pragma once

#include <string>

namespace vxhls_media {

// The text av_strerror gives for a negative AVERROR code.
std::string av_error_text(int code);

}  // namespace vxhls_media
