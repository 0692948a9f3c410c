#include "segment/output/retention_window.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>

#include "segment/output/program_date_time.h"

namespace vxhls_segment {
namespace {

// As the library rounds it: the nearest whole second, and never lower than before. A target that
// changes downwards would break RFC 8216; over the window alone it could.
int32_t fold_target_duration(int32_t target, double duration) {
    if (!(duration > target)) return target;
    const double rounded = std::floor(duration + 0.5);
    return rounded >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int32_t>(rounded);
}

}  // namespace

RetentionWindow::RetentionWindow(int32_t list_size, bool delete_segments, bool date_times)
    : list_size_(list_size), delete_segments_(delete_segments), date_times_(date_times) {}

void RetentionWindow::continue_from(const EarlierPlaylist& earlier) {
    media_sequence_ = earlier.media_sequence;
    discontinuity_sequence_ = earlier.discontinuity_sequence;
    target_duration_ = earlier.target_duration;
    for (const ListedSegment& segment : earlier.segments) {
        append(segment.name, segment.duration, segment.after_discontinuity, segment.date_time);
    }
    trim();
    discontinuity_pending_ = true;
}

void RetentionWindow::retire_earlier(const std::vector<std::string>& names, double duration,
                                     double playlist_duration) {
    if (!delete_segments_) return;
    for (const std::string& name : names) {
        retired_.push_back(Entry{name, "", duration, false, playlist_duration, media_time_});
    }
}

void RetentionWindow::add_segment(const std::string& name, double duration) {
    append(name, duration, discontinuity_pending_, date_times_ ? next_date_time() : std::string());
    discontinuity_pending_ = false;
    trim();
}

void RetentionWindow::leave_out(const std::string& name) {
    const auto same = [&name](const Entry& entry) { return entry.name == name; };
    const auto listed = std::find_if(listed_.begin(), listed_.end(), same);
    if (listed != listed_.end()) {
        const auto next = listed_.erase(listed);
        if (next == listed_.end()) {
            discontinuity_pending_ = true;
        } else if (!next->after_discontinuity) {
            next->after_discontinuity = true;
            next->lines = "#EXT-X-DISCONTINUITY\n" + next->lines;
        }
        return;
    }
    const auto retired = std::find_if(retired_.begin(), retired_.end(), same);
    if (retired != retired_.end()) retired_.erase(retired);
}

// The next segment's: the anchor's wall clock plus the media time since the anchor, to the
// millisecond.
std::string RetentionWindow::next_date_time() {
    if (anchor_pending_) {
        anchor_ms_ = pending_anchor_ms_;
        anchor_media_time_ = media_time_;
        anchor_pending_ = false;
    }
    return program_date_time(anchor_ms_ +
                             std::llround((media_time_ - anchor_media_time_) * 1000.0));
}

void RetentionWindow::append(const std::string& name, double duration, bool after_discontinuity,
                             const std::string& date_time) {
    media_time_ += duration;
    target_duration_ = fold_target_duration(target_duration_, duration);
    char extinf[400];  // "%f" of any double fits
    std::snprintf(extinf, sizeof extinf, "#EXTINF:%f,\n", duration);
    Entry entry{name, "", duration, after_discontinuity, 0, 0};
    if (after_discontinuity) entry.lines = "#EXT-X-DISCONTINUITY\n";
    if (!date_time.empty()) entry.lines += "#EXT-X-PROGRAM-DATE-TIME:" + date_time + '\n';
    entry.lines += extinf + name + '\n';
    listed_.push_back(std::move(entry));
}

// Entries beyond the list size leave from the front; the playlist durations that listed each
// remaining one are noted for its deletion.
void RetentionWindow::trim() {
    while (list_size_ > 0 && static_cast<int64_t>(listed_.size()) > list_size_) {
        Entry leaving = std::move(listed_.front());
        listed_.pop_front();
        ++media_sequence_;
        if (leaving.after_discontinuity) ++discontinuity_sequence_;
        leaving.left_at = media_time_;
        if (delete_segments_) retired_.push_back(std::move(leaving));
    }
    double playlist_duration = 0;
    for (const Entry& entry : listed_) playlist_duration += entry.duration;
    for (Entry& entry : listed_) {
        if (playlist_duration > entry.longest_playlist) entry.longest_playlist = playlist_duration;
    }
}

std::string RetentionWindow::playlist(bool final) const {
    std::string text;
    char line[200];
    std::snprintf(
        line, sizeof line,
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:%" PRId64 "\n",
        target_duration_, media_sequence_);
    text += line;
    if (discontinuity_sequence_ > 0) {
        std::snprintf(line, sizeof line, "#EXT-X-DISCONTINUITY-SEQUENCE:%" PRId64 "\n",
                      discontinuity_sequence_);
        text += line;
    }
    for (const Entry& entry : listed_) text += entry.lines;
    if (final) text += "#EXT-X-ENDLIST\n";
    return text;
}

std::vector<std::string> RetentionWindow::take_removable() {
    std::vector<std::string> names;
    while (!retired_.empty()) {
        const Entry& oldest = retired_.front();
        if (!(media_time_ - oldest.left_at > oldest.duration + oldest.longest_playlist)) break;
        names.push_back(oldest.name);
        retired_.pop_front();
    }
    return names;
}

}  // namespace vxhls_segment
