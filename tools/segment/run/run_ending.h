// The exit policy: how a run ended, the line that says so, and the exit code a supervisor acts on.
#pragma once

#include <string>

#include "segment/input/input_source.h"
#include "segment/output/presentation_output.h"

namespace vxhls_segment {

struct RunEnding {
    std::string reason;      // for the summary's "ended:" line
    std::string error_line;  // for standard error; empty when the ending is no error
    int exit_code = 0;
};

// After the feed loop gave `read_result`. The first that applies decides: the output failed (1),
// a signal stopped the run (0), the input stalled or broke off (3), a live input ended, which a
// live source does only when it has gone away (3); else the input was read to its end (0).
RunEnding run_ending(const PresentationOutput& output, const InputSource& source, int read_result);

// A signal stopped the run (0).
RunEnding run_stopped();

// The source was lost as `lost` says, and --reconnect gave up after `tried_seconds` (exit 3).
RunEnding reconnect_given_up(const RunEnding& lost, double tried_seconds);

// The exit code for an input that could not be opened.
int exit_code_of(OpenFailure failure);

}  // namespace vxhls_segment
