// The last component of a url: what follows its folder part. The folder part ends at the last '/'
// or '\' or at a drive's ':' on every platform, as FFmpeg's av_basename has it on Windows only, so
// that one url gives a host the same playlist entries on Windows and elsewhere.
#pragma once

namespace vxhls {

// Points into `url`; "." for an empty url, as av_basename gives.
const char* url_basename(const char* url);

}  // namespace vxhls
