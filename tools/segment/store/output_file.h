// One file the tool writes, by path or from a descriptor it made; every byte of a segment or a
// playlist reaches the disk through here. Bytes gather in a buffer of kBufferSize and go to the
// file in whole buffers (the library hands them over 4096 at a time: one system call each would
// double the run's system time), and the rest when the file is closed. A playlist's text needs
// only as much buffer as it is long. False from a call means
// errno says why; what a failed write did not get to the file stays in the buffer, so that once
// there is room again (a full disk, some files removed) flush() goes on where it stopped.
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
    // Takes the bytes, also when it returns false: they wait in the buffer for flush().
    bool write(const void* data, size_t size);
    // Writes what the buffer holds; false, with what is left of it kept, when the file took less.
    bool flush();
    // Writes what the buffer holds and closes; false when either failed.
    bool close();

private:
    // Writes `size` bytes at `data`, counting in *written what the file took.
    bool write_through(const uint8_t* data, size_t size, size_t* written);

    int fd_ = -1;
    std::vector<uint8_t> buffer_;  // grows to kBufferSize
};

}  // namespace vxhls_segment
