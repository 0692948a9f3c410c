// Runs this program again as a child process with variables added to its environment: for
// settings that a process reads only when it starts, such as glibc's MALLOC_ARENA_MAX.
#pragma once

#include <string>
#include <vector>

namespace vxhls_bench {

// Runs /proc/self/exe with `args` (without the program name) and the current environment plus
// `environment` ("NAME=value" each), waits for it and gives its standard output. False when it
// cannot be started or does not exit with 0.
bool run_self(const std::vector<std::string>& args, const std::vector<std::string>& environment,
              std::string* output);

}  // namespace vxhls_bench
