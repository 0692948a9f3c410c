/*
 * Runs the --on-segment programs one at a time on a worker thread, so that the caller of submit()
 * does not wait for them. submit() queues a run or counts it as skipped, work() takes runs off the
 * queue, and run_one() starts the program, watches its time limit and puts a failure into words.
 * finish() closes the queue, gives what is left some time, then has the rest abandoned and joins
 * the worker. The queue, the counts and the busy and closing flags are shared under mutex_, and
 * changed_ signals both new work and an idle worker. After finish() further runs are ignored.
 */
#include "segment/common/hook_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "segment/common/stop_signal.h"

extern "C" {
#include <libavutil/time.h>
}

extern char** environ;

namespace vxhls_segment {
namespace {

// Between SIGTERM and SIGKILL for a run past its time limit.
constexpr int64_t kKillGraceUs = 2000000;
// Of a failed run's standard error, the warning shows this many last lines, at most this long.
constexpr size_t kTailLines = 3;
constexpr size_t kTailChars = 300;
// Bounds the memory for a program that writes without end; the newest bytes are the ones kept.
constexpr size_t kKeptErrorBytes = 4096;

// %g leaves out trailing zeros: 30.0 gives "30 s" and 2.5 gives "2.5 s".
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// The last lines of `error` on one line: " | " between them, control characters as '?'.
std::string tail_of(const std::string& error) {
    std::vector<std::string> lines;
    size_t end = error.size();
    // Walks backwards from the end; `end` is the position just past the current line. For "a\nb\n"
    // the first step finds an empty line, which does not count towards the limit, then "b", then
    // "a", which gives "a | b". The test for `end > 0` keeps `end - 1` from wrapping.
    while (end > 0 && lines.size() < kTailLines) {
        const size_t start = error.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        std::string line = error.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.insert(lines.begin(), std::move(line));
        if (start == std::string::npos) break;
        end = start;
    }
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += " | ";
        text += line;
    }
    // Escape sequences from the program thus cannot act on the terminal that shows the warning.
    // Bytes from 0x80 up stay, so UTF-8 text survives.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    if (text.size() > kTailChars) text = "..." + text.substr(text.size() - kTailChars);
    return text;
}

// The environment of the tool with `added` ("NAME=value") put over it.
std::vector<std::string> environment_with(const std::vector<std::string>& added) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The '=' belongs to the compared name: "PATH=" does not match an added "PATHX=1".
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& mine : added) replaced = replaced || mine.rfind(name, 0) == 0;
        if (!replaced) entries.push_back(text);
    }
    entries.insert(entries.end(), added.begin(), added.end());
    return entries;
}

// The null-ended array that the spawn call expects. The pointers lead into `texts`, which must
// outlive them and stay unchanged.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The run's process: standard input and output /dev/null, standard error into `error_fd`, no
// other descriptor of the tool, a process group of its own, signals as a new program has them.
int spawn(const HookRun& run, int error_fd, pid_t* pid) {
    // Copies, because the spawn call wants pointers to writable characters and `run` is const.
    std::vector<std::string> argv = run.argv;
    std::vector<std::string> environment = environment_with(run.environment);
    std::vector<char*> argv_pointers = pointers_to(argv);
    std::vector<char*> environment_pointers = pointers_to(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The actions run in the child in the order added: the pipe has to become descriptor 2 before
    // everything from 3 up is closed, the pipe's own descriptor included.
    posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The tool ignores SIGPIPE and this thread blocks SIGINT and SIGTERM: the program gets the
    // defaults back.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 means a new group whose id is the child's pid, which lets run_one() signal the
    // program and its children with kill(-pid).
    posix_spawnattr_setpgroup(&attributes, 0);
    // Each attribute set above takes effect only when its flag is named here.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Looks the program up in PATH and gives the error number as its result instead of setting
    // errno; run.argv must have at least one entry.
    const int result = posix_spawnp(pid, argv_pointers[0], &actions, &attributes,
                                    argv_pointers.data(), environment_pointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// Reads what is there of the run's standard error; false once it is closed.
bool read_error(int fd, std::string* kept) {
    char buffer[1024];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // An interrupted read or an empty non-blocking pipe is no end: the caller keeps the pipe and
    // tries again.
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return false;
    if (got > 0) {
        kept->append(buffer, static_cast<size_t>(got));
        // Drops from the front: 4000 bytes kept and 1000 more read make 5000, so the oldest 904
        // go.
        if (kept->size() > kKeptErrorBytes) kept->erase(0, kept->size() - kKeptErrorBytes);
    }
    return true;
}

}  // namespace

// A queue size below 1 becomes 1, as with 0 every run would be skipped.
HookRunner::HookRunner(Console& console, double timeout_s, int queue_size)
    : console_(console),
      timeout_s_(timeout_s),
      queue_size_(queue_size > 0 ? static_cast<size_t>(queue_size) : 1) {}

// Without an earlier finish(), runs still waiting are given up and the one in progress is stopped;
// the worker is joined before the members go.
HookRunner::~HookRunner() {
    abandon_ = true;
    finish(0);
}

void HookRunner::submit(HookRun run) {
    bool tell_full = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        // The run in progress has already left the queue, so queue_size_ runs can wait besides it.
        if (queue_.size() >= queue_size_) {
            ++counts_.skipped;
            // told_full_ stays set, so later skips are only counted and do not each print a
            // warning.
            tell_full = !told_full_;
            told_full_ = true;
        } else {
            queue_.push_back(std::move(run));
        }
        // The worker starts with the first run submitted. Doing this under the lock keeps two
        // callers from starting two.
        if (!worker_.joinable()) {
            worker_ = start_thread_without_stop_signals(&HookRunner::work, this);
        }
    }
    changed_.notify_all();
    // Written after the lock is released, so that slow console output does not hold up the worker.
    // `run` is still whole here, as only the other branch moves it.
    if (tell_full) {
        console_.warning("--on-segment: " + std::to_string(queue_size_) +
                         " runs wait their turn already (--on-segment-queue): " + run.label +
                         " and others while the queue is full are skipped; the summary counts "
                         "them");
    }
}

void HookRunner::finish(double limit_s) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        closing_ = true;
        changed_.notify_all();
        const auto limit = std::chrono::microseconds(static_cast<int64_t>(limit_s * 1e6));
        // An empty queue is not enough: the last run may still be in progress, which busy_ shows.
        const bool drained =
            changed_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
        if (!drained) abandon_ = true;
    }
    changed_.notify_all();
    // Joined without the lock, which work() needs in order to finish. An abandoned run first goes
    // through the SIGTERM and SIGKILL steps of run_one().
    if (worker_.joinable()) worker_.join();
}

