/*
 * Picks a folder on local disk and keeps byte strings there as files within a size limit. keep()
 * writes a file and adds its size to a running total, read() gives the bytes back, and discard()
 * deletes the file and takes the size off again; the total comes from these calls, not from the
 * disk. remove_leftovers() belongs before the first keep(), since it tries to delete every regular
 * file in the folder.
 */
#include "segment/store/spool_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace vxhls_segment {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Creates `path` and the folders above it that are missing.
bool make_folders(const std::string& path) {
    // Starts at 1 so that a leading '/' is not taken for a folder: "/a/b" makes "/a", then "/a/b",
    // where npos ends the loop.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

std::string default_spool_folder(const std::string& shown_url) {
    // systemd's StateDirectory= may list several folders, separated by ':': the first is ours.
    std::string base = environment("STATE_DIRECTORY");
    base = base.substr(0, base.find(':'));
    if (base.empty()) base = environment("XDG_CACHE_HOME");
    if (base.empty() && !environment("HOME").empty()) base = environment("HOME") + "/.cache";
    if (base.empty()) base = "/tmp";
    const size_t scheme = shown_url.find("://");
    std::string name = scheme == std::string::npos ? shown_url : shown_url.substr(scheme + 3);
    const size_t dot = name.rfind(".m3u8");
    if (dot != std::string::npos && dot + 5 == name.size()) name.resize(dot);
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!kept) c = '_';
    }
    return base + "/vxhls-segment/" + name;
}

SpoolFolder::SpoolFolder(std::string path, uint64_t limit_bytes)
    : path_(std::move(path)), limit_(limit_bytes) {}

bool SpoolFolder::keep(const std::string& name, const std::string& bytes) {
    // Tested before the disk is touched. With 900 of 1000 bytes used, 100 more fit and 101 do not;
    // such a refusal leaves problem_ unset, so it gives no message.
    if (used_ + bytes.size() > limit_) return false;
    if (!created_) {
        if (!make_folders(path_)) {
            if (problem_.empty())
                problem_ = "cannot create the spool " + path_ + ": " + std::strerror(errno);
            return false;
        }
        created_ = true;
    }
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // close() flushes, so a write that fails only then, as on a full disk, still shows in the test
    // below.
    out.close();
    if (!out) {
        if (problem_.empty())
            problem_ = "cannot write to the spool " + path_ + ": " + std::strerror(errno);
        (void)std::remove(file.c_str());
        return false;
    }
    used_ += bytes.size();
    return true;
}

bool SpoolFolder::read(const std::string& name, std::string* bytes) const {
    std::ifstream in(path_ + "/" + name, std::ios::binary);
    if (!in) return false;
    std::ostringstream whole;
    whole << in.rdbuf();
    *bytes = whole.str();
    return !in.bad();
}

void SpoolFolder::discard(const std::string& name, size_t size) {
    (void)std::remove((path_ + "/" + name).c_str());
    // Stops at 0, since the unsigned total would otherwise wrap and make keep() refuse what fits.
    used_ = used_ >= size ? used_ - size : 0;
}

size_t SpoolFolder::remove_leftovers() {
    DIR* folder = opendir(path_.c_str());
    if (folder == nullptr) return 0;
    size_t removed = 0;
    while (const dirent* entry = readdir(folder)) {
        const std::string file = path_ + "/" + entry->d_name;
        struct stat info {};
        // lstat() does not follow links, so symbolic links, like "." and "..", are no regular
        // files and stay.
        if (lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            std::remove(file.c_str()) == 0) {
            ++removed;
        }
    }
    closedir(folder);
    return removed;
}

std::string SpoolFolder::take_problem() {
    if (problem_said_ || problem_.empty()) return std::string();
    problem_said_ = true;
    return problem_;
}

}  // namespace vxhls_segment
