// The last component of a url: what follows its folder part. The folder part ends at the last '/'
// or '\', or after a leading drive letter ("C:live.m3u8"), on every platform: FFmpeg's av_basename
// takes '\' and ':' as separators on Windows only, and one url must give a host the same playlist
// entries on Windows and elsewhere. A ':' elsewhere in a name is an ordinary character.
#pragma once

namespace vxhls {

// Points into `url`; "." for an empty or null url, as av_basename gives.
const char* url_basename(const char* url);

}  // namespace vxhls
