// The tool's own CPU time and memory, read from the operating system when the metrics are
// formatted.
#pragma once

#include <cstdint>

namespace vxhls_segment {

struct ProcessUsage {
    double cpu_seconds = 0;       // user and system, all threads
    uint64_t resident_bytes = 0;  // now
    uint64_t peak_resident_bytes = 0;
    double start_unix_s = 0;
};

// False when the figures cannot be read (the metrics then leave them out).
bool read_process_usage(ProcessUsage* usage);

}  // namespace vxhls_segment
