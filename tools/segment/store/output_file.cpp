/*
 * Gathers writes in memory and hands them to a descriptor in large pieces, keeping what the file
 * did not take. write and close go through flush, and the system call sits in write_through, which
 * counts the accepted bytes even when it fails, so its callers can keep exactly the rest.
 */
#include "segment/store/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace vxhls_segment {

OutputFile::~OutputFile() {
    if (fd_ >= 0) (void)::close(fd_);  // only after a failure: what is buffered is dropped
}

bool OutputFile::create(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool OutputFile::adopt(int fd) {
    fd_ = fd;
    return fd_ >= 0;
}

bool OutputFile::write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // With 1,000,000 bytes held, 50,000 more would pass 1,048,576: the buffer goes out first and
    // the 50,000 are then held.
    if (buffer_.size() + size > kBufferSize) {
        if (!flush()) {
            buffer_.insert(buffer_.end(), bytes, bytes + size);
            return false;
        }
        // More than a buffer's worth goes straight to the file.
        if (size >= kBufferSize) {
            size_t written = 0;
            if (write_through(bytes, size, &written)) return true;
            // The flush above left the buffer empty, so the unwritten tail is its whole content
            // and order is kept.
            buffer_.assign(bytes + written, bytes + size);
            return false;
        }
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool OutputFile::flush() {
    size_t written = 0;
    const bool flushed = write_through(buffer_.data(), buffer_.size(), &written);
    const int error = errno;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(written));
    errno = error;
    return flushed;
}

bool OutputFile::write_through(const uint8_t* data, size_t size, size_t* written) {
    while (*written < size) {
        const ssize_t wrote = ::write(fd_, data + *written, size - *written);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        *written += static_cast<size_t>(wrote);
    }
    return true;
}

bool OutputFile::close() {
    if (fd_ < 0) return true;
    const bool flushed = flush();
    const int error = errno;
    // What a failed flush left is dropped here, and its errno outranks the one from closing.
    buffer_.clear();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!flushed) errno = error;
    return flushed && closed;
}

}  // namespace vxhls_segment
