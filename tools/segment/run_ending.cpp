/*
 * Turns the state after the feed loop into a reason, an error line and an exit code. run_ending
 * returns at the first check that applies, so the order of its checks ranks the causes;
 * exit_code_of covers inputs that never opened.
 */
#include "segment/run_ending.h"

#include <csignal>
#include <cstdio>

#include "media/error_text.h"
#include "segment/exit_code.h"
#include "segment/stop_signal.h"

namespace vxhls_segment {
namespace {

// "%g" drops trailing zeros: 10.0 reads "10" and 2.5 reads "2.5".
std::string clean_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

RunEnding input_lost(const std::string& reason) {
    return {reason, reason + "; the presentation written so far is closed", kExitInputLost};
}

}  // namespace

RunEnding run_ending(const FileHost& host, const InputSource& source, int read_result) {
    // Checked before the stop signal, so a failed output is still reported as an error when the
    // run was also told to stop.
    if (!host.failure().empty()) return {"output failed", host.failure(), kExitError};
    if (stop_requested()) {
        return {std::string("stopped by ") + (stop_signal() == SIGTERM ? "SIGTERM" : "SIGINT"), "",
                kExitOk};
    }
    if (read_result < 0) {
        return input_lost(source.stalled() ? "input stalled: no data for " +
                                                 clean_number(source.stall_timeout()) + " s"
                                           : "input broke off: " + av_error_text(read_result));
    }
    // A live source has no end of its own: one that ends has gone away.
    if (!source.ended_whole()) return input_lost("input broke off: the source ended the stream");
    return {"end of input", "", kExitOk};
}

int exit_code_of(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::kUsage: return kExitUsage;
        case OpenFailure::kStalled: return kExitInputLost;
        // Failures other than misuse and a stall share the general error code.
        default: return kExitError;
    }
}

}  // namespace vxhls_segment
