/*
 * Wraps a stdio stream whose explicit close() reports errors that buffering held back; the
 * destructor closes too, but drops the result.
 */
#include "segment/output_file.h"

#include <stdio.h>
#include <unistd.h>

namespace vxhls_segment {

OutputFile::~OutputFile() {
    if (file_ != nullptr) (void)std::fclose(file_);
}

bool OutputFile::create(const std::string& path) {
    file_ = std::fopen(path.c_str(), "wb");
    return file_ != nullptr;
}

bool OutputFile::adopt(int fd) {
    file_ = fdopen(fd, "wb");
    // On failure the descriptor is closed here, so the caller gives it up either way.
    if (file_ == nullptr) ::close(fd);
    return file_ != nullptr;
}

bool OutputFile::write(const void* data, size_t size) {
    return std::fwrite(data, 1, size, file_) == size;
}

bool OutputFile::close() {
    if (file_ == nullptr) return true;
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed && closed;
}

}  // namespace vxhls_segment
