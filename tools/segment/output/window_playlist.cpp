/*
 * Builds the tool's own playlist from segment events. segment_name() hands out a name and
 * remembers the key tag and wall-clock start meant for it; segment_closed() matches the name again
 * and either lists the segment in the window or removes its file. Each playlist close leads to
 * write(), except while a muxer is being released: that close is only noted, and muxer_released()
 * writes once it knows whether the presentation ends. make_room() may drop listed segments, which
 * a counter shared with write() makes known.
 */
#include "segment/output/window_playlist.h"

#include <utility>

namespace vxhls_segment {

WindowPlaylist::WindowPlaylist(OutputStore& store, std::string playlist_name, int32_t list_size,
                               bool delete_segments, bool date_times, OutputFailure& failure)
    : store_(store),
      playlist_name_(std::move(playlist_name)),
      window_(list_size, delete_segments, date_times),
      failure_(failure) {
    stem_ = stem_of(playlist_name_);
}

std::string WindowPlaylist::stem_of(const std::string& playlist_name) {
    // Without a dot find_last_of() gives npos, and the whole name is the stem; "live.tar.m3u8"
    // gives "live.tar".
    return playlist_name.substr(0, playlist_name.find_last_of('.'));
}

void WindowPlaylist::keep_within(const RetentionLimits& limits, const std::string& archive_name) {
    archive_name_ = archive_name;
    window_.keep_within(limits, !archive_name.empty());
}

std::string WindowPlaylist::segment_name(const char* /*library_name*/) {
    const int64_t number = next_number_++;
    std::string name = stem_ + std::to_string(number) + ".ts";
    // The tag is asked for at opening but put into the window only when this name closes with
    // media, so an empty segment never brings its key line into the playlist.
    if (key_tag_for_) {
        keyed_name_ = name;
        key_tag_ = key_tag_for_(name, number, window_.next_sequence());
    }
    // The start moves from pending to this name, which leaves the pending slot free for another
    // date_from() while this segment is still open.
    if (anchor_pending_) {
        anchored_name_ = name;
        anchor_ms_ = pending_anchor_ms_;
        anchor_pending_ = false;
    }
    return name;
}

// The start may be in one of three places: waiting for a segment, tied to the one opened, or
// already in the window. The newest holder is corrected.
void WindowPlaylist::correct_start(int64_t unix_ms) {
    if (anchor_pending_) {
        pending_anchor_ms_ = unix_ms;
    } else if (!anchored_name_.empty()) {
        anchor_ms_ = unix_ms;
    } else {
        window_.correct_start(unix_ms);
    }
}

std::unique_ptr<StoredObject> WindowPlaylist::open_library_playlist(std::string* /*error*/) {
    return nullptr;
}

void WindowPlaylist::segment_closed(const std::string& name, double duration, uint64_t bytes) {
    // A segment that got no media is not listed, as the library does not list it, and its file
    // goes.
    const bool anchored = !anchored_name_.empty() && name == anchored_name_;
    if (anchored) anchored_name_.clear();
    if (duration > 0) {
        if (anchored) window_.date_from(anchor_ms_);
        // Read before add_segment(), so the event tells what stood ahead of this segment.
        const bool after_discontinuity = window_.discontinuity_pending();
        if (!keyed_name_.empty() && name == keyed_name_) window_.use_key(key_tag_);
        window_.add_segment(name, duration, bytes);
        if (events_ != nullptr) {
            // The sequence is that of the last entry: with a media sequence of 7 and 3 listed, 7 +
            // 3 - 1 = 9.
            events_->segment_listed(
                {name, window_.media_sequence() + static_cast<int64_t>(window_.listed()) - 1,
                 duration, window_.last_date_time(),
                 after_discontinuity ? discontinuity_cause_ : DiscontinuityCause::kNone});
        }
    } else {
        store_.remove(name);
        // The next segment starts where this empty one did.
        if (anchored && !anchor_pending_) {
            // Only when no newer date_from() waits, whose time must not be overwritten.
            anchor_pending_ = true;
            pending_anchor_ms_ = anchor_ms_;
        }
    }
}

void WindowPlaylist::library_playlist_closed() {
    if (releasing_) {
        written_while_releasing_ = true;
    } else {
        write(false);
    }
}

void WindowPlaylist::muxer_released(bool final) {
    // Only a muxer that wrote its last playlist ends one: one whose header failed wrote none.
    if (written_while_releasing_) write(final);
    releasing_ = false;
    written_while_releasing_ = false;
}

void WindowPlaylist::refresh() {
    const std::vector<std::string> given_up = store_.take_given_up();
    if (given_up.empty()) return;
    for (const std::string& name : given_up) window_.leave_out(name);
    // Written with the last `final`, so an ended playlist stays ended.
    if (written_) write(written_final_);
}

// The archive first: killed between the two, the run leaves an archive that lists at least what
// the playlist does, and --continue goes on from it. A listed segment removed for room while they
// were written has them written again.
void WindowPlaylist::write(bool final) {
    if (failure_.failed()) return;
    for (const std::string& name : store_.take_given_up()) window_.leave_out(name);
    written_ = true;
    written_final_ = final;
    uint64_t removals = 0;
    // If make_room() raises the count from 0 to 1 during a replace, 0 != 1 brings another pass,
    // which ends when the count stays at 1.
    do {
        removals = listed_removals_;
        if (failure_.failed()) return;
        std::string error;
        if ((!archive_name_.empty() &&
             !store_.replace(archive_name_, window_.archive(final), &error)) ||
            !store_.replace(playlist_name_, window_.playlist(final), &error)) {
            failure_.fail(error);
            return;
        }
    } while (removals != listed_removals_);
    if (events_ != nullptr) {
        events_->playlist_written(
            {playlist_name_, window_.media_sequence(), window_.listed(), final});
    }
    // Reached only once the playlists are stored; a failed write returns earlier and leaves these
    // files.
    for (const std::string& name : window_.take_removable()) {
        store_.remove(name);
        if (events_ != nullptr) events_->segment_removed(name);
    }
}

bool WindowPlaylist::make_room(const std::string& writing) {
    const RetentionWindow::Removal removal = window_.take_oldest();
    if (removal.name.empty()) return false;
    store_.remove(removal.name);
    if (events_ != nullptr) events_->segment_removed(removal.name);
    // Removing an unlisted segment leaves the playlists true, so only a listed one counts.
    if (removal.listed) ++listed_removals_;
    if (warn_) {
        warn_("the disk is full (writing " + writing + "): removed " + removal.name +
              ", the oldest segment kept" +
              (removal.listed    ? ", while still listed"
               : removal.in_hold ? ", before its time out of the playlist was over"
                                 : ""));
    }
    return true;
}

}  // namespace vxhls_segment
