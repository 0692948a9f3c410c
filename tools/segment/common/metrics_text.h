// The metrics in Prometheus's text exposition format (version 0.0.4): each family with its
// HELP and TYPE lines, every sample labelled with the camera.
#pragma once

#include <string>

#include "segment/common/metrics_snapshot.h"

namespace vxhls_segment {

// `now_unix_s` gives the age of the latest segment; the process's CPU time and memory are read
// as the text is made.
std::string metrics_text(const MetricsSnapshot& snapshot, const std::string& camera,
                         double now_unix_s);

// The current time as Unix seconds.
double unix_now_s();

}  // namespace vxhls_segment
