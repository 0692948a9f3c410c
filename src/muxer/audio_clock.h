// The AAC stream's clock: frames are stamped by counting samples from an anchor on the video
// clock, and the count is held to the video clock. Each frame's difference to the video clock at
// its arrival goes into a window of the last second of frames; when the window's median strays
// from the difference held over the first second by more than the tolerance (or one frame is far
// off, as after a gap), the count is brought back: forward over silent frames when the audio is
// behind, by dropping frames when it is ahead. The median lets arrival jitter pass; nothing is
// allocated or sorted per frame. Where audio stays away while the video runs on, silent frames
// stand in for it, so that players find no hole.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

class AudioClock {
public:
    // sample_rate: the audio stream's, so that counts are in its time base 1/sample_rate.
    explicit AudioClock(int32_t sample_rate);

    // Stamps the next frame. anchor: where the first frame goes (the latest video pts in the
    // audio time base), AV_NOPTS_VALUE for 0; read until the first frame is stamped.
    // video_clock: the latest video dts (its pts without one) on the output timeline in the audio
    // time base, AV_NOPTS_VALUE when no video was written: unlike the latest pts it runs evenly
    // with B-frames. video_frame: the last video frame interval in the audio time base, 0 when
    // unknown. Gives false when the frame is to be dropped to bring the audio back in step; else
    // stores its pts.
    bool stamp(int64_t anchor, int64_t video_clock, int64_t video_frame, int64_t* pts);
    bool anchored() const { return next_pts_ != AV_NOPTS_VALUE; }
    // How many silent frames go right before the frame just stamped, ending at its pts: the
    // gap that a correction moved the audio over.
    int32_t silent_frames() const { return silent_frames_; }
    // The video clock moved on to video_clock (as for stamp) while the audio stayed away: once
    // the audio is behind it by more than half a second, what it lacks is filled with silence up
    // to the video clock, so that players find no hole. Gives the number of silent frames to
    // write, which end at next_pts(); 0 until a second of audio has come, and while it keeps up.
    int32_t fill_to(int64_t video_clock);
    int64_t next_pts() const { return next_pts_; }
    // The first video packet was written at video_pts (in the audio time base): where audio
    // that does not start with the video starts all the same, in silence.
    void video_started(int64_t video_pts) { video_start_ = video_pts; }
    // A video packet was written: the video clock moved on.
    void video_written() {
        frames_since_video_ = 0;
        if (video_since_audio_ < INT32_MAX) ++video_since_audio_;
    }
    // Whether fill_to may find anything to fill: not while audio comes between video packets.
    bool may_fill() const { return video_since_audio_ > 1 || next_pts_ == AV_NOPTS_VALUE; }
    // The video timeline had a discontinuity: the next frame is compared at once.
    void video_discontinuity() { compare_at_once_ = true; }

private:
    // Moves the count forward by `samples` (not negative).
    void advance(int64_t samples);
    void remember(int64_t difference);
    // The difference the audio held over its first full second: what it is held to. The anchor
    // (a pts) and the clock (a dts) differ by the B-frame delay, and bursts of audio against the
    // video shift the median by a steady amount: neither is drift.
    void set_baseline(int64_t baseline);
    bool smoothed_beyond_tolerance() const;
    // The median of the window: sorted only when a correction needs its value.
    int64_t median();
    void correct(int64_t difference);

    static constexpr int32_t kWindowCapacity = 128;

    int64_t next_pts_;     // AV_NOPTS_VALUE until the anchor
    int64_t tolerance_;    // VXHLS_AUDIO_SYNC_TOLERANCE_MS in samples
    int64_t far_off_;      // half a second in samples: no arrival jitter reaches it
    int32_t window_size_;  // frames in one second
    int32_t frames_since_video_ = 0;
    int32_t video_since_audio_ = 0;  // video packets written since the last audio frame
    int64_t frames_seen_ = 0;        // since the anchor
    int32_t frames_to_drop_ = 0;
    int32_t silent_frames_ = 0;
    int32_t max_silent_frames_;  // at most this many silent frames at once
    bool compare_at_once_ = false;
    bool filling_ = false;  // silence fills a gap, since the last frame that came
    bool waiting_ = false;  // silence stands in for audio that has not come yet
    int64_t video_start_ = AV_NOPTS_VALUE;
    int64_t start_wait_;  // kStartWaitSeconds in samples
    // The last window_size_ differences in arrival order, and how many lie beyond the tolerance
    // either way.
    int64_t ring_[kWindowCapacity];
    int32_t ring_next_ = 0;
    int32_t count_ = 0;
    int32_t above_ = 0;  // values above high_
    int32_t below_ = 0;  // values below low_
    bool baseline_known_ = false;
    int64_t baseline_ = 0;
    int64_t high_ = 0;  // baseline_ plus and minus the tolerance
    int64_t low_ = 0;
    int64_t scratch_[kWindowCapacity];
};

}  // namespace vxhls
