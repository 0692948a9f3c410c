// A file written under a temporary name beside its target and renamed over it once complete, so
// a web server serving the folder never hands out half of it. False from a call means errno says
// why; a file that is not committed is removed.
#pragma once

#include <cstddef>
#include <string>

#include "segment/store/output_file.h"

namespace vxhls_segment {

class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile() { discard(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file ("." + the target's name + a unique suffix) in `folder`, with
    // the permissions `file_mode` (mkstemp makes it private; a web server must read it).
    bool create(const std::string& folder, const std::string& target_path, unsigned file_mode);

    bool is_open() const { return file_.is_open(); }
    bool write(const void* data, size_t size) { return file_.write(data, size); }

    // Flushes and closes the temporary file.
    bool close() { return file_.close(); }
    // Closes the file and renames it over the target; on failure the temporary file is removed.
    bool commit();
    // Closes and removes the temporary file, if any; errno stays as it was.
    void discard();

private:
    OutputFile file_;
    std::string temp_path_;  // empty once renamed or removed
    std::string target_path_;
};

}  // namespace vxhls_segment
