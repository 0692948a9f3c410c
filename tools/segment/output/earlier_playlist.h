// The playlist an earlier run left in the output folder, read for --continue. It is outside input:
// only what this tool writes is taken (a version-3 media playlist of its own segments, with the
// tags it writes), and anything else is refused with the line and the reason, so that the run
// never goes on from a presentation it would break. A playlist of the tool's that was cut off (a
// copy, a disk that filled, a crash elsewhere), or that lists a file no longer there, is damaged
// rather than foreign: what is whole of it is kept, and what was left out is noted by its line, so
// that a supervised camera goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vxhls_segment {

struct ListedSegment {
    std::string name;  // a plain file name in the playlist's folder
    double duration = 0;
    bool after_discontinuity = false;  // an #EXT-X-DISCONTINUITY tag comes before it
    int line = 0;                      // the line of its name
    std::string date_time;             // its #EXT-X-PROGRAM-DATE-TIME value; empty: none
    std::string key_tag;               // the #EXT-X-KEY line of its key; empty: not encrypted
    uint64_t bytes = 0;                // its file's size, once the folder was looked at
};

struct EarlierPlaylist {
    std::vector<ListedSegment> segments;
    int64_t media_sequence = 0;
    int64_t discontinuity_sequence = 0;
    int32_t target_duration = 0;
    bool ended = false;             // closed with #EXT-X-ENDLIST
    int64_t next_number = 0;        // the number of the next segment file: past every listed one
    bool sequence_unknown = false;  // cut off in its header: the media sequence is not known
    // What was left out of a damaged playlist, each "line N: what", in the order of the lines.
    std::vector<std::string> left_out;
};

// The number in `stem` + number + ".ts" (no leading zeros), or -1 when `name` is not one of the
// segment names of that stem.
int64_t segment_number(const std::string& name, const std::string& stem);

// Reads `text` as the playlist of segments named `stem` + number + ".ts" (the names the tool gives
// beside a playlist `stem`.m3u8). False with a one-line reason when it is not the tool's: no
// #EXTM3U at its start, an unknown tag (an #EXT-X-KEY other than the tool's AES-128 with URI
// and IV, or METHOD=NONE), another version, an entry without a duration, a name that
// is a path or not one of the tool's segment names, or numbers that do not grow. A playlist cut
// off is taken with a note in `left_out`: a last line without its line end, an #EXTINF left without
// its segment at the end, and a header that ends before its version, target duration and media
// sequence (then nothing is listed).
bool read_earlier_playlist(const std::string& text, const std::string& stem, EarlierPlaylist* out,
                           std::string* error);

// Leaves out the listed segments for which `present` says false (their files are gone), with a
// note each. The media sequence moves past those at the front, so that every segment kept keeps its
// sequence number; the entry after one left out between two kept follows a discontinuity, since
// its time does not follow on from the one before it.
void leave_out_absent(EarlierPlaylist* earlier,
                      const std::function<bool(const std::string& name)>& present);

}  // namespace vxhls_segment
