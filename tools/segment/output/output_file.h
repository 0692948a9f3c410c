// One file the tool writes, by path or from a descriptor it made; every byte of a segment or a
// playlist reaches the disk through here. Bytes gather in a buffer of kBufferSize and go to the
// file in whole buffers (the library hands them over 4096 at a time: one system call each would
// double the run's system time), and the rest when the file is closed. A playlist's text needs
// only as much buffer as it is long. False from a call means
// errno says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxhls_segment {

class OutputFile {
public:
    static constexpr size_t kBufferSize = 1024 * 1024;

    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates (or empties) the file at `path`, with the permissions of the umask.
    bool create(const std::string& path);
    // Takes over an open descriptor, which is closed with the file.
    bool adopt(int fd);

    // A buffer to use, the one a closed file gave back: files written one after another reuse
    // one allocation.
    void lend_buffer(std::vector<uint8_t> buffer) { buffer_ = std::move(buffer); }
    // The buffer, empty, once the file is closed.
    std::vector<uint8_t> take_buffer() { return std::move(buffer_); }

    bool is_open() const { return fd_ >= 0; }
    bool write(const void* data, size_t size);
    // Writes what the buffer holds and closes; false when either failed.
    bool close();

private:
    bool write_through(const uint8_t* data, size_t size);

    int fd_ = -1;
    std::vector<uint8_t> buffer_;  // grows to kBufferSize
};

}  // namespace vxhls_segment
