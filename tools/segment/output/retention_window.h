// The playlist the tool writes itself (with --list-size, --continue or --reconnect): the segments
// the library finished, rebuilt from what the host sees of each (its name at open_io, its duration
// at close_io), in the text the library writes. With a list size only the last N are listed and
// the media sequence advances. It can go on from an earlier run's playlist and marks the joins of
// presentations (a new run, a new muxer) with #EXT-X-DISCONTINUITY; the discontinuity sequence
// counts the marks that have left the window (RFC 8216, 4.3.3.3), so players keep their place.
// With --delete-segments it also says when a segment that left the playlist may go: once it has
// been out of the playlist for longer than its own duration plus the longest playlist that listed
// it (RFC 8216, 6.2.2), counted in media time, so a client that loaded an older playlist can still
// fetch everything it lists. With program date-times each segment gets #EXT-X-PROGRAM-DATE-TIME:
// the start of its presentation on the wall clock plus its media time since then, re-anchored
// wherever date_from() gives a new start.
// With --keep-for or --keep-size (segment/output/retention_limits.h) the segments kept are held
// within those limits, the oldest leaving first. With an archive playlist the window is the end of
// what is kept, which the archive lists whole; without one, the window is all that is kept. A file
// leaving a live window goes as above; one leaving the record (the archive, or a playlist without
// a list size, which lists all that is kept) goes once out of it for its own duration plus the
// longest live window that listed it, or without a window plus three target durations: clients
// of a growing record reload it about every target duration and play forward, so a hold as long
// as the record would only keep a second record's worth of files. The size counts the files in
// their hold as well, so that what is on disk stays within it and one segment: the record gives
// up its oldest entries that much earlier. Each segment added costs the same whatever is kept:
// sums and the longest window are carried along, not counted again, and the size's count of the
// hold reads a hold's worth of the newest entries only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "segment/output/earlier_playlist.h"
#include "segment/output/retention_limits.h"

namespace vxhls_segment {

class RetentionWindow {
public:
    // `list_size` 0 lists every segment; `date_times` writes each one's program date-time.
    RetentionWindow(int32_t list_size, bool delete_segments, bool date_times);

    // Before any segment: keep what `limits` allow, and, with `archive`, list all of it in the
    // archive playlist while the window lists the last segments only.
    void keep_within(const RetentionLimits& limits, bool archive);

    // Goes on from an earlier run's playlist: its segments, sequences and target duration. The
    // next segment added follows a discontinuity.
    // `window_duration` is how long the earlier run's window was: its playlist's duration (the
    // playlist's, not the archive's, when `earlier` is the archive).
    void continue_from(const EarlierPlaylist& earlier, double window_duration);
    // The next segment added starts a new presentation (another muxer).
    void mark_discontinuity() { discontinuity_pending_ = true; }
    // The next segment added starts at `unix_ms` on the wall clock (milliseconds since 1970), and
    // those after it follow on by their durations.
    void date_from(int64_t unix_ms) {
        anchor_pending_ = true;
        pending_anchor_ms_ = unix_ms;
    }

    // Segment files of the earlier run that had left its playlist but were not removed yet: they
    // go as if they had just left, each of `duration`, after the earlier window of
    // `playlist_duration`, or without a window after the record's short bound (with
    // --delete-segments or a limit; else they stay).
    void retire_earlier(const std::vector<std::string>& names, double duration,
                        double playlist_duration);

    // The start given last to date_from() is `unix_ms`, from the next segment added on; those
    // listed keep their times.
    void correct_start(int64_t unix_ms) {
        if (anchor_pending_) {
            pending_anchor_ms_ = unix_ms;
        } else {
            anchor_ms_ = unix_ms;
        }
    }

    // The segments added from now on are encrypted with the key of `tag` (its #EXT-X-KEY line;
    // empty: not encrypted), which the playlist lists before the first of them it lists.
    void use_key(std::string tag) { key_tag_ = std::move(tag); }
    // The media sequence number the next segment added gets.
    int64_t next_sequence() const { return media_sequence_ + static_cast<int64_t>(listed()); }

