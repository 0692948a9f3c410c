// The figures beside the timed comparison, each measured, recorded into the table and printed
// from it: allocations per packet, memory per idle muxer and scaling over threads.
#pragma once

#include <cstdint>
#include <string>

#include "measures.h"
#include "options.h"
#include "report.h"

namespace vxhls_bench {

// Allocations during the packet writes of `input`; its figures' names begin with `prefix` ("" for
// input A, whose figures came first, "C." for input C).
void report_allocations(const PreparedInput& input, const std::string& prefix, Figures* figures);
void report_idle_memory(const BenchInput& input, Figures* figures);

// Scaling of the hot and the cold feed made from input A, then the hot feed's again in a child
// process started with MALLOC_ARENA_MAX=1.
void report_scaling(const BenchOptions& options, const PreparedInput& input_a, Figures* figures);

// The child's part of the above: the hot feed's scaling, one line per thread count.
int run_scaling_child(const BenchOptions& options, const PreparedInput& input_a);

}  // namespace vxhls_bench
