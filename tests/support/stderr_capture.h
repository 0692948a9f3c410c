// Captures what is written to standard error at the level of file descriptor 2, whoever writes
// it (the C runtime's stderr stream, a direct write): such as the library's host messages, which
// are printed without a newline. Sanitizer reports during a capture still reach the real
// standard error.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace vxhls_test {

// Collects what is written between begin and end; it can be used again after end. The file that
// collects it lives in the temporary folder, and is closed and removed with the object. Standard
// error is put back at end, or when the object goes during a capture (an exception).
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    void begin();
    std::string end();

private:
    void restore();

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;  // the real standard error during a capture
};

// Runs `call` during a capture and gives the text written.
std::string capture_stderr(const std::function<void()>& call);

}  // namespace vxhls_test
