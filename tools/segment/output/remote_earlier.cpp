#include "segment/output/remote_earlier.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "segment/output/earlier_playlist.h"

namespace vxhls_segment {
namespace {

// A folder of its own under $TMPDIR (else /tmp), removed with what it holds when it goes.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vxhls-segment-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        if (mkdtemp(path.data()) != nullptr) path_ = path.data();
    }
    ~TemporaryFolder() {
        for (const std::string& file : files_) (void)std::remove(file.c_str());
        if (!path_.empty()) (void)rmdir(path_.c_str());
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // Writes `bytes` as `name`; the file's path, empty when it could not be written.
    std::string write(const std::string& name, const std::string& bytes) {
        if (path_.empty()) return std::string();
        const std::string file = path_ + "/" + name;
        files_.push_back(file);
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        return out ? file : std::string();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// The earlier run's segment files that had left its playlist but were still held when it ended.
// An origin cannot be listed through PUT and DELETE, but the tool numbers its files in a row:
// they are the numbers just below the first one listed, as many as the playlist lists and two
// more at the most (its hold). Oldest first.
std::vector<std::string> held_before(const EarlierPlaylist& earlier, const std::string& stem) {
    std::vector<std::string> names;
    if (earlier.segments.empty()) return names;
    const std::string& first = earlier.segments.front().name;
    if (first.size() <= stem.size() + 3 || first.compare(0, stem.size(), stem) != 0) return names;
    char* end = nullptr;
    const long long number = std::strtoll(first.c_str() + stem.size(), &end, 10);
    if (end == nullptr || std::string(end) != ".ts" || number <= 0) return names;
    const long long reach = static_cast<long long>(earlier.segments.size()) + 2;
    for (long long held = number > reach ? number - reach : 0; held < number; ++held) {
        names.push_back(stem + std::to_string(held) + ".ts");
    }
    return names;
}

}  // namespace

bool RemoteEarlier::continue_in(RemoteStore& store, const std::string& playlist_name,
                                const std::string& shown, WindowPlaylist& window_playlist,
                                std::string* error) {
    std::string text;
    bool missing = false;
    std::string why;
    if (!store.fetch(playlist_name, &text, &missing, &why)) {
        // No playlist there: a new presentation.
        if (missing) return true;
        *error = "cannot continue " + shown + ": " + why;
        return false;
    }
    EarlierPlaylist earlier;
    if (!read_earlier_playlist(text, window_playlist.stem(), &earlier, &why)) {
        *error = "cannot continue " + shown + ": " + why;
        return false;
    }
    if (earlier.sequence_unknown) earlier.media_sequence = earlier.next_number;
    if (!earlier.left_out.empty()) {
        continued_.damage_note = shown + " is damaged or incomplete: " + earlier.left_out.front() +
                                 "; it goes on with the " +
                                 std::to_string(earlier.segments.size()) + " whole entries";
    }
    read_last_segment(store, earlier);
    // The earlier run's window was the playlist read back (an origin's archive is not read).
    double window_duration = 0;
    for (const ListedSegment& segment : earlier.segments) window_duration += segment.duration;
    window_playlist.window().continue_from(earlier, window_duration);
    // Each goes after its hold, as in a folder; one that is gone already is no harm (a DELETE
    // answered 404 counts as done).
    window_playlist.window().retire_earlier(held_before(earlier, window_playlist.stem()),
                                            earlier.target_duration, window_duration);
    window_playlist.number_on_from(earlier.next_number);
    continued_.continued_from =
        window_playlist.stem() + std::to_string(earlier.next_number) + ".ts";
    return true;
}

// The end and the counters from the last listed segment; when it cannot be fetched, the end from
// the listed durations alone and the counters start afresh.
void RemoteEarlier::read_last_segment(RemoteStore& store, const EarlierPlaylist& earlier) {
    TemporaryFolder folder;
    if (!earlier.segments.empty()) {
        const std::string& name = earlier.segments.back().name;
        std::string bytes;
        bool missing = false;
        std::string why;
        if (store.fetch(name, &bytes, &missing, &why)) {
            const std::string path = folder.write(name, bytes);
            if (!path.empty())
                continued_.shift_counters = continued_.counter_shift.read_ending(path);
        }
    }
    continued_.end = presentation_end(folder.path(), earlier.segments);
}

}  // namespace vxhls_segment
