/*
 * Splits the output path into a folder and a playlist name, creates the missing folders level by
 * level and tries a write there with a temporary file. The folders made are noted in created_,
 * outermost first, and remove_created walks that list backwards, since a parent cannot go before
 * its child.
 */
#include "segment/store/output_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "segment/store/base_name.h"

namespace vxhls_segment {
namespace {

bool make_folders(const std::string& folder, std::vector<std::string>* created,
                  std::string* error) {
    std::string partial;
    size_t start = 0;
    // For /srv/live the part before the first slash is empty and skipped, then /srv and /srv/live
    // are made in turn.
    while (start <= folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        partial = folder.substr(0, slash);
        start = slash + 1;
        if (partial.empty() || partial == "." || partial == "..") continue;
        if (mkdir(partial.c_str(), 0777) == 0) {
            created->push_back(partial);
        } else if (errno != EEXIST) {
            *error = "cannot create output folder " + partial + ": " + std::strerror(errno);
            return false;
        }
        struct stat info {};
        // EEXIST also comes back for a plain file, hence this check; stat follows links, so a link
        // to a folder passes.
        if (stat(partial.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            *error = "output folder " + partial + " is not a folder";
            return false;
        }
    }
    return true;
}

}  // namespace

OutputFolder::OutputFolder(const std::string& playlist_path) : playlist_path_(playlist_path) {
    const size_t slash = playlist_path.find_last_of('/');
    // live/a.m3u8 gives live, a.m3u8 gives the current folder, /a.m3u8 gives the root.
    path_ = slash == std::string::npos ? "." : slash == 0 ? "/" : playlist_path.substr(0, slash);
    playlist_name_ = base_name(playlist_path);
    // The umask can be read just by setting it, so it is put back at once; 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    file_mode_ = 0666 & ~mask;
}

bool OutputFolder::prepare(std::string* error) {
    if (playlist_name_.empty()) {
        *error = "the output " + playlist_path_ + " names a folder, not a playlist file";
        return false;
    }
    if (!make_folders(path_, &created_, error)) return false;
    std::string probe = path_ + "/.vxhls-probe-XXXXXX";
    const int fd = mkstemp(&probe[0]);
    if (fd < 0) {
        *error = "cannot write in output folder " + path_ + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

void OutputFolder::remove_created() {
    for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) {
        (void)rmdir(folder->c_str());  // only while empty: nothing of the user's goes
    }
    created_.clear();
}

}  // namespace vxhls_segment
