// The exit status of vxhls-segment, as its manual and a supervisor read it.
#pragma once

namespace vxhls_segment {

enum ExitCode {
    kExitOk = 0,         // the input ended, or a signal stopped the run
    kExitError = 1,      // the input cannot be used or the output cannot be written
    kExitUsage = 2,      // bad usage, an unknown --input-format or --input-option included
    kExitInputLost = 3,  // the input stalled or broke off: a supervisor restarts the tool
};

}  // namespace vxhls_segment
