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
        damage_note_ = shown + " is damaged or incomplete: " + earlier.left_out.front() +
                       "; it goes on with the " + std::to_string(earlier.segments.size()) +
                       " whole entries";
    }
    read_last_segment(store, earlier);
    // The earlier run's window was the playlist read back (an origin's archive is not read).
    double window_duration = 0;
    for (const ListedSegment& segment : earlier.segments) window_duration += segment.duration;
    window_playlist.window().continue_from(earlier, window_duration);
    window_playlist.number_on_from(earlier.next_number);
    continued_from_ = window_playlist.stem() + std::to_string(earlier.next_number) + ".ts";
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
            if (!path.empty()) shift_counters_ = counter_shift_.read_ending(path);
        }
    }
    end_ = presentation_end(folder.path(), earlier.segments);
}

}  // namespace vxhls_segment
