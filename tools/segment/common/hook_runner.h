// --on-segment: a program run for each listed segment, without a shell (posix_spawnp of the
// program with its arguments), one run at a time on a thread of its own, so that a slow or
// hanging program never holds up the muxer. Runs wait their turn in a bounded queue; when it is
// full a run is skipped (counted, and said in one warning for the whole run). Each run is a
// process group of its own, stopped at the time limit (SIGTERM to the group, SIGKILL a grace
// later). A run that fails (exit status not 0, a signal, the time limit, not started) is one
// warning line with how it ended and the last lines of its standard error; its standard output
// is discarded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "segment/common/console.h"

namespace vxhls_segment {

// One run: its argument vector (the program first) and what it adds to the environment
// ("NAME=value" each); `label` names it in a warning.
struct HookRun {
    std::string label;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
};

struct HookCounts {
    uint64_t runs = 0;      // started, or failed to start
    uint64_t failed = 0;    // of those
    uint64_t skipped = 0;   // the queue was full
    uint64_t left_out = 0;  // still waiting when the run ended and the drain's time was up
};

class HookRunner {
public:
    // Runs may take `timeout_s` each; `queue_size` may wait.
    HookRunner(Console& console, double timeout_s, int queue_size);
    // Stops what still runs at once (finish() first for a drain).
    ~HookRunner();
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;

    // Queues `run` (the thread starts with the first); skips it when the queue is full.
    void submit(HookRun run);
    // The run has ended: the runs still waiting go on for up to `limit_s`; then the one running
    // is stopped as at its time limit and those waiting are left out.
    void finish(double limit_s);

    HookCounts counts() const;

private:
    void work();
    // Runs one and gives the warning's text when it failed, else "".
    std::string run_one(const HookRun& run);
    bool abandoning() const { return abandon_.load(); }

    Console& console_;
    double timeout_s_;
    size_t queue_size_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<HookRun> queue_;
    bool busy_ = false;     // a run is going on
    bool closing_ = false;  // no more runs come
    bool told_full_ = false;
    std::atomic<bool> abandon_{false};  // stop the current run now and leave the rest
    HookCounts counts_;
    std::thread worker_;
};

}  // namespace vxhls_segment
