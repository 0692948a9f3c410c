/*
 * Writes to a hidden mkstemp file and renames it over the target on commit. A non-empty temp_path_
 * marks a file that discard still has to remove, so it is cleared once the rename succeeds.
 */
#include "segment/store/replacing_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "segment/store/base_name.h"

namespace vxhls_segment {

bool ReplacingFile::create(const std::string& folder, const std::string& target_path,
                           unsigned file_mode) {
    target_path_ = target_path;
    temp_path_ = folder + "/." + base_name(target_path) + ".XXXXXX";
    const int fd = mkstemp(&temp_path_[0]);
    if (fd < 0) {
        temp_path_.clear();
        return false;
    }
    (void)fchmod(fd, file_mode);
    if (!file_.adopt(fd)) {
        discard();
        return false;
    }
    return true;
}

bool ReplacingFile::commit() {
    // A failed close skips the rename, which leaves the old target in place.
    if (!file_.close() || std::rename(temp_path_.c_str(), target_path_.c_str()) != 0) {
        discard();
        return false;
    }
    temp_path_.clear();
    return true;
}

void ReplacingFile::discard() {
    const int error = errno;  // the caller's reason, not the removal's
    (void)file_.close();
    if (!temp_path_.empty()) std::remove(temp_path_.c_str());
    temp_path_.clear();
    errno = error;
}

}  // namespace vxhls_segment
