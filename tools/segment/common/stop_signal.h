// SIGINT and SIGTERM end a run cleanly: the handler only records the signal, and the loops that
// block (reading the input, pacing) look at it and return, so the muxer is released and the
// playlist closed. A second signal ends the process at once.
#pragma once

#include <csignal>
#include <cstdint>

namespace vxhls_segment {

// Installs the handlers (and ignores SIGPIPE: a write to a closed pipe fails instead).
void install_stop_handlers();

// The signal that asked the run to stop, 0 while none has. A signal handler can reach no object,
// so this flag is the tool's one piece of process-wide state written from outside the program's
// flow; everything else is passed down.
const volatile std::sig_atomic_t& stop_signal();

inline bool stop_requested() {
    return stop_signal() != 0;
}

// Sleeps until av_gettime_relative() reaches `until_us`, waking early for a stop signal.
void sleep_until_stopped(int64_t until_us);

}  // namespace vxhls_segment
