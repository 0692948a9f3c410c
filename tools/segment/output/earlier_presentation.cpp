#include "segment/output/earlier_presentation.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace vxhls_segment {
namespace {

constexpr off_t kMaxEarlierPlaylistBytes = off_t{1} << 30;

double earlier_duration(const EarlierPlaylist& earlier) {
    double seconds = 0;
    for (const ListedSegment& segment : earlier.segments) seconds += segment.duration;
    return seconds;
}

bool read_whole_file(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    *text = bytes.str();
    return !in.bad();
}

// The playlist at `path`, when it is one of the tool's of segments named `stem`; false with the
// reason otherwise. Only a regular file of a size a playlist can have: a pipe or a device would
// block or never end (a month of one-second segments listed whole is less than 100 MB).
bool read_playlist(const std::string& path, const std::string& stem, EarlierPlaylist* earlier,
                   std::string* why) {
    struct stat playlist {};
    if (stat(path.c_str(), &playlist) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(playlist.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    if (playlist.st_size > kMaxEarlierPlaylistBytes) {
        *why = "larger than 1 GiB";
        return false;
    }
    std::string text;
    if (!read_whole_file(path, &text)) {
        *why = std::strerror(errno);
        return false;
    }
    return read_earlier_playlist(text, stem, earlier, why);
}

bool lists(const EarlierPlaylist& earlier, const std::string& name) {
    for (const ListedSegment& segment : earlier.segments) {
        if (segment.name == name) return true;
    }
    return false;
}

}  // namespace

EarlierPresentation::EarlierPresentation(std::string folder, std::string playlist_path)
    : folder_(std::move(folder)), playlist_path_(std::move(playlist_path)) {}

bool EarlierPresentation::playlist_exists() const {
    struct stat info {};
    return stat(playlist_path_.c_str(), &info) == 0;
}

bool EarlierPresentation::continue_in(WindowPlaylist& window_playlist, std::string* error) {
    const std::string& stem = window_playlist.stem();
    // Whatever the playlist says, no file of the presentation's is written over: the numbers go
    // on after the highest segment file in the folder.
    const std::vector<std::string> files = segment_files(stem);
    const int64_t after_files = files.empty() ? 0 : segment_number(files.back(), stem) + 1;
    if (!playlist_exists()) {
        // A new presentation, beside the segments of one whose playlist is gone.
        if (after_files > 0) {
            continued_.damage_note =
                "no " + playlist_path_ + " to continue, but " +
                unlisted_range(stem, segment_number(files.front(), stem), after_files - 1);
        }
        window_playlist.number_on_from(after_files);
        return true;
    }
    const auto refuse = [&](const std::string& why) {
        *error = "cannot continue " + playlist_path_ + ": " + why;
        return false;
    };
    EarlierPlaylist earlier;
    std::string why;
    if (!read_playlist(playlist_path_, stem, &earlier, &why)) return refuse(why);
    // The archive, written just before the playlist, lists what is kept beyond the window. One
    // that does not list the playlist's last segment is of an earlier run that went on without
    // it, and the playlist stands.
    std::string source = playlist_path_;
    const double window_duration = earlier_duration(earlier);
    const std::string& archive_name = window_playlist.archive_name();
    if (!archive_name.empty() && !earlier.segments.empty() &&
        access((folder_ + "/" + archive_name).c_str(), F_OK) == 0) {
        const std::string archive_path = folder_ + "/" + archive_name;
        EarlierPlaylist archive;
        if (!read_playlist(archive_path, stem, &archive, &why)) {
            *error = "cannot continue " + archive_path + ": " + why;
            return false;
        }
        if (lists(archive, earlier.segments.back().name)) {
            earlier = std::move(archive);
            source = archive_path;
        }
    }
    leave_out_absent(&earlier, [this](const std::string& name) {
        struct stat info {};
        const std::string path = folder_ + "/" + name;
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    });
    const int64_t first_new = std::max(earlier.next_number, after_files);
    if (first_new > earlier.next_number) {
        earlier.left_out.push_back(unlisted_range(stem, earlier.next_number, first_new - 1));
    }
    if (earlier.sequence_unknown) earlier.media_sequence = first_new;
    for (ListedSegment& segment : earlier.segments) {
        struct stat info {};
        const std::string path = folder_ + "/" + segment.name;
        if (stat(path.c_str(), &info) == 0) segment.bytes = static_cast<uint64_t>(info.st_size);
    }
    if (!earlier.left_out.empty()) continued_.damage_note = damage_note(source, earlier);
    continued_.end = presentation_end(folder_, earlier.segments);
    if (!earlier.segments.empty()) {
        continued_.shift_counters =
            continued_.counter_shift.read_ending(folder_ + "/" + earlier.segments.back().name);
    }
    window_playlist.window().continue_from(earlier, window_duration);
    window_playlist.window().retire_earlier(unlisted(files, earlier), earlier.target_duration,
                                            window_duration);
    window_playlist.number_on_from(first_new);
    continued_.continued_from = stem + std::to_string(first_new) + ".ts";
    return true;
}

// The segment files of the presentation's stem in the folder, by number.
std::vector<std::string> EarlierPresentation::segment_files(const std::string& stem) const {
    std::vector<std::string> names;
    if (DIR* folder = opendir(folder_.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            if (segment_number(entry->d_name, stem) >= 0) names.push_back(entry->d_name);
        }
        closedir(folder);
    }
    std::sort(names.begin(), names.end(), [&stem](const std::string& a, const std::string& b) {
        return segment_number(a, stem) < segment_number(b, stem);
    });
    return names;
}

// The files of the folder's presentation that the earlier playlist does not list (any more):
// segments that had left its window, or ones cut off from it. With --delete-segments they go as
// if they had just left the playlist.
std::vector<std::string> EarlierPresentation::unlisted(const std::vector<std::string>& files,
                                                       const EarlierPlaylist& earlier) const {
    std::set<std::string> listed;
    for (const ListedSegment& segment : earlier.segments) listed.insert(segment.name);
    std::vector<std::string> names;
    for (const std::string& name : files) {
        if (listed.count(name) == 0) names.push_back(name);
    }
    return names;
}

// Files after the last entry that the playlist does not list (entries cut off, or the segment a
// killed run had begun), which the numbering skips.
std::string EarlierPresentation::unlisted_range(const std::string& stem, int64_t first,
                                                int64_t last) const {
    const std::string from = stem + std::to_string(first) + ".ts";
    if (first == last) return from + " is in the folder but not listed: the numbers go on after it";
    return from + " to " + stem + std::to_string(last) +
           ".ts are in the folder but not listed: the numbers go on after them";
}

// One line: what of the earlier playlist at `path` was left out, by line, a few at most.
std::string EarlierPresentation::damage_note(const std::string& path,
                                             const EarlierPlaylist& earlier) const {
    constexpr size_t kShown = 4;
    std::string note = path + " is damaged or incomplete: ";
    for (size_t i = 0; i < earlier.left_out.size() && i < kShown; ++i) {
        note += (i > 0 ? "; " : "") + earlier.left_out[i];
    }
    if (earlier.left_out.size() > kShown) {
        note += "; and " + std::to_string(earlier.left_out.size() - kShown) + " more";
    }
    return note + "; it goes on with the " + std::to_string(earlier.segments.size()) +
           " whole entries whose files are there";
}

}  // namespace vxhls_segment
