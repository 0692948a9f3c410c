// The video stream's output timeline: the host's timestamps moved by one offset, which changes at
// each discontinuity of the host's clock (a step back, a jump forward) so that the packet there
// follows the previous one by one frame; packets without timestamps are placed after the
// previous one. FFmpeg's generic muxing layer refuses a dts below the previous one, so this runs
// before av_write_frame.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

class OutputTimeline {
public:
    explicit OutputTimeline(AVRational time_base);

    // Moves the packet's pts and dts (as the host gave them) onto the output timeline. Gives true
    // when the packet starts a discontinuity. Nothing changes until commit: a packet FFmpeg
    // refuses leaves the timeline as it was.
    bool place(AVPacket* packet);
    // The packet placed last has been written: the next one follows it, with its offset.
    void commit(const AVPacket& packet);

    // The last step between two written packets in the time base; 0 until there were two.
    int64_t frame_interval() const { return frame_interval_; }

private:
    int64_t step_after(int64_t duration) const;

    int64_t jump_bound_;         // VXHLS_TIMESTAMP_JUMP_SECONDS in the time base
    int64_t range_limit_;        // largest magnitude a timestamp may have on the output timeline
    int64_t offset_ = 0;         // output minus host, in wrapping arithmetic
    int64_t placed_offset_ = 0;  // the offset of the packet placed last, until its commit
    bool started_ = false;
    int64_t previous_order_ = 0;  // dts of the packet written last, its pts when it had none
    int64_t previous_pts_ = 0;
    int64_t previous_duration_ = 0;
    int64_t frame_interval_ = 0;
};

}  // namespace vxhls
