// The playlist of --list-size: the last N segments the library finished, with the media sequence
// advanced, rebuilt from what the host sees of each segment (its name at open_io, its duration at
// close_io). With --delete-segments it also says when a segment that left the playlist may go: once
// it has been out of the playlist for longer than its own duration plus the longest playlist that
// listed it (RFC 8216, 6.2.2), counted in media time, so a client that loaded an older playlist can
// still fetch everything it lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vxhls_segment {

class RetentionWindow {
public:
    RetentionWindow(int32_t list_size, bool delete_segments);

    // A segment the library closed, with the name it opened it under and its duration.
    void add_segment(const std::string& name, double duration);

    // The playlist text: version 3 as the library writes it, the window's entries only, closed
    // with #EXT-X-ENDLIST when `final`.
    std::string playlist(bool final) const;

    // The names of segments out of the playlist long enough to be removed, each given once.
    std::vector<std::string> take_removable();

    size_t listed() const { return listed_.size(); }

private:
    struct Entry {
        std::string name;
        double duration = 0;
        double longest_playlist = 0;  // the longest playlist duration that listed it
        double left_at = 0;           // media time when it left the playlist
    };

    int32_t list_size_;
    bool delete_segments_;
    std::deque<Entry> listed_;
    std::deque<Entry> retired_;  // out of the playlist, file still kept
    int64_t media_sequence_ = 0;
    int32_t target_duration_ = 0;
    double media_time_ = 0;  // the sum of all durations added
};

}  // namespace vxhls_segment
