// One file the tool writes, by path or from a descriptor it made; every byte of a segment or a
// playlist reaches the disk through here. False from a call means errno says why.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vxhls_segment {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates (or empties) the file at `path`.
    bool create(const std::string& path);
    // Takes over an open descriptor, which is closed with the file.
    bool adopt(int fd);

    bool is_open() const { return file_ != nullptr; }
    bool write(const void* data, size_t size);
    // Flushes and closes; false when either failed.
    bool close();

private:
    FILE* file_ = nullptr;
};

}  // namespace vxhls_segment
