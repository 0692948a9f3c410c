#include "hls/url_basename.h"

#include <cstring>

#include "ffmpeg.h"

namespace vxhls {

const char* url_basename(const char* url) {
    const char* name = av_basename(url);
    // On Windows av_basename has done all of this already; elsewhere it stops at '/' only.
    const char* drive = std::strchr(url, ':');
    if (drive != nullptr && drive >= name) name = drive + 1;
    if (const char* backslash = std::strrchr(name, '\\')) name = backslash + 1;
    return name;
}

}  // namespace vxhls
