// The video stream's output timeline: the host's timestamps moved by one offset, which changes at
// each discontinuity of the host's clock (a step back, a jump forward) so that the packet there
// follows the previous one by one frame; packets without timestamps are placed after the
// previous one. FFmpeg's generic muxing layer refuses a dts below the previous one, so this runs
// before av_write_frame.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

// Where the audio ran on to while the video stalled, in the video time base on the output
// timeline: the real time its count gives for the next video packet, and the start of the latest
// audio frame written, before which that packet may not go. AV_NOPTS_VALUE when the video did not
// stall.
struct AudioRunOn {
    int64_t real_time;
    int64_t latest_audio;
};

class OutputTimeline {
public:
    explicit OutputTimeline(AVRational time_base);

    // Moves the packet's pts and dts (as the host gave them) onto the output timeline. Gives true
    // when the packet starts a discontinuity, or, in a time base whose tick is longer than
    // VXHLS_TIMESTAMP_JUMP_SECONDS, moves on from the previous one: the video leapt further
    // than any real frame interval either way.
    // After a stall (`audio` set), the packet goes where the audio's count says real time is,
    // unless the host's timestamps agree with it, and never before the audio written.
    // Nothing changes until commit: a packet FFmpeg refuses leaves the timeline as it was.
    bool place(AVPacket* packet, const AudioRunOn& audio);
    // The packet placed last has been written: the next one follows it, with its offset.
    void commit(const AVPacket& packet);

    // The last step between two written packets in the time base; 0 until there were two.
    int64_t frame_interval() const { return frame_interval_; }

private:
    int64_t step_after(int64_t duration) const;
    // The output order a packet takes after a stall, from the order its timestamps give (where
    // those are usable) and the audio's.
    int64_t order_after_stall(int64_t order, bool usable, const AudioRunOn& audio) const;

    int64_t jump_bound_;         // VXHLS_TIMESTAMP_JUMP_SECONDS in the time base, at least one tick
    bool tick_beyond_bound_;     // one tick is longer than VXHLS_TIMESTAMP_JUMP_SECONDS
    int64_t range_limit_;        // largest magnitude a timestamp may have on the output timeline
    int64_t agreement_;          // half a second in the time base, at least one tick
    int64_t offset_ = 0;         // output minus host, in wrapping arithmetic
    int64_t placed_offset_ = 0;  // the offset of the packet placed last, until its commit
    bool started_ = false;
    int64_t previous_order_ = 0;  // dts of the packet written last, its pts when it had none
    int64_t previous_pts_ = 0;
    int64_t previous_duration_ = 0;
    int64_t frame_interval_ = 0;
    bool after_stall_ = false;  // the packet placed last came after a stall
};

}  // namespace vxhls
