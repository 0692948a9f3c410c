// The host's own playlist (segment/output/retention_window.h), for --list-size, --continue and
// --reconnect: written where the library writes its full one, whose text is dropped, at each of
// the library's playlist closes and once more when the muxer has been released. The host names
// the segment files itself (the playlist's stem and its own count), counting on across the muxers
// of a run and from an earlier run's playlist, where the library's numbers start again at 0 with
// every muxer; segment files that leave the window with --delete-segments are removed. With
// --keep-for or --keep-size the segments kept are held within those limits, and with
// --archive-playlist a second playlist beside the first lists all of them. On a full disk it makes
// room for the store by removing the oldest segment file that may go, with a warning. What it
// lists, writes and removes is told to an observer (segment/output/presentation_events.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "segment/output/presentation_events.h"
#include "segment/output/presentation_playlist.h"
#include "segment/output/retention_limits.h"
#include "segment/output/retention_window.h"
#include "segment/store/output_failure.h"
#include "segment/store/output_store.h"
#include "segment/store/room_maker.h"

namespace vxhls_segment {

class WindowPlaylist : public PresentationPlaylist, public RoomMaker {
public:
    // The playlist is `playlist_name` in `store`; a failure to write it goes to `failure`.
    WindowPlaylist(OutputStore& store, std::string playlist_name, int32_t list_size,
                   bool delete_segments, bool date_times, OutputFailure& failure);

    // Before any segment: keep what `limits` allow and, unless `archive_name` is empty, write
    // the archive playlist `archive_name` of everything kept beside the playlist.
    void keep_within(const RetentionLimits& limits, const std::string& archive_name);
    const std::string& archive_name() const { return archive_name_; }
    // Where the warnings of a full disk go.
    void warn_through(std::function<void(const std::string&)> warn) { warn_ = std::move(warn); }

    // What --continue reads of an earlier presentation goes into the window.
    RetentionWindow& window() { return window_; }
    // The number the next segment file gets.
    void number_on_from(int64_t number) { next_number_ = number; }
    const std::string& stem() const { return stem_; }
    // What the playlist lists, writes and removes is told to `events` (null: to nobody).
    void report_to(PresentationEvents* events) { events_ = events; }
    // The stem of the segment names beside `playlist_name`: its name up to its last dot, as the
    // library names them.
    static std::string stem_of(const std::string& playlist_name);
    // The next segment file opened starts at `unix_ms` on the wall clock: the one open now began
    // before (a source that comes back mid-segment).
    void date_from(int64_t unix_ms) {
        anchor_pending_ = true;
        pending_anchor_ms_ = unix_ms;
    }

    // Encrypted segments: each one named asks `key_tag_for` for its key, by its name, its file
    // number and its media sequence number, and is listed after the #EXT-X-KEY line it gives.
    using KeyTagFor =
        std::function<std::string(const std::string& name, int64_t number, int64_t sequence)>;
    void encrypt_segments(KeyTagFor key_tag_for) { key_tag_for_ = std::move(key_tag_for); }

    std::string segment_name(const char* library_name) override;
    // The start given last to date_from() was not the source's own: it is `unix_ms`, from the
    // next segment listed on.
    void correct_start(int64_t unix_ms);

    std::unique_ptr<StoredObject> open_library_playlist(std::string* error) override;
    void segment_closed(const std::string& name, double duration, uint64_t bytes) override;
    void library_playlist_closed() override;
    void muxer_releasing() override { releasing_ = true; }
    void muxer_released(bool final) override;
    void next_muxer() override {
        window_.mark_discontinuity();
        discontinuity_cause_ = DiscontinuityCause::kNewMuxer;
    }
    // After the last write: when the store has given up segments since, the playlist is written
    // again without them.
    void refresh();

    bool make_room(const std::string& writing) override;

private:
    void write(bool final);

    OutputStore& store_;
    std::string playlist_name_;
    std::string archive_name_;  // empty: no archive playlist
    std::string stem_;          // segments are stem + number + .ts
    int64_t next_number_ = 0;
    RetentionWindow window_;
    OutputFailure& failure_;
    bool written_ = false;
    bool written_final_ = false;  // the last write ended the presentation
    bool releasing_ = false;
    bool written_while_releasing_ = false;  // the library wrote its last playlist
    bool anchor_pending_ = false;           // date_from() came, no segment opened since
    int64_t pending_anchor_ms_ = 0;
    std::string anchored_name_;  // the segment opened after date_from(), until it is listed
    int64_t anchor_ms_ = 0;
    PresentationEvents* events_ = nullptr;
    // Before the first muxer's, the one discontinuity is a --continue join.
    DiscontinuityCause discontinuity_cause_ = DiscontinuityCause::kContinueJoin;
    KeyTagFor key_tag_for_;   // empty: not encrypted
    std::string keyed_name_;  // the segment opened last, and the key tag it was given
    std::string key_tag_;
    std::function<void(const std::string&)> warn_;
    uint64_t listed_removals_ = 0;  // listed segments removed for room: the playlists are stale
};

}  // namespace vxhls_segment
