// The timed comparison's figures: recorded into the table, then printed from it.
#pragma once

#include <cstddef>

#include "report.h"
#include "timed_comparison.h"

namespace vxhls_bench {

// Sets input `index`'s figures ("A.lib_over_mpegts", "A.lib_ms_median", ...).
void record_comparison(const BenchInput& input, size_t index, const TimedComparison& comparison,
                       Figures* figures);

// Prints input `index`'s table from the figures; a contender without figures is shown with the
// reason its passes failed.
void print_comparison(const BenchInput& input, size_t index, const TimedComparison& comparison,
                      const Figures& figures);

}  // namespace vxhls_bench
