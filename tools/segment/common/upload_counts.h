// What a remote output's uploads have done so far, for the progress line, the summary and the
// metrics: a plain copy the upload thread's figures are taken into.
#pragma once

#include <cstdint>

namespace vxhls_segment {

struct UploadCounts {
    bool remote = false;        // the output is a URL; else the rest stays 0
    uint64_t stored = 0;        // objects the origin took (segments and playlists)
    uint64_t deleted = 0;       // segments it removed
    uint64_t retried = 0;       // requests sent again after a failure the origin may recover from
    uint64_t queued = 0;        // requests waiting now, those in the spool included
    uint64_t spooled = 0;       // segments waiting now in the spool folder
    uint64_t given_up = 0;      // segments never stored: no room to keep them, or refused
    uint64_t refused = 0;       // requests the origin refused (a 4xx other than 408 and 429)
    double median_seconds = 0;  // of the latest segment uploads (at most 1024)
    double worst_seconds = 0;   // of every segment upload
};

}  // namespace vxhls_segment
