/*
 * Puts the way a run ended into a short reason, a longer message and an exit code. An ending with
 * exit code kExitOk has an empty message; each lost input goes through input_lost, which gives all
 * of them the same closing words and code.
 */
#include "segment/run/run_ending.h"

#include <csignal>
#include <cstdio>

#include "media/error_text.h"
#include "segment/common/exit_code.h"
#include "segment/common/stop_signal.h"

using vxhls_media::av_error_text;

namespace vxhls_segment {
namespace {

// %g drops trailing zeros: 10.0 reads "10", 2.5 stays "2.5".
std::string clean_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

RunEnding input_lost(const std::string& reason) {
    return {reason, reason + "; the presentation written so far is closed", kExitInputLost};
}

}  // namespace

RunEnding run_stopped() {
    return {std::string("stopped by ") + (stop_signal() == SIGTERM ? "SIGTERM" : "SIGINT"), "",
            kExitOk};
}

RunEnding run_ending(const PresentationOutput& output, const InputSource& source, int read_result) {
    // The order decides: feed_muxer gives 0 for a failed output and for a stop too, so both are
    // asked before the result. A stall also comes as a negative result and would otherwise be told
    // as a break.
    if (!output.failure().empty()) return {"output failed", output.failure(), kExitError};
    if (stop_requested()) return run_stopped();
    if (source.stalled()) {
        return input_lost("input stalled: no data for " + clean_number(source.stall_timeout()) +
                          " s");
    }
    if (read_result < 0) return input_lost("input broke off: " + av_error_text(read_result));
    // A live source has no end of its own: one that ends has gone away.
    if (!source.ended_whole()) return input_lost("input broke off: the source ended the stream");
    return {"end of input", "", kExitOk};
}

RunEnding reconnect_given_up(const RunEnding& lost, double tried_seconds) {
    char tried[64];
    std::snprintf(tried, sizeof tried, "; gave up reconnecting after %.1f s", tried_seconds);
    // Built on the reason, not the message, so input_lost's closing words appear once, after the
    // time tried.
    return input_lost(lost.reason + tried);
}

int exit_code_of(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::kUsage: return kExitUsage;
        case OpenFailure::kStalled: return kExitInputLost;
        default: return kExitError;
    }
}

}  // namespace vxhls_segment
