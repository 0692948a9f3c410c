#include "stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Present only in sanitizer builds: a report during a capture must still reach the real stderr.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

void set_sanitizer_report_fd(int fd) {
    if (__sanitizer_set_report_fd != nullptr) {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    }
}

// Puts file descriptor 2 back when the capture ends, whatever way it ends.
class Redirect {
public:
    explicit Redirect(int file) {
        std::fflush(stderr);
        saved_ = dup(2);
        if (saved_ < 0 || dup2(file, 2) < 0) std::abort();
        set_sanitizer_report_fd(saved_);
    }
    ~Redirect() {
        std::fflush(stderr);
        dup2(saved_, 2);
        set_sanitizer_report_fd(2);
        close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

std::string capture_stderr(const std::function<void()>& call) {
    char path[] = "/tmp/vxhls-stderr-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) std::abort();
    unlink(path);
    {
        Redirect redirect(file);
        call();
    }
    std::string text;
    if (lseek(file, 0, SEEK_SET) != 0) std::abort();
    char buffer[4096];
    for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(file);
    return text;
}
