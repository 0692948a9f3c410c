// SIGINT and SIGTERM end a run cleanly: the handler only records the signal, and the loops that
// block (reading the input, pacing) look at it and return, so the muxer is released and the
// playlist closed. A second signal ends the process at once.
#pragma once

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <thread>
#include <utility>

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

// A thread of the run's own (a worker, a server) that never takes SIGINT or SIGTERM: they stay
// with the run's thread, whose waits they break off.
template <typename... Arguments>
std::thread start_thread_without_stop_signals(Arguments&&... arguments) {
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    std::thread thread(std::forward<Arguments>(arguments)...);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}

}  // namespace vxhls_segment
