// What the host's playlist (segment/output/window_playlist.h) tells an observer as it goes: each
// segment it lists, each playlist it writes, and each segment file it removes. The observer
// (--events, --on-segment) is called on the muxer's thread, from inside the library's callbacks:
// it must not throw and should not block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxhls_segment {

// Why a segment follows an #EXT-X-DISCONTINUITY.
enum class DiscontinuityCause {
    kNone,          // it does not
    kContinueJoin,  // the first segment of a --continue run after the earlier run's
    kNewMuxer,      // a new muxer: the source came back with another layout
};

// A segment the playlist took in: it is listed from the next playlist written on.
struct SegmentListing {
    const std::string& name;
    int64_t sequence;              // its media sequence number
    double duration;               // seconds, as its #EXTINF says
    const std::string& date_time;  // its #EXT-X-PROGRAM-DATE-TIME; empty without them
    DiscontinuityCause after;
};

// A playlist written whole into the store.
struct PlaylistListing {
    const std::string& name;
    int64_t media_sequence;
    size_t segments;  // the entries it lists
    bool final;       // with #EXT-X-ENDLIST
};

class PresentationEvents {
public:
    virtual ~PresentationEvents() = default;

    // While the library closes the segment, after the segment files counted its bytes
    // (WrittenCounts::last_segment_bytes is this segment's).
    virtual void segment_listed(const SegmentListing& segment) = 0;
    virtual void playlist_written(const PlaylistListing& playlist) = 0;
    // A segment file that had left the playlist went from the store.
    virtual void segment_removed(const std::string& name) = 0;
};

}  // namespace vxhls_segment
