// The playlist an earlier run left in the output folder, read for --continue. It is outside input:
// only what this tool writes is taken (a version-3 media playlist of its own segments, with the
// tags it writes), and anything else is refused with the line and the reason, so that the run
// never goes on from a presentation it would break.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxhls_segment {

struct ListedSegment {
    std::string name;  // a plain file name in the playlist's folder
    double duration = 0;
    bool after_discontinuity = false;  // an #EXT-X-DISCONTINUITY tag comes before it
};

struct EarlierPlaylist {
    std::vector<ListedSegment> segments;
    int64_t media_sequence = 0;
    int64_t discontinuity_sequence = 0;
    int32_t target_duration = 0;
    bool ended = false;       // closed with #EXT-X-ENDLIST
    int64_t next_number = 0;  // the number of the next segment file: past every listed one
};

// The number in `stem` + number + ".ts" (no leading zeros), or -1 when `name` is not one of the
// segment names of that stem.
int64_t segment_number(const std::string& name, const std::string& stem);

// Reads `text` as the playlist of segments named `stem` + number + ".ts" (the names the tool gives
// beside a playlist `stem`.m3u8). False with a one-line reason when it is damaged or not the
// tool's: a missing header, an unknown tag, an entry without a duration, a name that is a path
// or not one of the tool's segment names, or numbers that do not grow.
bool read_earlier_playlist(const std::string& text, const std::string& stem, EarlierPlaylist* out,
                           std::string* error);

}  // namespace vxhls_segment
