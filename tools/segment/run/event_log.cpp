/*
 * Writes a run's events as JSON, one object per line, to a file or standard output. open() chooses
 * the stream; with an empty target it stays null and each event method returns before building
 * anything. Otherwise a method starts from event_object(), adds its own fields and hands the
 * finished line to write(). A write that fails is reported on the console and does not stop the
 * run.
 */
#include "segment/run/event_log.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

extern "C" {
#include <libavutil/time.h>
}

#include "segment/output/program_date_time.h"

namespace vxhls_segment {
namespace {

// Keys in the order they are set, as the README tables them.
using Json = nlohmann::ordered_json;

// Of every line: the format's version (new fields may come within a version; one that changes
// or goes brings the next), the event, and the wall clock when it was written.
constexpr int kFormatVersion = 1;

// av_gettime() counts microseconds, so the division gives milliseconds: 1700000000123456 becomes
// 1700000000123.
Json event_object(const char* event) {
    Json object;
    object["version"] = kFormatVersion;
    object["event"] = event;
    object["time"] = program_date_time(av_gettime() / 1000);
    return object;
}

// Gives the `reason` of a discontinuity event; a cause without a case of its own comes out as
// "none".
const char* cause_text(DiscontinuityCause cause) {
    switch (cause) {
        case DiscontinuityCause::kContinueJoin: return "continue";
        case DiscontinuityCause::kNewMuxer: return "new-muxer";
        default: return "none";
    }
}

// One line: text that is not UTF-8 (a file name from elsewhere) is written with U+FFFD in its
// place, and every string is escaped as JSON wants it.
std::string line_of(const Json& object) {
    // An indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
    // the newline added here is the only one and a reader can split on it. The `false` leaves
    // non-ASCII text as UTF-8.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

}  // namespace

EventLog::EventLog(std::string target, Console& console)
    : target_(std::move(target)), console_(console) {}

EventLog::~EventLog() {
    // Standard output belongs to the whole process, so it is left open.
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

bool EventLog::open(std::string* error) {
    // No target is not an error: file_ stays null, which is what switches the events off.
    if (target_.empty()) return true;
    if (target_ == "-") {
        file_ = stdout;
        return true;
    }
    // Appending, and kept from the programs --on-segment runs.
    file_ = std::fopen(target_.c_str(), "ae");
    if (file_ == nullptr) {
        *error = "cannot open the events file " + target_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void EventLog::write(const std::string& line) {
    if (file_ == nullptr) return;
    // Flushed line by line, so a reader following the output gets each event as it happens and a
    // full disk shows up here, not at some later line. After a short fwrite() the flush is
    // skipped.
    const bool written =
        std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
    // One warning for each run of failures: fail, fail, success, fail warns twice, since the
    // success clears the flag.
    if (!written && !failing_) {
        failing_ = true;
        console_.warning("cannot write the events to " +
                         (target_ == "-" ? "standard output" : target_) + ": " +
                         std::strerror(errno) + "; the run goes on");
    }
    if (written) failing_ = false;
}

void EventLog::segment(const SegmentFacts& segment) {
    if (file_ == nullptr) return;
    Json object = event_object("segment");
    object["name"] = segment.listing.name;
    object["sequence"] = segment.listing.sequence;
    object["duration"] = segment.listing.duration;
    // A segment without a date has no such key at all, rather than an empty string.
    if (!segment.listing.date_time.empty()) {
        object["program_date_time"] = segment.listing.date_time;
    }
    object["bytes"] = segment.bytes;
    object["path"] = segment.path;
    // Only whether there was one; the cause is told by discontinuity() in an event of its own.
    object["discontinuity"] = segment.listing.after != DiscontinuityCause::kNone;
    write(line_of(object));
}

void EventLog::discontinuity(const SegmentListing& segment, const std::string& detail) {
    if (file_ == nullptr) return;
    Json object = event_object("discontinuity");
    object["before"] = segment.name;
    object["sequence"] = segment.sequence;
    object["reason"] = cause_text(segment.after);
    // `detail` is optional, and an empty one leaves the key out.
    if (!detail.empty()) object["detail"] = detail;
    write(line_of(object));
}

void EventLog::removed(const std::string& name, const std::string& path) {
    if (file_ == nullptr) return;
    Json object = event_object("removed");
    object["name"] = name;
    object["path"] = path;
    write(line_of(object));
}

void EventLog::playlist(const PlaylistListing& playlist, const std::string& path) {
    if (file_ == nullptr) return;
    Json object = event_object("playlist");
    object["name"] = playlist.name;
    object["path"] = path;
    object["media_sequence"] = playlist.media_sequence;
    object["segments"] = playlist.segments;
    object["final"] = playlist.final;
    write(line_of(object));
}

void EventLog::source_lost(const std::string& reason) {
    if (file_ == nullptr) return;
    Json object = event_object("lost");
    object["reason"] = reason;
    write(line_of(object));
}

void EventLog::source_back(double away_seconds, uint64_t reconnects) {
    if (file_ == nullptr) return;
    Json object = event_object("back");
    object["away_seconds"] = away_seconds;
    object["reconnects"] = reconnects;
    write(line_of(object));
}

void EventLog::run_ended(const RunTotals& totals) {
    if (file_ == nullptr) return;
    Json object = event_object("ended");
    object["exit_code"] = totals.exit_code;
    object["reason"] = totals.reason;
    object["segments"] = totals.segments;
    object["media_seconds"] = totals.media_seconds;
    object["bytes"] = totals.bytes;
    object["reconnects"] = totals.reconnects;
    object["away_seconds"] = totals.away_seconds;
    // Without hooks the four counters are absent, so a reader can tell that from hooks that ran 0
    // times.
    if (totals.hooks != nullptr) {
        object["on_segment_runs"] = totals.hooks->runs;
        object["on_segment_failed"] = totals.hooks->failed;
        object["on_segment_skipped"] = totals.hooks->skipped;
        object["on_segment_left_out"] = totals.hooks->left_out;
    }
    write(line_of(object));
}

}  // namespace vxhls_segment
