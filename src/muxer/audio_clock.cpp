#include "muxer/audio_clock.h"

#include <algorithm>
#include <cstring>

#include "ffmpeg.h"
#include "vxhls.h"

namespace vxhls {

namespace {
// Samples per AAC frame, as the decoder configuration declares (frameLengthFlag 0).
constexpr int64_t kAacFrameSamples = 1024;

int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t wrapping_subtract(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
}  // namespace

AudioClock::AudioClock(int32_t sample_rate) : next_pts_(AV_NOPTS_VALUE) {
    const int64_t rate = sample_rate > 0 ? sample_rate : 1;
    tolerance_ = rate * VXHLS_AUDIO_SYNC_TOLERANCE_MS / 1000;
    far_off_ = rate / 2;
    const int64_t per_second = (rate + kAacFrameSamples - 1) / kAacFrameSamples;
    window_size_ = static_cast<int32_t>(std::min<int64_t>(per_second, kWindowCapacity));
}

bool AudioClock::stamp(int64_t video_pts, int64_t video_frame, int64_t* pts) {
    const bool has_video = video_pts != AV_NOPTS_VALUE;
    if (next_pts_ == AV_NOPTS_VALUE) next_pts_ = has_video ? video_pts : 0;
    const int32_t since_video = frames_since_video_;
    if (frames_since_video_ < INT32_MAX) ++frames_since_video_;
    if (frames_to_drop_ > 0) {
        --frames_to_drop_;
        return false;
    }
    if (has_video) {
        // The video clock at this frame's arrival: the latest video pts, advanced by the audio
        // that came since (half a frame for this one) but never by more than a video frame.
        const int64_t advance =
            std::min<int64_t>(since_video * kAacFrameSamples + kAacFrameSamples / 2, video_frame);
        const int64_t clock = wrapping_add(video_pts, std::max<int64_t>(advance, 0));
        const int64_t difference = wrapping_subtract(next_pts_, clock);
        // A gap or a discontinuity is corrected back to the level the audio held before it.
        const int64_t change = wrapping_subtract(difference, count_ > 0 ? median() : 0);
        ++frames_seen_;
        remember(difference);
        if (compare_at_once_) {
            compare_at_once_ = false;
            if (change > tolerance_ || change < -tolerance_) correct(change);
        } else if (frames_seen_ >= window_size_) {
            if (change > far_off_ || change < -far_off_) {
                correct(change);
            } else if (count_ == window_size_) {
                const int64_t smoothed = median();
                if (smoothed > tolerance_ || smoothed < -tolerance_) correct(smoothed);
            }
        }
        if (frames_to_drop_ > 0) {
            --frames_to_drop_;
            return false;
        }
    }
    *pts = next_pts_;
    // A clock at the top of the 64-bit range stops there instead of overflowing.
    next_pts_ = next_pts_ > INT64_MAX - kAacFrameSamples ? INT64_MAX : next_pts_ + kAacFrameSamples;
    return true;
}

void AudioClock::remember(int64_t difference) {
    int64_t* const end = sorted_ + count_;
    if (count_ == window_size_) {
        // The oldest value leaves the sorted copy before the new one enters.
        const int64_t oldest = ring_[ring_next_];
        int64_t* const at = std::lower_bound(sorted_, end, oldest);
        std::memmove(at, at + 1, static_cast<size_t>(end - at - 1) * sizeof(int64_t));
        --count_;
    }
    ring_[ring_next_] = difference;
    ring_next_ = ring_next_ + 1 == window_size_ ? 0 : ring_next_ + 1;
    int64_t* const last = sorted_ + count_;
    int64_t* const at = std::upper_bound(sorted_, last, difference);
    std::memmove(at + 1, at, static_cast<size_t>(last - at) * sizeof(int64_t));
    *at = difference;
    ++count_;
}

int64_t AudioClock::median() const {
    return sorted_[count_ / 2];
}

void AudioClock::correct(int64_t difference) {
    if (difference < 0) {
        // Behind the video: the count moves forward, and players play the gap as silence.
        next_pts_ = next_pts_ > INT64_MAX + difference ? INT64_MAX : next_pts_ - difference;
    } else {
        // Ahead of it: frames are dropped until the video has caught up, to the nearest frame.
        const int64_t frames = difference / kAacFrameSamples +
                               (difference % kAacFrameSamples >= kAacFrameSamples / 2 ? 1 : 0);
        frames_to_drop_ = static_cast<int32_t>(std::clamp<int64_t>(frames, 1, INT32_MAX));
    }
    // What the window holds was measured against the count before the correction.
    count_ = 0;
    ring_next_ = 0;
}

}  // namespace vxhls
