/*
 * One forward scan moves the result past each separator it meets, so nothing is copied or
 * allocated.
 */
#include "hls/url_basename.h"

namespace vxhls {

const char* url_basename(const char* url) {
    if (url == nullptr || *url == '\0') return ".";
    const char* name = url;
    const bool drive_letter =
        ((url[0] >= 'A' && url[0] <= 'Z') || (url[0] >= 'a' && url[0] <= 'z')) && url[1] == ':';
    if (drive_letter) name = url + 2;
    for (const char* at = name; *at != '\0'; ++at) {
        if (*at == '/' || *at == '\\') name = at + 1;
    }
    // Empty when the url ends in a separator: "a/b/" gives "", not ".".
    return name;
}

}  // namespace vxhls
