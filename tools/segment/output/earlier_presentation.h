// --continue: what an earlier run left in the output folder, and how this run goes on from it.
// The earlier playlist is read (segment/output/earlier_playlist.h) into the window of the host's
// playlist (the archive playlist instead, when there is one that lists the playlist's last
// segment: it lists all that was kept), the segment numbers go on after every segment file in the
// folder, so that none is written over, and the earlier presentation's end
// (segment/output/presentation_end.h) and its continuity counters
// (segment/output/continuity_counters.h) are read from its last segment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "segment/output/continued_run.h"
#include "segment/output/earlier_playlist.h"
#include "segment/output/window_playlist.h"

namespace vxhls_segment {

class EarlierPresentation {
public:
    // The presentation of `playlist_path` (the OUTPUT argument) in `folder`.
    EarlierPresentation(std::string folder, std::string playlist_path);

    // Whether the playlist file is there already: a presentation of an earlier run.
    bool playlist_exists() const;
    // Goes on from the earlier playlist, when there is one, in `window_playlist`. False with a
    // one-line reason when it cannot be continued: not this tool's (another version, an unknown
    // tag, other names) or not a regular file. A damaged one (cut off, listing files that are gone)
    // is continued from what is whole of it; damage_note() says what was left out.
    bool continue_in(WindowPlaylist& window_playlist, std::string* error);

    // What continue_in() learnt; its damage note also tells of segment files there without a
    // playlist.
    const ContinuedRun& continued() const { return continued_; }

private:
    std::vector<std::string> segment_files(const std::string& stem) const;
    std::vector<std::string> unlisted(const std::vector<std::string>& files,
                                      const EarlierPlaylist& earlier) const;
    std::string unlisted_range(const std::string& stem, int64_t first, int64_t last) const;
    std::string damage_note(const std::string& path, const EarlierPlaylist& earlier) const;

    std::string folder_;
    std::string playlist_path_;
    ContinuedRun continued_;
};

}  // namespace vxhls_segment
