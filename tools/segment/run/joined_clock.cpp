#include "segment/run/joined_clock.h"

#include <algorithm>

namespace vxhls_segment {
namespace {

int64_t rescaled(int64_t stamp, AVRational from, AVRational to) {
    return stamp == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(stamp, from, to);
}

}  // namespace

JoinedClock::JoinedClock(AVRational muxer_time_base)
    : muxer_time_base_(muxer_time_base),
      session_time_base_(muxer_time_base),
      longest_interval_(av_rescale_q(1, AVRational{1, 1}, muxer_time_base)) {}

void JoinedClock::next_session(AVRational time_base) {
    session_time_base_ = time_base;
    joining_ = last_dts_ != AV_NOPTS_VALUE;
}

void JoinedClock::next_muxer(AVRational time_base) {
    last_dts_ = rescaled(last_dts_, muxer_time_base_, time_base);
    top_pts_ = rescaled(top_pts_, muxer_time_base_, time_base);
    last_interval_ = av_rescale_q(last_interval_, muxer_time_base_, time_base);
    longest_interval_ = av_rescale_q(1, AVRational{1, 1}, time_base);
    muxer_time_base_ = time_base;
    next_session(time_base);
}

void JoinedClock::follow_on_from(const PresentationEnd& end) {
    if (!end.known()) return;
    // Rounded up, and a few 90 kHz ticks on: the library stamps the first audio frame with the
    // first video pts in its sample rate, then in MPEG-TS's 90 kHz, which can round it back by up
    // to two ticks; the new audio so starts after the earlier audio's end, not on it.
    constexpr int64_t kRoundingTicks = 3;
    const int64_t after_end =
        end.end + av_rescale_q_rnd(kRoundingTicks, {1, 90000}, end.time_base, AV_ROUND_UP);
    first_pts_ = av_rescale_q_rnd(after_end, end.time_base, muxer_time_base_, AV_ROUND_UP);
    last_dts_ =
        end.last_video_dts == AV_NOPTS_VALUE
            ? AV_NOPTS_VALUE
            : av_rescale_q_rnd(end.last_video_dts, end.time_base, muxer_time_base_, AV_ROUND_UP);
    joining_ = true;
}

void JoinedClock::place(HostPacket* packet) {
    if (!packet->video) return;
    if (av_cmp_q(session_time_base_, muxer_time_base_) != 0) {
        packet->pts = rescaled(packet->pts, session_time_base_, muxer_time_base_);
        packet->dts = rescaled(packet->dts, session_time_base_, muxer_time_base_);
        packet->duration =
            packet->duration > 0
                ? std::max<int64_t>(
                      1, av_rescale_q(packet->duration, session_time_base_, muxer_time_base_))
                : packet->duration;
    }
    // The reader gives every video packet a dts, and a pts from it where the source has none.
    if (packet->dts == AV_NOPTS_VALUE) return;
    const int64_t pts = packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (joining_) {
        const int64_t frame = packet->duration > 0 ? packet->duration
                              : last_interval_ > 0 ? last_interval_
                                                   : 1;
        // Decoded after the last packet, and shown after everything shown so far.
        const int64_t shown_at = first_pts_ != AV_NOPTS_VALUE ? first_pts_ : top_pts_ + frame;
        offset_ = shown_at - pts;
        if (last_dts_ != AV_NOPTS_VALUE) {
            offset_ = std::max(offset_, last_dts_ + frame - packet->dts);
        }
        first_pts_ = AV_NOPTS_VALUE;
        joining_ = false;
    } else if (last_dts_ != AV_NOPTS_VALUE) {
        // A frame interval, not a jump of the source's clock.
        const int64_t step = packet->dts + offset_ - last_dts_;
        if (step > 0 && step <= longest_interval_) last_interval_ = step;
    }
    packet->dts += offset_;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset_;
    last_dts_ = packet->dts;
    top_pts_ = top_pts_ == AV_NOPTS_VALUE ? pts + offset_ : std::max(top_pts_, pts + offset_);
}

}  // namespace vxhls_segment
