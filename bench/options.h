// The benchmark's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxhls_bench {

struct NamedInput {
    std::string name;  // "A", "B", ...
    std::string path;
};

struct BenchOptions {
    std::vector<NamedInput> inputs;  // in the order of their letters
    std::string json;
    int32_t repetitions = 10;
    int32_t threads = 0;  // scaling up to this many; 0: the core count
    int32_t scaling_trials = 9;
    bool extras = true;  // allocations, memory and scaling after the timed comparison
    // Set in the child process that measures the hot feed's scaling with MALLOC_ARENA_MAX=1:
    // the library's and FFmpeg's "mpegts" passes per thread, as the parent calibrated them.
    bool scaling_child = false;
    int32_t child_library_passes = 1;
    int32_t child_mpegts_passes = 1;
};

extern const char kBenchUsage[];

// Takes the bench's own arguments out of argv and leaves Google Benchmark's. False when an
// argument lacks its value, no input is given, input A is missing while the extras are asked
// for, or the repetitions are not positive.
bool parse_options(int* argc, char** argv, BenchOptions* options);

}  // namespace vxhls_bench
