// The spool: segments waiting for a remote store that the memory queue has no room for, each a
// file of its own name in a folder on local disk (--spool DIR; by default under the state,
// cache or home folder, named after the output's URL), up to a size (--spool-size). The folder
// is created when it is first needed. Not thread-safe: the upload queue holds it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxhls_segment {

// The default spool folder of `shown_url` (the playlist's URL without a password):
// $STATE_DIRECTORY, else $XDG_CACHE_HOME, else ~/.cache, then vxhls-segment/ and the URL's host
// and path with every other character than a letter, digit, '-' or '.' made '_'.
std::string default_spool_folder(const std::string& shown_url);

class SpoolFolder {
public:
    SpoolFolder(std::string path, uint64_t limit_bytes);

    // Keeps `bytes` as `name`. False when the spool would grow past its limit or the file cannot
    // be written (problem() then says why, once).
    bool keep(const std::string& name, const std::string& bytes);
    // Reads back what keep() kept, into *bytes; false when it is gone or unreadable.
    bool read(const std::string& name, std::string* bytes) const;
    // Removes what keep() kept of `size` bytes.
    void discard(const std::string& name, size_t size);
    // Before the first keep(): removes the files an earlier run left (one that was killed with
    // segments waiting), which no playlist on the origin lists. Gives how many there were.
    size_t remove_leftovers();

    const std::string& path() const { return path_; }
    uint64_t used_bytes() const { return used_; }
    // Why the spool took nothing, the first time it could not write; taken once.
    std::string take_problem();

private:
    std::string path_;
    uint64_t limit_;
    uint64_t used_ = 0;
    bool created_ = false;
    bool problem_said_ = false;
    std::string problem_;
};

}  // namespace vxhls_segment
