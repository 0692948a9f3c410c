// The AAC stream's clock: frames are stamped by counting samples from an anchor on the video
// clock, and the count is held to the video clock. Each frame's difference to the video clock at
// its arrival goes into a window of the last second of frames; when the window's median strays
// from the difference held over the first second by more than the tolerance (or one frame is far
// off, as after a gap), the count is brought back: forward over silent frames when the audio is
// behind, by dropping frames when it is ahead. The median lets arrival jitter pass; nothing is
// allocated or sorted per frame. Where audio stays away while the video runs on, silent frames
// stand in for it, so that players find no hole.
//
// While the video stalls (no video packet for more audio than a video frame and a second),
// the audio runs free on its count: nothing is compared or dropped, for up to
// VXHLS_VIDEO_STALL_AUDIO_SECONDS; the returning video is placed by the audio (output_timeline.h).
//
// The clock is in one of six states. A frame that comes ends every gap; a second of frames held
// fixes the baseline; silence starts where fill_to finds the audio missing:
//
//   state           frame stamped   baseline fixed   fill_to finds audio missing
//   kBeforeAudio    kLearning       -                kStandingIn (video half a second on)
//   kStandingIn     kLearning       -                kStandingIn (for at most 10 s)
//   kLearning       kLearning       kHeld            kLearningGap (after a second of frames)
//   kLearningGap    kLearning       -                kLearningGap
//   kHeld           kHeld           -                kHeldGap
//   kHeldGap        kHeld           -                kHeldGap
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

// The video clock as the audio sees it, in the audio time base.
struct VideoClock {
    // The latest video dts (its pts without one) on the output timeline, AV_NOPTS_VALUE when no
    // video was written: unlike the latest pts it runs evenly with B-frames.
    int64_t decode_time;
    int64_t frame_interval;  // the last video frame interval, 0 when unknown
    // Discontinuities of the video timeline so far: the first frame of a new epoch is compared
    // with the video at once.
    uint32_t epoch;
};

class AudioClock {
public:
    // sample_rate: the audio stream's, so that counts are in its time base 1/sample_rate.
    explicit AudioClock(int32_t sample_rate);

    // Stamps the next frame. anchor: where the first frame goes, AV_NOPTS_VALUE for 0; read only
    // in kBeforeAudio. Gives false when the frame is to be dropped to bring the audio back in
    // step; else stores its pts.
    bool stamp(int64_t anchor, const VideoClock& video, int64_t* pts);
    bool anchored() const { return state_ != State::kBeforeAudio; }
    // The frame stamped last came while the video stalls: the audio runs free until the next
    // video packet.
    bool video_stalled() const { return video_stalled_; }
    // The difference to the video clock the audio is held to (0 before it is fixed).
    int64_t baseline() const { return baseline_; }
    // How many silent frames go right before the frame just stamped, ending at its pts: the
    // gap that a correction moved the audio over.
    int32_t silent_frames() const { return silent_frames_; }
    // The video clock moved on to decode_time (as VideoClock's) while the audio stayed away: once
    // the audio is behind it by more than half a second, what it lacks is filled with silence up
    // to the video clock, so that players find no hole. Gives the number of silent frames to
    // write, which end at next_pts(); 0 until a second of audio has come, and while it keeps up.
    int32_t fill_to(int64_t decode_time);
    int64_t next_pts() const { return next_pts_; }
    // The first video packet was written at video_pts (in the audio time base): where audio
    // that does not start with the video starts all the same, in silence.
    void video_started(int64_t video_pts) { video_start_ = video_pts; }
    // A video packet was written: the video clock moved on.
    void video_written() {
        frames_since_video_ = 0;
        video_stalled_ = false;
        if (video_packets_since_frame_ < INT32_MAX) ++video_packets_since_frame_;
    }
    // Whether fill_to may find anything to fill: not while audio comes between video packets.
    bool may_fill() const {
        return video_packets_since_frame_ > 1 || state_ == State::kBeforeAudio;
    }

private:
    enum class State { kBeforeAudio, kStandingIn, kLearning, kLearningGap, kHeld, kHeldGap };

    bool filling() const {
        return state_ == State::kStandingIn || state_ == State::kLearningGap ||
               state_ == State::kHeldGap;
    }
    // Moves the count forward by `samples` (not negative).
    void advance(int64_t samples);
    void remember(int64_t difference);
    // The difference the audio held over its first full second: what it is held to. The anchor
    // and the clock (a dts) may differ by a steady amount, and so may bursts of audio against
    // the video shift the median: neither is drift.
    void set_baseline(int64_t baseline);
    bool smoothed_beyond_tolerance() const;
    // The median of the window: sorted only when a correction needs its value.
    int64_t median();
    void correct(int64_t difference, bool after_discontinuity);
    void forget_window();

    static constexpr int32_t kWindowCapacity = 128;

    State state_ = State::kBeforeAudio;
    int64_t next_pts_;     // AV_NOPTS_VALUE until the anchor (or the silence standing in)
    int64_t tolerance_;    // VXHLS_AUDIO_SYNC_TOLERANCE_MS in samples
    int64_t far_off_;      // half a second in samples: no arrival jitter reaches it
    int32_t window_size_;  // frames in one second
    int32_t frames_since_video_ = 0;         // frames stamped since the last video packet
    int32_t video_packets_since_frame_ = 0;  // video packets written since the last frame
    int64_t frames_compared_ = 0;            // frames compared with the video since the anchor
    uint32_t compared_epoch_ = 0;            // the video epoch of the last frame compared
    int32_t frames_to_drop_ = 0;
    int32_t silent_frames_ = 0;
    int32_t max_silent_frames_;  // at most this many silent frames at once
    int64_t stall_after_;        // kStallSeconds in samples
    int64_t stall_limit_;        // VXHLS_VIDEO_STALL_AUDIO_SECONDS in samples
    bool video_stalled_ = false;
    int64_t video_start_ = AV_NOPTS_VALUE;
    int64_t start_wait_;  // kStartWaitSeconds in samples
    // The last window_size_ differences in arrival order, and how many of them lie beyond the
    // tolerance around the baseline either way.
    int64_t differences_[kWindowCapacity];
    int32_t next_slot_ = 0;
    int32_t differences_held_ = 0;
    int32_t above_tolerance_ = 0;  // differences above tolerance_high_
    int32_t below_tolerance_ = 0;  // differences below tolerance_low_
    int64_t baseline_ = 0;         // 0 until fixed
    int64_t tolerance_high_ = 0;   // baseline_ plus and minus the tolerance
    int64_t tolerance_low_ = 0;
    int64_t scratch_[kWindowCapacity];
};

}  // namespace vxhls
