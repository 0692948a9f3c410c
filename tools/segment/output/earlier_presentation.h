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

#include "segment/output/continuity_counters.h"
#include "segment/output/earlier_playlist.h"
#include "segment/output/presentation_end.h"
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

    // After continue_in() went on from an earlier playlist: the name of this run's first segment;
    // else empty.
    const std::string& continued_from() const { return continued_from_; }
    // A one-line warning of what the earlier playlist lost or left out, or of segment files there
    // without a playlist; empty when there is nothing to say.
    const std::string& damage_note() const { return damage_note_; }
    // Where the earlier presentation ends, for this run's clock to go on from; else an end not
    // known.
    const PresentationEnd& end() const { return end_; }
    // Where the earlier presentation's counters ended, when this run's first muxer's segments
    // continue them; else null.
    const CounterShift* counter_shift() const {
        return shift_counters_ ? &counter_shift_ : nullptr;
    }

private:
    std::vector<std::string> segment_files(const std::string& stem) const;
    std::vector<std::string> unlisted(const std::vector<std::string>& files,
                                      const EarlierPlaylist& earlier) const;
    std::string unlisted_range(const std::string& stem, int64_t first, int64_t last) const;
    std::string damage_note(const std::string& path, const EarlierPlaylist& earlier) const;

    std::string folder_;
    std::string playlist_path_;
    std::string continued_from_;
    std::string damage_note_;
    PresentationEnd end_;
    CounterShift counter_shift_;
    bool shift_counters_ = false;
};

}  // namespace vxhls_segment
