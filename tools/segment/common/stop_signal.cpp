#include "segment/common/stop_signal.h"

#include <signal.h>
#include <time.h>

extern "C" {
#include <libavutil/time.h>
}

namespace vxhls_segment {
namespace {

volatile std::sig_atomic_t received_stop_signal = 0;

void on_stop_signal(int signal_number) {
    received_stop_signal = signal_number;
    // A second signal ends the process at once.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = &on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns and the loop sees the stop
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

const volatile std::sig_atomic_t& stop_signal() {
    return received_stop_signal;
}

void sleep_until_stopped(int64_t until_us) {
    for (;;) {
        const int64_t left = until_us - av_gettime_relative();
        if (left <= 0 || stop_requested()) return;
        const int64_t slice = left < 100000 ? left : 100000;
        timespec pause{0, static_cast<long>(slice * 1000)};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace vxhls_segment
