#include "stderr_capture.h"

#include <cstdint>
#include <cstdlib>

#include "file_descriptors.h"
#include "temp_files.h"

#if defined(__GNUC__) && !defined(_WIN32)
// Present only in sanitizer builds: a report during a capture must still reach the real stderr.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));
#define VXHLS_SANITIZER_REPORT_FD 1
#endif

namespace vxhls_test {
namespace {

void set_sanitizer_report_fd(int fd) {
#ifdef VXHLS_SANITIZER_REPORT_FD
    if (__sanitizer_set_report_fd != nullptr) {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    }
#else
    (void)fd;
#endif
}

}  // namespace

StderrCapture::StderrCapture() : path_(temp_file_path("vxhls-stderr-")) {
    file_ = std::fopen(path_.string().c_str(), "w+b");
    if (file_ == nullptr) std::abort();
}

StderrCapture::~StderrCapture() {
    restore();
    // Closed before it is removed: Windows cannot remove an open file.
    std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void StderrCapture::begin() {
    restore();
    std::fflush(stderr);
    // Descriptor 2 shares the file's offset: emptied and rewound, it writes from the start.
    if (!empty_file(fileno(file_)) || std::fseek(file_, 0, SEEK_SET) != 0) std::abort();
    saved_ = duplicate_fd(2);
    if (saved_ < 0 || move_fd(fileno(file_), 2) < 0) std::abort();
    set_sanitizer_report_fd(saved_);
}

std::string StderrCapture::end() {
    restore();
    std::string text;
    if (std::fseek(file_, 0, SEEK_SET) != 0) std::abort();
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
        text.append(buffer, got);
    }
    return text;
}

void StderrCapture::restore() {
    if (saved_ < 0) return;
    // The C runtime may hold part of a message: it belongs to the capture.
    std::fflush(stderr);
    if (move_fd(saved_, 2) < 0) std::abort();
    set_sanitizer_report_fd(2);
    close_fd(saved_);
    saved_ = -1;
}

std::string capture_stderr(const std::function<void()>& call) {
    StderrCapture capture;
    capture.begin();
    call();
    return capture.end();
}

}  // namespace vxhls_test
