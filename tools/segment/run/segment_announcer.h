// Word of each listed segment (--events, --on-segment): what the host's playlist lists is held
// until the playlist that lists it is written, then told to the events file (with the
// discontinuity before it, if any) and handed to the --on-segment program, with the segment's
// bytes and path; the playlists written and the files removed go to the events file as they come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "segment/common/hook_runner.h"
#include "segment/common/options.h"
#include "segment/output/presentation_events.h"
#include "segment/output/presentation_output.h"
#include "segment/run/event_log.h"

namespace vxhls_segment {

class SegmentAnnouncer : public PresentationEvents {
public:
    // `hooks` runs `options.on_segment` (none when it is empty); `camera` is the metrics' label.
    SegmentAnnouncer(const EventOptions& options, const std::string& camera,
                     PresentationOutput& output, EventLog& events, HookRunner& hooks);

    // The next discontinuity for a new muxer is because of `change` (the layouts, as said).
    void new_muxer_because(const std::string& change) { muxer_change_ = change; }

    void segment_listed(const SegmentListing& segment) override;
    void playlist_written(const PlaylistListing& playlist) override;
    void segment_removed(const std::string& name) override;

private:
    // A listed segment waiting for its playlist.
    struct Pending {
        std::string name;
        int64_t sequence;
        double duration;
        std::string date_time;
        DiscontinuityCause after;
        std::string detail;  // of the discontinuity
        uint64_t bytes;
    };

    void announce(const Pending& segment);
    HookRun hook_run(const Pending& segment, const std::string& path) const;

    const EventOptions& options_;
    std::string camera_;
    PresentationOutput& output_;
    EventLog& events_;
    HookRunner& hooks_;
    std::vector<Pending> pending_;
    std::string muxer_change_;
};

}  // namespace vxhls_segment
