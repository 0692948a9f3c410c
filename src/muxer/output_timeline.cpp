#include "muxer/output_timeline.h"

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

OutputTimeline::OutputTimeline(AVRational time_base)
    : jump_bound_(ticks_of(VXHLS_TIMESTAMP_JUMP_SECONDS, time_base)),
      range_limit_(ticks_of(kRangeSeconds, time_base)) {}

int64_t OutputTimeline::step_after(int64_t duration) const {
    if (duration > 0) return duration;
    return frame_interval_ > 0 ? frame_interval_ : 1;
}

bool OutputTimeline::place(AVPacket* packet) {
    placed_offset_ = offset_;
    const bool has_pts = packet->pts != AV_NOPTS_VALUE;
    const bool has_dts = packet->dts != AV_NOPTS_VALUE;
    if (!has_pts && !has_dts) {
        const int64_t at =
            started_ ? wrapping_add(previous_pts_, step_after(previous_duration_)) : 0;
        packet->pts = at;
        packet->dts = at;
        return false;
    }
    if (!has_pts) packet->pts = packet->dts;
    const int64_t host_order = has_dts ? packet->dts : packet->pts;
    const int64_t order = wrapping_add(host_order, placed_offset_);
    bool discontinuity = order > range_limit_ || order < -range_limit_;
    if (started_ && !discontinuity) {
        // Wrapping: a packet placed without timestamps may have left the range.
        const int64_t step = wrapping_subtract(order, previous_order_);
        discontinuity = step > jump_bound_ || (has_dts ? step < 0 : step < -jump_bound_);
    }
    if (discontinuity) {
        const int64_t target =
            started_ ? wrapping_add(previous_order_, step_after(packet->duration)) : 0;
        placed_offset_ = wrapping_subtract(target, host_order);
    }
    packet->pts = wrapping_add(packet->pts, placed_offset_);
    if (has_dts) packet->dts = wrapping_add(packet->dts, placed_offset_);
    return discontinuity && started_;
}

void OutputTimeline::commit(const AVPacket& packet) {
    const int64_t order = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (started_) {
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
