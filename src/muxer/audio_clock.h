// The AAC stream's clock: frames are stamped by counting samples from an anchor on the video
// clock, and the count is held to the video clock. Each frame's difference to the video clock at
// its arrival goes into a window of the last second of frames; when the window's median passes
// the tolerance (or one frame is far off, as after a gap), the count is brought back: forward
// when the audio is behind, by dropping frames when it is ahead. The median lets arrival jitter
// pass; nothing is allocated or sorted per frame.
#pragma once

#include <cstdint>

namespace vxhls {

class AudioClock {
public:
    // sample_rate: the audio stream's, so that counts are in its time base 1/sample_rate.
    explicit AudioClock(int32_t sample_rate);

    // Stamps the next frame. video_pts: the latest video pts on the output timeline in the audio
    // time base, AV_NOPTS_VALUE when no video was written; video_frame: the last video frame
    // interval in the audio time base, 0 when unknown. Gives false when the frame is to be
    // dropped to bring the audio back in step; else stores its pts.
    bool stamp(int64_t video_pts, int64_t video_frame, int64_t* pts);
    // A video packet was written: the video clock moved on.
    void video_written() { frames_since_video_ = 0; }
    // The video timeline had a discontinuity: the next frame is compared at once.
    void video_discontinuity() { compare_at_once_ = true; }

private:
    void remember(int64_t difference);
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
    int64_t frames_seen_ = 0;  // since the anchor
    int32_t frames_to_drop_ = 0;
    bool compare_at_once_ = false;
    // The last window_size_ differences in arrival order, and how many lie beyond the tolerance
    // either way.
    int64_t ring_[kWindowCapacity];
    int32_t ring_next_ = 0;
    int32_t count_ = 0;
    int32_t above_ = 0;
    int32_t below_ = 0;
    int64_t scratch_[kWindowCapacity];
};

}  // namespace vxhls
