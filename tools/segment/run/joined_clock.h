// The video clock of one muxer across the sessions of a source that --reconnect opened again. A
// source opened anew starts its clock anywhere: at 0 again, a little ahead of where it broke off,
// or hours away, and perhaps in another time base. The first session's timestamps pass as the
// source gave them; each later session is moved by one offset, in the muxer's time base, so that
// its first packet follows the last one written by one frame. The library so sees one steady clock
// with neither a hole nor a step back, and players one presentation that never broke off. A new
// muxer (the stream's layout changed) goes on from there too. A --continue run's first session is
// moved likewise, to start where the earlier presentation ended: behind the discontinuity that
// marks the join, time goes on for players and demuxers that do not look at the tag.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

#include "segment/input/host_packet.h"
#include "segment/output/presentation_end.h"

namespace vxhls_segment {

class JoinedClock {
public:
    // `muxer_time_base`: the video time base of the muxer, the first session's.
    explicit JoinedClock(AVRational muxer_time_base);

    // The packets from now on come from the source opened again, in its `time_base`.
    void next_session(AVRational time_base);
    // As next_session, for a new muxer whose video time base is `time_base`: its timeline goes on
    // from where the last one ended, so the run's media time counts on.
    void next_muxer(AVRational time_base);

    // Before the first packet: the timeline goes on from an earlier presentation that ended at
    // `end`. The first packet is shown at that end (or, to be decoded after the earlier last
    // video, a little later), whatever its own clock says. An end not known changes nothing.
    void follow_on_from(const PresentationEnd& end);

    // Moves a video packet's timestamps and duration onto the muxer's timeline; audio passes.
    void place(HostPacket* packet);

private:
    AVRational muxer_time_base_;
    AVRational session_time_base_;
    bool joining_ = false;  // the session's first video packet sets the offset
    int64_t offset_ = 0;
    int64_t last_dts_ = AV_NOPTS_VALUE;
    int64_t top_pts_ = AV_NOPTS_VALUE;    // the latest presentation time written
    int64_t first_pts_ = AV_NOPTS_VALUE;  // where the joining packet is shown, when set by an end
    int64_t last_interval_ = 0;
    int64_t longest_interval_;  // a second: longer steps are jumps, no frame interval
};

}  // namespace vxhls_segment
