/*
 * Queues segments as they are listed and reports them once a playlist is written. segment_listed
 * copies each listing into pending_; playlist_written passes that queue in order through announce
 * to the event log and, when a program is set, to the hook runner, then logs the playlist itself.
 * Text for new_muxer_because must come before the segment that follows the new muxer is listed.
 */
#include "segment/run/segment_announcer.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace vxhls_segment {

SegmentAnnouncer::SegmentAnnouncer(const EventOptions& options, const std::string& camera,
                                   PresentationOutput& output, EventLog& events, HookRunner& hooks)
    : options_(options), camera_(camera), output_(output), events_(events), hooks_(hooks) {}

// These run inside the library's callbacks, through which nothing may throw.
void SegmentAnnouncer::segment_listed(const SegmentListing& segment) try {
    std::string detail;
    // The text goes to the first segment listed after a new muxer and is moved out; a segment with
    // another cause leaves it waiting.
    if (segment.after == DiscontinuityCause::kNewMuxer) detail = std::move(muxer_change_);
    // The byte count is taken now, since last_segment_bytes speaks of one segment and several may
    // be pending when the playlist comes.
    pending_.push_back(Pending{segment.name, segment.sequence, segment.duration, segment.date_time,
                               segment.after, std::move(detail),
                               output_.counts().last_segment_bytes});
} catch (const std::exception&) {
}

void SegmentAnnouncer::playlist_written(const PlaylistListing& playlist) try {
    for (const Pending& segment : pending_) announce(segment);
    pending_.clear();
    events_.playlist(playlist, output_.path_of(playlist.name));
} catch (const std::exception&) {
    // After a throw partway the rest are dropped too, or the next playlist would announce the
    // first ones a second time.
    pending_.clear();
}

void SegmentAnnouncer::segment_removed(const std::string& name) try {
    events_.removed(name, output_.path_of(name));
} catch (const std::exception&) {
}

void SegmentAnnouncer::announce(const Pending& segment) {
    const std::string path = output_.path_of(segment.name);
    const SegmentListing listing{segment.name, segment.sequence, segment.duration,
                                 segment.date_time, segment.after};
    if (segment.after != DiscontinuityCause::kNone) events_.discontinuity(listing, segment.detail);
    events_.segment({listing, segment.bytes, path});
    if (!options_.on_segment.empty()) hooks_.submit(hook_run(segment, path));
}

// PROGRAM PATH NAME SEQUENCE DURATION BYTES [DATE-TIME], and the same in the environment.
HookRun SegmentAnnouncer::hook_run(const Pending& segment, const std::string& path) const {
    char duration[64];
    std::snprintf(duration, sizeof duration, "%f", segment.duration);  // as #EXTINF has it
    const std::string sequence = std::to_string(segment.sequence);
    const std::string bytes = std::to_string(segment.bytes);
    HookRun run;
    run.label = segment.name;
    run.argv = {options_.on_segment, path, segment.name, sequence, duration, bytes};
    run.environment = {
        "VXHLS_SEGMENT_PATH=" + path,
        "VXHLS_SEGMENT_NAME=" + segment.name,
        "VXHLS_SEGMENT_SEQUENCE=" + sequence,
        "VXHLS_SEGMENT_DURATION=" + std::string(duration),
        "VXHLS_SEGMENT_BYTES=" + bytes,
        std::string("VXHLS_SEGMENT_DISCONTINUITY=") +
            (segment.after != DiscontinuityCause::kNone ? "1" : "0"),
        "VXHLS_PLAYLIST=" + output_.playlist_path(),
        "VXHLS_CAMERA=" + camera_,
    };
    // Appended last, so the arguments before it keep their places; without a date-time the
    // argument and the variable are absent, not empty.
    if (!segment.date_time.empty()) {
        run.argv.push_back(segment.date_time);
        run.environment.push_back("VXHLS_PROGRAM_DATE_TIME=" + segment.date_time);
    }
    return run;
}

}  // namespace vxhls_segment
