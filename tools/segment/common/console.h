// Standard error for the tool: its own messages, a progress line that only a terminal sees, and
// the library's texts. The library prints its refusals ("err write video frame", ...) to standard
// error without a newline; the console reads them back through a pipe put in front of standard
// error, counts them as refused packets and passes each on as a line of its own.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace vxhls_segment {

class Console {
public:
    Console() = default;
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Puts the pipe in front of standard error (false if that fails: texts then pass unseen).
    bool start_relay();
    // Takes the pipe away again, once everything written to it has been passed on.
    void stop_relay();

    void set_quiet(bool quiet) { quiet_ = quiet; }
    bool is_terminal() const { return terminal_; }

    void error(const std::string& text);     // "vxhls-segment: " + text, always shown
    void warning(const std::string& text);   // as error, unless quiet
    void progress(const std::string& text);  // rewrites the progress line on a terminal
    void end_progress();

    int refused_packets() const { return refused_.load(); }

private:
    void write_line(const std::string& text);
    void relay();
    void pass_on(std::string& pending, bool flush_all);

    int out_fd_ = 2;  // the real standard error
    int pipe_read_ = -1;
    bool terminal_ = false;
    bool quiet_ = false;
    bool progress_shown_ = false;
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<int> refused_{0};
};

}  // namespace vxhls_segment
