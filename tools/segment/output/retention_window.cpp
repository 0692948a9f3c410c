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

// Segments after encrypted ones that are not encrypted (a continued run's).
constexpr char kNoKeyTag[] = "#EXT-X-KEY:METHOD=NONE\n";

}  // namespace

RetentionWindow::RetentionWindow(int32_t list_size, bool delete_segments, bool date_times)
    : list_size_(list_size),
      delete_segments_(delete_segments),
      removes_files_(delete_segments),
      date_times_(date_times) {}

void RetentionWindow::keep_within(const RetentionLimits& limits, bool archive) {
    limits_ = limits;
    archive_ = archive && list_size_ > 0;
    removes_files_ = delete_segments_ || limits_.active();
}

void RetentionWindow::continue_from(const EarlierPlaylist& earlier, double window_duration) {
    media_sequence_ = earlier.media_sequence;
    discontinuity_sequence_ = earlier.discontinuity_sequence;
    kept_sequence_ = earlier.media_sequence;
    kept_discontinuity_sequence_ = earlier.discontinuity_sequence;
    target_duration_ = earlier.target_duration;
    for (const ListedSegment& segment : earlier.segments) {
        append(segment.name, segment.duration, segment.bytes, segment.after_discontinuity,
               segment.date_time, segment.key_tag);
    }
    // The earlier run's window listed them, of `window_duration`: those that leave it now are held
    // as long as it lasted.
    longest_window_ = window_duration;
    trim();
    discontinuity_pending_ = true;
}

void RetentionWindow::retire_earlier(const std::vector<std::string>& names, double duration,
                                     double playlist_duration) {
    if (!removes_files_) return;
    const double held_for = list_size_ > 0 ? playlist_duration : short_hold();
    for (const std::string& name : names) {
        retired_.push_back(Entry{name, "", duration, 0, false, held_for, media_time_, ""});
    }
}

void RetentionWindow::add_segment(const std::string& name, double duration, uint64_t bytes) {
    last_date_time_ = date_times_ ? next_date_time() : std::string();
    append(name, duration, bytes, discontinuity_pending_, last_date_time_, key_tag_);
    discontinuity_pending_ = false;
    trim();
}

