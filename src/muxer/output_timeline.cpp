#include "muxer/output_timeline.h"

#include <algorithm>

#include "vxhls.h"
#include "wrapping_arithmetic.h"

namespace vxhls {

namespace {

// About 1.6 million years: a timestamp this far out in any time base still fits 64 bits once
// rescaled to the 90 kHz of MPEG-TS or to an audio sample rate.
constexpr double kRangeSeconds = 4611686018427387904.0 / 90000.0;
// A bound on magnitudes that keeps differences of two in-range timestamps within 64 bits.
constexpr int64_t kRangeTicks = int64_t{1} << 62;

int64_t ticks_of(double seconds, AVRational time_base) {
    if (time_base.num <= 0 || time_base.den <= 0) return kRangeTicks;
    const double ticks = seconds * time_base.den / time_base.num;
    return ticks >= static_cast<double>(kRangeTicks) ? kRangeTicks : static_cast<int64_t>(ticks);
}

}  // namespace

// A time base whose tick is longer than the bound still has a bound of one tick: frames cannot lie
// closer, so a step of one tick is no discontinuity, and every step the timeline makes up is one.
OutputTimeline::OutputTimeline(AVRational time_base)
    : jump_bound_(ticks_of(VXHLS_TIMESTAMP_JUMP_SECONDS, time_base)),
      range_limit_(ticks_of(kRangeSeconds, time_base)),
      agreement_(std::max<int64_t>(ticks_of(0.5, time_base), 1)) {
    tick_beyond_bound_ = jump_bound_ == 0;
    if (tick_beyond_bound_) jump_bound_ = 1;
}

int64_t OutputTimeline::step_after(int64_t duration) const {
    // No real frame interval exceeds the jump bound: a longer duration (one in the wrong unit)
    // or interval is taken as the bound, so a made-up step never opens a gap of hours.
    if (duration > 0) return std::min(duration, jump_bound_);
    return frame_interval_ > 0 ? std::min(frame_interval_, jump_bound_) : 1;
}

int64_t OutputTimeline::order_after_stall(int64_t order, bool usable,
                                          const AudioRunOn& audio) const {
    // The host's clock agrees with what the audio covered: the stall was real time, as the host
    // says. Otherwise its clock stepped meanwhile, and the audio's count tells real time.
    const int64_t from_audio = wrapping_subtract(order, audio.real_time);
    int64_t at =
        usable && from_audio <= agreement_ && from_audio >= -agreement_ ? order : audio.real_time;
    // The PCR ran on with the audio: video before it would step the PCR back.
    if (wrapping_subtract(at, audio.latest_audio) < 0) at = audio.latest_audio;
    return at;
}

bool OutputTimeline::place(AVPacket* packet, const AudioRunOn& audio) {
    placed_offset_ = offset_;
    const bool has_pts = packet->pts != AV_NOPTS_VALUE;
    const bool has_dts = packet->dts != AV_NOPTS_VALUE;
    // No real frame lasts longer than the jump bound: neither does a packet (a segment's end is
    // measured to its last frame's).
    if (packet->duration > jump_bound_) packet->duration = jump_bound_;
    const bool after_stall = started_ && audio.real_time != AV_NOPTS_VALUE;
    after_stall_ = after_stall;
    if (!has_pts && !has_dts) {
        int64_t at = started_ ? wrapping_add(previous_pts_, step_after(previous_duration_)) : 0;
        if (after_stall) at = order_after_stall(at, false, audio);
        packet->pts = at;
        packet->dts = at;
        return false;
    }
    if (!has_pts) packet->pts = packet->dts;
    const int64_t host_order = has_dts ? packet->dts : packet->pts;
    const int64_t order = wrapping_add(host_order, placed_offset_);
    const bool in_range = order <= range_limit_ && order >= -range_limit_;
    bool discontinuity = !in_range;
    bool leap = false;  // a step longer than any real frame interval, kept as it is
    if (started_ && !discontinuity) {
        // Wrapping: a packet placed without timestamps may have left the range.
        const int64_t step = wrapping_subtract(order, previous_order_);
        discontinuity = step > jump_bound_ || (has_dts ? step < 0 : step < -jump_bound_);
        leap = tick_beyond_bound_ && step != 0;
    }
    if (after_stall) {
        const int64_t target = order_after_stall(order, in_range, audio);
        discontinuity = target != order;
        leap = false;
        if (discontinuity) placed_offset_ = wrapping_subtract(target, host_order);
    } else if (discontinuity) {
        const int64_t target =
            started_ ? wrapping_add(previous_order_, step_after(packet->duration)) : 0;
        placed_offset_ = wrapping_subtract(target, host_order);
    }
    packet->pts = wrapping_add(packet->pts, placed_offset_);
    if (has_dts) packet->dts = wrapping_add(packet->dts, placed_offset_);
    return (discontinuity || leap) && started_;
}

void OutputTimeline::commit(const AVPacket& packet) {
    const int64_t order = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    // A stall is no frame interval.
    if (started_ && !after_stall_) {
        const int64_t step = wrapping_subtract(order, previous_order_);
        if (step > 0) frame_interval_ = step;
    }
    started_ = true;
    offset_ = placed_offset_;
    previous_order_ = order;
    previous_pts_ = packet.pts;
    previous_duration_ = packet.duration > 0 ? packet.duration : 0;
}

}  // namespace vxhls
