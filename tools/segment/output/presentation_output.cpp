#include "segment/output/presentation_output.h"

#include <utility>

namespace vxhls_segment {
namespace {

bool writes_own_playlist(const OutputOptions& options) {
    return options.list_size > 0 || options.continue_presentation || options.reconnect ||
           options.program_date_time || options.keep_for > 0 || options.keep_size > 0;
}

}  // namespace

PresentationOutput::PresentationOutput(const OutputOptions& options)
    : playlist_path_(options.playlist_path),
      folder_(options.playlist_path),
      store_(folder_.path(), folder_.playlist_name(), playlist_path_, folder_.file_mode()),
      window_(writes_own_playlist(options)
                  ? std::make_unique<WindowPlaylist>(store_, folder_.playlist_name(),
                                                     options.list_size, options.delete_segments,
                                                     options.program_date_time, failure_)
                  : nullptr),
      library_(store_, folder_.playlist_name()),
      files_(store_, playlist(), folder_.playlist_name(), failure_),
      earlier_(folder_.path(), playlist_path_) {
    if (window_ == nullptr) return;
    const RetentionLimits limits(options.keep_for, options.keep_size);
    window_->keep_within(limits, options.archive_playlist);
    // Files are removed for room only where the run removes files anyway.
    if (options.delete_segments || limits.active()) store_.make_room_with(window_.get());
}

void PresentationOutput::warn_through(std::function<void(const std::string&)> warn) {
    if (window_ != nullptr) window_->warn_through(std::move(warn));
}

PresentationPlaylist& PresentationOutput::playlist() {
    if (window_ != nullptr) return *window_;
    return library_;
}

bool PresentationOutput::continue_earlier(std::string* error) {
    if (window_ == nullptr) return true;
    if (!earlier_.continue_in(*window_, error)) return false;
    files_.shift_counters(earlier_.counter_shift());
    return true;
}

void PresentationOutput::date_from(int64_t unix_ms, const std::string& origin) {
    if (window_ == nullptr) return;
    window_->date_from(unix_ms);
    if (date_times_from_.empty()) date_times_from_ = origin;
}

void PresentationOutput::correct_start(int64_t unix_ms, const std::string& origin) {
    if (window_ == nullptr) return;
    window_->correct_start(unix_ms);
    date_times_from_ = origin;
}

void PresentationOutput::next_muxer() {
    files_.shift_counters(nullptr);
    playlist().next_muxer();
}

}  // namespace vxhls_segment