void RetentionWindow::leave_out(const std::string& name) {
    const auto same = [&name](const Entry& entry) { return entry.name == name; };
    const auto kept = std::find_if(kept_.begin(), kept_.end(), same);
    if (kept != kept_.end()) {
        const bool in_window = static_cast<size_t>(kept - kept_.begin()) >= out_of_window_;
        if (in_window) {
            window_duration_ -= kept->duration;
        } else {
            --out_of_window_;
        }
        kept_duration_ -= kept->duration;
        kept_bytes_ -= kept->bytes;
        const auto next = kept_.erase(kept);
        if (next == kept_.end()) {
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

void RetentionWindow::append(const std::string& name, double duration, uint64_t bytes,
                             bool after_discontinuity, const std::string& date_time,
                             const std::string& key_tag) {
    media_time_ += duration;
    target_duration_ = fold_target_duration(target_duration_, duration);
    char extinf[400];  // "%f" of any double fits
    std::snprintf(extinf, sizeof extinf, "#EXTINF:%f,\n", duration);
    Entry entry{name, "", duration, bytes, after_discontinuity, 0, 0, key_tag};
    if (after_discontinuity) entry.lines = "#EXT-X-DISCONTINUITY\n";
    if (!date_time.empty()) entry.lines += "#EXT-X-PROGRAM-DATE-TIME:" + date_time + '\n';
    entry.lines += extinf + name + '\n';
    kept_.push_back(std::move(entry));
    window_duration_ += duration;
    kept_duration_ += duration;
    kept_bytes_ += bytes;
}

// Entries beyond the list size leave the window from its front, and those beyond the limits leave
// what is kept, the newest staying. A window entry's hold is counted against the longest the window
// has been as written: a bound of the longest that listed it, carried along rather than counted
// again. The size counts the files in their hold too (held_bytes()).
void RetentionWindow::trim() {
    while (list_size_ > 0 && static_cast<int64_t>(listed()) > list_size_) leave_window();
    while (kept_.size() > 1 &&
           limits_.exceeded(kept_duration_, kept_bytes_ + (limits_.sized() ? held_bytes() : 0))) {
        drop_oldest();
    }
    if (window_duration_ > longest_window_) longest_window_ = window_duration_;
}

// What an entry leaving the record is held for beyond its own duration when no live window listed
// it: a few reloads of the record, whose clients play forward from where they joined rather than
// go back to its first entries.
double RetentionWindow::short_hold() const {
    return 3.0 * target_duration_;
}

// The bytes of the files in their hold, as the size counts them: the oldest entry, leaving the
// record now, stays until its hold is over, through the newest segments that make up that time and
// the one whose write lets it go; so the files in their hold come to about the bytes of as many
// newest segments. Counted from the newest, a hold's worth at most, going on into those already
// in their hold when the record is shorter than that.
uint64_t RetentionWindow::held_bytes() const {
    if (kept_.empty()) return 0;
    const double window = std::max(longest_window_, window_duration_);
    const double hold = kept_.front().duration + (list_size_ > 0 ? window : short_hold());
    uint64_t bytes = 0;
    double seconds = 0;
    const auto count = [&](const std::deque<Entry>& entries) {
        for (auto entry = entries.rbegin(); entry != entries.rend() && !(seconds > hold); ++entry) {
            seconds += entry->duration;
            bytes += entry->bytes;
        }
    };
    count(kept_);
    count(retired_);
    // Fewer segments than that so far (the record is starting): the rest at the same bytes a
    // second, so that the record does not grow past what its first held files leave room for.
    if (!(seconds > hold) && seconds > 0) {
        const double span = hold + kept_.front().duration;
        return static_cast<uint64_t>(std::ceil(static_cast<double>(bytes) * span / seconds));
    }
    return bytes;
}

// The window's oldest entry leaves it: with an archive it stays kept, listed there; else the window
// is all that is kept.
void RetentionWindow::leave_window() {
    if (!archive_) {
        drop_oldest();
        return;
    }
    left_window(kept_[out_of_window_]);
    ++out_of_window_;
}

void RetentionWindow::left_window(Entry& entry) {
    ++media_sequence_;
    if (entry.after_discontinuity) ++discontinuity_sequence_;
    window_duration_ -= entry.duration;
    entry.left_at = media_time_;
    if (longest_window_ > entry.longest_playlist) entry.longest_playlist = longest_window_;
}

// The oldest kept entry leaves every playlist; its file goes once its hold is over, when files go.
void RetentionWindow::drop_oldest() {
    if (out_of_window_ > 0) {
        --out_of_window_;
    } else {
        left_window(kept_.front());
    }
    Entry entry = std::move(kept_.front());
    kept_.pop_front();
    ++kept_sequence_;
    if (entry.after_discontinuity) ++kept_discontinuity_sequence_;
    kept_duration_ -= entry.duration;
    kept_bytes_ -= entry.bytes;
    // Out of the record: with an archive, held from now on for the window that listed it last;
    // without a window, for the record's short bound. A window that is all that is kept holds it
    // for the longest window, as set on leaving it.
    if (archive_) entry.left_at = media_time_;
    if (list_size_ == 0) entry.longest_playlist = short_hold();
    if (!removes_files_) return;
    std::string().swap(entry.lines);  // no playlist lists it again: its name and hold are kept
    std::string().swap(entry.key_tag);
    retired_.push_back(std::move(entry));
}

bool RetentionWindow::hold_over(const Entry& entry) const {
    return media_time_ - entry.left_at > entry.duration + entry.longest_playlist;
}

std::string RetentionWindow::text(int64_t media_sequence, int64_t discontinuity_sequence,
                                  size_t first, bool final) const {
    std::string text;
    char line[200];
    std::snprintf(
        line, sizeof line,
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:%" PRId64 "\n",
        target_duration_, media_sequence);
    text += line;
    if (discontinuity_sequence > 0) {
        std::snprintf(line, sizeof line, "#EXT-X-DISCONTINUITY-SEQUENCE:%" PRId64 "\n",
                      discontinuity_sequence);
        text += line;
    }
    // Each key before the first entry listed of it, the first entry's whatever came before it.
    const std::string* key_tag = nullptr;
    for (size_t i = first; i < kept_.size(); ++i) {
        const Entry& entry = kept_[i];
        if (key_tag == nullptr ? !entry.key_tag.empty() : entry.key_tag != *key_tag) {
            text += entry.key_tag.empty() ? kNoKeyTag : entry.key_tag;
        }
        key_tag = &entry.key_tag;
        text += entry.lines;
    }
    if (final) text += "#EXT-X-ENDLIST\n";
    return text;
}

std::string RetentionWindow::playlist(bool final) const {
    return text(media_sequence_, discontinuity_sequence_, out_of_window_, final);
}

std::string RetentionWindow::archive(bool final) const {
    return text(kept_sequence_, kept_discontinuity_sequence_, 0, final);
}

std::vector<std::string> RetentionWindow::take_removable() {
    std::vector<std::string> names;
    while (!retired_.empty() && hold_over(retired_.front())) {
        names.push_back(retired_.front().name);
        retired_.pop_front();
    }
    return names;
}

RetentionWindow::Removal RetentionWindow::take_oldest() {
    Removal removal;
    if (!removes_files_) return removal;
    if (retired_.empty()) {
        if (kept_.empty()) return removal;
        removal.listed = true;
        drop_oldest();
    } else {
        removal.in_hold = !hold_over(retired_.front());
    }
    removal.name = std::move(retired_.front().name);
    retired_.pop_front();
    return removal;
}

}  // namespace vxhls_segment
