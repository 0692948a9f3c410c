/*
 * Puts a pipe in place of descriptor 2, so that whatever the process prints to standard error
 * passes through a relay thread before it reaches the real target. The thread picks out the
 * library's fixed texts, counts those that mean a refused packet and gives each its own line. The
 * tool's own messages skip the pipe and go straight to the saved descriptor, under the mutex they
 * share with the relay. start_relay() has to precede progress(), which stays silent until a
 * terminal has been detected.
 */
#include "segment/common/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vxhls_segment {
namespace {

// The library's fixed texts. Every one but the creation and trailer failures refuses a packet.
struct LibraryText {
    const char* text;
    bool refuses_packet;
};
const LibraryText kLibraryTexts[] = {
    {"err create muxer", false},     {"err write header", false},   {"err write video frame", true},
    {"err write sound frame", true}, {"invalid stream_type", true}, {"err write trailer", false},
};

// Goes on after a short write; a failed one drops the rest of the text.
void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0) return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

// The relay thread must be joined before its members go: destroying a joinable std::thread ends
// the process.
Console::~Console() {
    stop_relay();
}

bool Console::start_relay() {
    // Asked before the pipe takes over descriptor 2, which would then no longer be a terminal.
    terminal_ = isatty(2) != 0;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const int saved = dup(2);
    if (saved < 0 || dup2(fds[1], 2) < 0) {
        if (saved >= 0) close(saved);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    // Descriptor 2 is now this process's only write end. With this one left open, the relay would
    // not see the end of the pipe and stop_relay() would hang in join.
    close(fds[1]);
    fcntl(saved, F_SETFD, FD_CLOEXEC);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    out_fd_ = saved;
    pipe_read_ = fds[0];
    // Started last, since the thread reads pipe_read_ and out_fd_ without a lock.
    thread_ = std::thread(&Console::relay, this);
    return true;
}

void Console::stop_relay() {
    // Makes a second call, or one without a started relay, do nothing.
    if (pipe_read_ < 0) return;
    std::fflush(stderr);
    // The pipe's last writer goes when standard error gets its real target back.
    dup2(out_fd_, 2);
    thread_.join();
    close(pipe_read_);
    pipe_read_ = -1;
    close(out_fd_);
    // Messages written after the relay has stopped still reach standard error.
    out_fd_ = 2;
}

void Console::relay() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        pollfd waiting{pipe_read_, POLLIN, 0};
        // The 200 ms limit is what releases a held-back tail when nothing more arrives to complete
        // it.
        const int ready = poll(&waiting, 1, 200);
        if (ready == 0) {
            pass_on(pending, true);  // a pause: what is there is whole
            continue;
        }
        const ssize_t got = read(pipe_read_, buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        pass_on(pending, false);
    }
    pass_on(pending, true);
}

// Passes on what has come through the pipe: each library text on a line of its own, everything
// else as it came. A tail that may be the start of a library text waits for more, unless
// flush_all.
void Console::pass_on(std::string& pending, bool flush_all) {
    std::string out;
    size_t at = 0;
    while (at < pending.size()) {
        // Finds the earliest text of the table from `at` on. From "abcerr write headerx" come
        // "abc", a line break and the library line; `at` moves to 3 + 16 = 19 and "x" is left as
        // the tail.
        size_t best = std::string::npos;
        const LibraryText* found = nullptr;
        for (const auto& text : kLibraryTexts) {
            const size_t where = pending.find(text.text, at);
            if (where < best) {
                best = where;
                found = &text;
            }
        }
        if (found == nullptr) break;
        out.append(pending, at, best - at);
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "libvxhls: ";
        out += found->text;
        out += '\n';
        if (found->refuses_packet) ++refused_;
        at = best + std::strlen(found->text);
    }
    // The longest text has 21 characters, so an unfinished one has at most 20 and looking at the
    // last 24 is enough. With "x err wr" pending, "x " is passed on and "err wr" is held back.
    size_t keep = pending.size();
    if (!flush_all) {
        // Hold back a tail that a library text could still complete.
        for (size_t start = std::max(at, pending.size() > 24 ? pending.size() - 24 : 0);
             start < pending.size(); ++start) {
            bool prefix = false;
            for (const auto& text : kLibraryTexts) {
                const size_t length = pending.size() - start;
                if (length < std::strlen(text.text) &&
                    pending.compare(start, length, text.text, length) == 0) {
                    prefix = true;
                }
            }
            if (prefix) {
                keep = start;
                break;
            }
        }
    }
    out.append(pending, at, keep - at);
    pending.erase(0, keep);
    if (!out.empty()) write_line(out);
}

void Console::write_line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The progress line has no newline; unless it is erased first, the message would be appended
    // to it.
    if (progress_shown_) {
        write_all(out_fd_, "\r\033[K", 4);
        progress_shown_ = false;
    }
    write_all(out_fd_, text.data(), text.size());
}

void Console::error(const std::string& text) {
    write_line("vxhls-segment: " + text + "\n");
}

void Console::warning(const std::string& text) {
    if (!quiet_) error("warning: " + text);
}

void Console::progress(const std::string& text) {
    if (quiet_ || !terminal_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Return to the first column and erase to the end of the line, so that a shorter text leaves
    // nothing of a longer one.
    const std::string line = "\r\033[K" + text;
    write_all(out_fd_, line.data(), line.size());
    progress_shown_ = true;
}

void Console::end_progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_shown_) write_all(out_fd_, "\r\033[K", 4);
    progress_shown_ = false;
}

}  // namespace vxhls_segment
