// The folder that holds the playlist and its segments: created when missing, proven writable
// before any input is read, and removed again (only what was created, only while empty) when a
// run ends before writing anything.
#pragma once

#include <string>
#include <vector>

namespace vxhls_segment {

class OutputFolder {
public:
    // `playlist_path` is the OUTPUT argument.
    explicit OutputFolder(const std::string& playlist_path);

    // Creates the folder if missing and proves it writable. False with a reason otherwise.
    bool prepare(std::string* error);
    void remove_created();

    const std::string& path() const { return path_; }
    // The playlist's name in the folder.
    const std::string& playlist_name() const { return playlist_name_; }
    // Permissions for a new file, as the umask allows them.
    unsigned file_mode() const { return file_mode_; }

private:
    std::string playlist_path_;
    std::string path_;
    std::string playlist_name_;
    std::vector<std::string> created_;
    unsigned file_mode_ = 0644;
};

}  // namespace vxhls_segment