    // A segment the library closed, with its file name, its duration and its size.
    void add_segment(const std::string& name, double duration, uint64_t bytes = 0);
    // Segment `name` is not in the store (given up): it is listed no more, the segment after it
    // follows a discontinuity, and it is not given to be removed.
    void leave_out(const std::string& name);

    // The playlist text: version 3 as the library writes it, the window's entries only, closed
    // with #EXT-X-ENDLIST when `final`.
    std::string playlist(bool final) const;
    // The archive playlist's: every segment kept, in the same form.
    std::string archive(bool final) const;

    // The names of segments out of the playlist long enough to be removed, each given once.
    std::vector<std::string> take_removable();

    // The disk is full: the oldest segment file that may go at all, at once, even while a
    // playlist lists it or its hold runs; with --delete-segments or a limit only.
    struct Removal {
        std::string name;      // empty: there is none
        bool listed = false;   // a playlist lists it still (until the next one is written)
        bool in_hold = false;  // out of the playlists, but for less than its hold
    };
    Removal take_oldest();

    size_t listed() const { return kept_.size() - out_of_window_; }
    size_t kept() const { return kept_.size(); }
    uint64_t kept_bytes() const { return kept_bytes_; }
    int64_t media_sequence() const { return media_sequence_; }
    // Whether the next segment added follows an #EXT-X-DISCONTINUITY.
    bool discontinuity_pending() const { return discontinuity_pending_; }
    // The #EXT-X-PROGRAM-DATE-TIME of the segment added last; empty without them.
    const std::string& last_date_time() const { return last_date_time_; }

private:
    struct Entry {
        std::string name;
        std::string lines;  // its #EXTINF and name lines, with a discontinuity tag before them
        double duration = 0;
        uint64_t bytes = 0;
        bool after_discontinuity = false;
        double longest_playlist = 0;  // its hold beyond its own duration
        double left_at = 0;           // media time when it left the last playlist that listed it
        std::string key_tag;          // the #EXT-X-KEY line of its key; empty: not encrypted
    };

    void append(const std::string& name, double duration, uint64_t bytes, bool after_discontinuity,
                const std::string& date_time, const std::string& key_tag);
    std::string next_date_time();
    void trim();
    void leave_window();
    void left_window(Entry& entry);
    void drop_oldest();
    bool hold_over(const Entry& entry) const;
    double short_hold() const;
    uint64_t held_bytes() const;
    std::string text(int64_t media_sequence, int64_t discontinuity_sequence, size_t first,
                     bool final) const;

    int32_t list_size_;
    bool delete_segments_;
    RetentionLimits limits_;
    bool archive_ = false;
    bool removes_files_;          // with --delete-segments or a limit
    std::deque<Entry> kept_;      // oldest first; the window is its end
    size_t out_of_window_ = 0;    // kept at the front, listed in the archive only
    std::deque<Entry> retired_;   // out of every playlist, file still kept
    int64_t media_sequence_ = 0;  // the window's
    int64_t discontinuity_sequence_ = 0;
    int64_t kept_sequence_ = 0;  // the archive's
    int64_t kept_discontinuity_sequence_ = 0;
    double window_duration_ = 0;
    double kept_duration_ = 0;
    uint64_t kept_bytes_ = 0;
    double longest_window_ = 0;  // the longest the window has been so far
    int32_t target_duration_ = 0;
    bool discontinuity_pending_ = false;
    double media_time_ = 0;  // the sum of all durations added
    bool date_times_;
    bool anchor_pending_ = false;
    int64_t pending_anchor_ms_ = 0;
    int64_t anchor_ms_ = 0;  // the wall clock at anchor_media_time_
    double anchor_media_time_ = 0;
    std::string last_date_time_;
    std::string key_tag_;  // the key of the segments added next
};

}  // namespace vxhls_segment
