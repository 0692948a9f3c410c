#include "segment/output/window_playlist.h"

#include <utility>

namespace vxhls_segment {

WindowPlaylist::WindowPlaylist(OutputStore& store, std::string playlist_name, int32_t list_size,
                               bool delete_segments, bool date_times, OutputFailure& failure)
    : store_(store),
      playlist_name_(std::move(playlist_name)),
      window_(list_size, delete_segments, date_times),
      failure_(failure) {
    // As the library names them: the playlist's name up to its last dot.
    stem_ = playlist_name_.substr(0, playlist_name_.find_last_of('.'));
}

std::string WindowPlaylist::segment_name(const char* /*library_name*/) {
    std::string name = stem_ + std::to_string(next_number_++) + ".ts";
    if (anchor_pending_) {
        anchored_name_ = name;
        anchor_ms_ = pending_anchor_ms_;
        anchor_pending_ = false;
    }
    return name;
}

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

void WindowPlaylist::segment_closed(const std::string& name, double duration) {
    // A segment that got no media is not listed, as the library does not list it, and its file
    // goes.
    const bool anchored = !anchored_name_.empty() && name == anchored_name_;
    if (anchored) anchored_name_.clear();
    if (duration > 0) {
        if (anchored) window_.date_from(anchor_ms_);
        window_.add_segment(name, duration);
    } else {
        store_.remove(name);
        // The next segment starts where this empty one did.
        if (anchored && !anchor_pending_) {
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
    if (written_) write(written_final_);
}

void WindowPlaylist::write(bool final) {
    if (failure_.failed()) return;
    for (const std::string& name : store_.take_given_up()) window_.leave_out(name);
    written_ = true;
    written_final_ = final;
    std::string error;
    if (!store_.replace(playlist_name_, window_.playlist(final), &error)) {
        failure_.fail(error);
        return;
    }
    for (const std::string& name : window_.take_removable()) store_.remove(name);
}

}  // namespace vxhls_segment