HookCounts HookRunner::counts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

void HookRunner::work() {
    for (;;) {
        HookRun run;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Cleared only here, after the previous run's warning has been written, so finish()
            // waits for that message too.
            busy_ = false;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
            if (abandoning()) {
                counts_.left_out += queue_.size();
                queue_.clear();
            }
            // The wait ends with an empty queue only when closing. Runs still queued at that point
            // are carried out first, unless they have just been abandoned.
            if (queue_.empty()) return;
            run = std::move(queue_.front());
            queue_.pop_front();
            // Set in the same locked section as the pop: otherwise finish() could see an empty
            // queue and an idle worker while a run is in hand.
            busy_ = true;
            ++counts_.runs;
        }
        // Runs without the lock, so submit() and counts() stay quick while the program works.
        const std::string failure = run_one(run);
        if (!failure.empty()) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ++counts_.failed;
            }
            console_.warning("--on-segment " + run.label + ": " + failure);
        }
    }
}

// Gives an empty string for success and otherwise the text of the warning; work() counts a failure
// by that alone.
std::string HookRunner::run_one(const HookRun& run) {
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        return std::string("could not be started: ") + std::strerror(errno);
    }
    pid_t pid = -1;
    const int spawned = spawn(run, error_pipe[1], &pid);
    // The program now holds the write end. A copy kept open here would hide the end of its
    // standard error.
    close(error_pipe[1]);
    if (spawned != 0) {
        close(error_pipe[0]);
        return run.argv[0] + " could not be started: " + std::strerror(spawned);
    }
    fcntl(error_pipe[0], F_SETFL, O_NONBLOCK);
    std::string error;
    bool error_open = true;
    const int64_t started = av_gettime_relative();
    const int64_t deadline = started + static_cast<int64_t>(timeout_s_ * 1e6);
    int64_t kill_at = 0;  // once stopped with SIGTERM: when SIGKILL follows
    bool killed = false;
    bool timed_out = false;  // else stopped because the run ended
    int status = 0;
    for (;;) {
        pollfd waiting{error_pipe[0], POLLIN, 0};
        // The pipe is emptied while the program runs, since a full one would block its writes. The
        // 50 ms poll also paces the loop; once the pipe is closed, poll would return at once, so a
        // sleep takes over.
        if (error_open) {
            if (poll(&waiting, 1, 50) > 0) error_open = read_error(error_pipe[0], &error);
        } else {
            usleep(20000);
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        const int64_t now = av_gettime_relative();
        // kill_at at 0 means that no signal has been sent yet. With a limit of 10 s, SIGTERM goes
        // out at about 10 s and SIGKILL about 2 s later if the program has not ended by then.
        if (kill_at == 0 && (now >= deadline || abandoning())) {
            // When both reasons hold, the time limit is the one reported.
            timed_out = now >= deadline;
            kill(-pid, SIGTERM);
            kill_at = now + kKillGraceUs;
        } else if (kill_at != 0 && !killed && now >= kill_at) {
            kill(-pid, SIGKILL);
            killed = true;
        }
    }
    // What the program wrote before it ended; a child it left behind may hold the pipe open.
    while (error_open) {
        pollfd waiting{error_pipe[0], POLLIN, 0};
        // A zero timeout takes only what is already there and does not wait for a leftover child
        // to close the pipe.
        if (poll(&waiting, 1, 0) <= 0) break;
        error_open = read_error(error_pipe[0], &error);
    }
    close(error_pipe[0]);
    if (kill_at != 0) kill(-pid, SIGKILL);  // what is left of its group

    std::string how;
    // Tested before the exit status: a program that catches SIGTERM and exits with 0 was still cut
    // short and counts as failed.
    if (kill_at != 0) {
        how = run.argv[0] +
              (timed_out ? " ran longer than " + seconds_text(timeout_s_)
                         : std::string(" was still running when the run ended")) +
              (killed ? ": stopped with SIGTERM, then SIGKILL" : ": stopped with SIGTERM");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        how = run.argv[0] + " exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        how = run.argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
              strsignal(WTERMSIG(status)) + ")";
    } else {
        return "";
    }
    const std::string tail = tail_of(error);
    return how +
           (tail.empty() ? "; nothing on its standard error" : "; its standard error: " + tail);
}

}  // namespace vxhls_segment
