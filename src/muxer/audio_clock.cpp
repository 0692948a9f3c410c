#include "muxer/audio_clock.h"

#include <algorithm>

#include "ffmpeg.h"
#include "streams/aac_decoder_config.h"
#include "vxhls.h"
#include "wrapping_arithmetic.h"

namespace vxhls {

namespace {
// The most silence written at once, into one packet's call: a gap is filled as the video moves
// on, so no real feed needs more, and a clock that leaps costs no more than this.
constexpr int64_t kMaxSilenceSeconds = 2;
// How long silence stands in for audio that has not started yet.
constexpr int64_t kStartWaitSeconds = 10;
// Audio this long past a video frame without the next one: the video stalls. Audio that comes in
// bursts (up to 600 ms at once) does not reach it.
constexpr int64_t kStallSeconds = 1;

// Whole frames in a non-negative number of samples, to the nearest.
int64_t nearest_frames(int64_t samples) {
    return samples / kAacFrameSamples +
           (samples % kAacFrameSamples >= kAacFrameSamples / 2 ? 1 : 0);
}
}  // namespace

AudioClock::AudioClock(int32_t sample_rate) : next_pts_(AV_NOPTS_VALUE) {
    const int64_t rate = sample_rate > 0 ? sample_rate : 1;
    tolerance_ = rate * VXHLS_AUDIO_SYNC_TOLERANCE_MS / 1000;
    far_off_ = rate / 2;
    start_wait_ = rate * kStartWaitSeconds;
    stall_after_ = rate * kStallSeconds;
    stall_limit_ = rate * VXHLS_VIDEO_STALL_AUDIO_SECONDS;
    max_silent_frames_ = static_cast<int32_t>(
        std::min<int64_t>(rate * kMaxSilenceSeconds / kAacFrameSamples, INT32_MAX));
    const int64_t per_second = (rate + kAacFrameSamples - 1) / kAacFrameSamples;
    window_size_ = static_cast<int32_t>(std::min<int64_t>(per_second, kWindowCapacity));
}

bool AudioClock::stamp(int64_t anchor, const VideoClock& video, int64_t* pts) {
    if (state_ == State::kBeforeAudio) next_pts_ = anchor != AV_NOPTS_VALUE ? anchor : 0;
    // A frame that comes ends every gap.
    state_ = state_ == State::kHeld || state_ == State::kHeldGap ? State::kHeld : State::kLearning;
    const bool has_video = video.decode_time != AV_NOPTS_VALUE;
    const int32_t since_video = frames_since_video_;
    video_packets_since_frame_ = 0;
    if (frames_since_video_ < INT32_MAX) ++frames_since_video_;
    silent_frames_ = 0;
    if (frames_to_drop_ > 0) {
        --frames_to_drop_;
        return false;
    }
    // The audio that came since the last video packet, half a frame for this one. Beyond a video
    // frame and the tolerance the video is late, and audio that looks ahead of it is not
    // dropped. A second past the frame the video stalls: the audio runs free, up to the stall's
    // limit, and what the window held while the video was late says nothing of the audio.
    const int64_t covered = int64_t{since_video} * kAacFrameSamples + kAacFrameSamples / 2;
    const int64_t overdue =
        has_video && video.frame_interval > 0 ? covered - video.frame_interval : 0;
    if (overdue > stall_limit_) return false;
    if (overdue > stall_after_ && !video_stalled_) {
        video_stalled_ = true;
        forget_window();
    }
    const bool video_late = overdue > tolerance_;
    if (has_video && !video_stalled_) {
        // The video clock at this frame's arrival: the latest video dts, advanced by the audio
        // that came since but never by more than a video frame.
        const int64_t advance = std::min<int64_t>(covered, video.frame_interval);
        const int64_t clock = wrapping_add(video.decode_time, std::max<int64_t>(advance, 0));
        const int64_t difference = wrapping_subtract(next_pts_, clock);
        ++frames_compared_;
        const int64_t from_baseline = wrapping_subtract(difference, baseline_);
        const bool far_off = frames_compared_ >= window_size_ &&
                             (from_baseline > far_off_ || from_baseline < -far_off_);
        const bool new_epoch = video.epoch != compared_epoch_;
        compared_epoch_ = video.epoch;
        if (new_epoch || far_off) {
            // A gap or a discontinuity: corrected at once, back to the level the audio held
            // before it, the median of the window.
            const int64_t change =
                wrapping_subtract(difference, differences_held_ > 0 ? median() : baseline_);
            remember(difference);
            if ((change > tolerance_ && !video_late) || change < -tolerance_) {
                correct(change, new_epoch);
            }
        } else {
            remember(difference);
            if (differences_held_ == window_size_ && state_ == State::kLearning) {
                set_baseline(median());
            } else if (smoothed_beyond_tolerance()) {
                const int64_t change = wrapping_subtract(median(), baseline_);
                if (change < 0 || !video_late) correct(change, false);
            }
        }
        if (frames_to_drop_ > 0) {
            --frames_to_drop_;
            return false;
        }
    }
    *pts = next_pts_;
    advance(kAacFrameSamples);
    return true;
}

int32_t AudioClock::fill_to(int64_t decode_time) {
    if (decode_time == AV_NOPTS_VALUE) return 0;
    if (state_ == State::kBeforeAudio) {
        // No audio yet, and the video half a second on: the audio to come starts where the
        // video started, and silence stands in for it until it comes, so that every segment
        // carries audio (players set up their tracks from the first one).
        if (video_start_ == AV_NOPTS_VALUE ||
            wrapping_subtract(decode_time, video_start_) <= far_off_) {
            return 0;
        }
        next_pts_ = video_start_;
        state_ = State::kStandingIn;
    }
    if (state_ == State::kStandingIn) {
        // Audio that has not come within its wait may never come: the rest goes without.
        if (wrapping_subtract(decode_time, video_start_) > start_wait_) return 0;
    } else if (frames_compared_ < window_size_) {
        return 0;  // before a second of audio, nothing tells a gap from a slow start
    }
    // Up to the difference the audio held, so that the audio to come finds its place.
    const int64_t target = wrapping_add(decode_time, baseline_);
    const int64_t behind = wrapping_subtract(target, next_pts_);
    // Once a gap is found, the silence keeps up with every video packet until the audio returns.
    if (behind <= (filling() ? 0 : far_off_)) return 0;
    if (state_ == State::kLearning) state_ = State::kLearningGap;
    if (state_ == State::kHeld) state_ = State::kHeldGap;
    const int64_t frames = std::min<int64_t>(behind / kAacFrameSamples, max_silent_frames_);
    advance(frames * kAacFrameSamples);
    return static_cast<int32_t>(frames);
}

void AudioClock::advance(int64_t samples) {
    // A count at the top of the 64-bit range stops there instead of overflowing.
    next_pts_ = next_pts_ > INT64_MAX - samples ? INT64_MAX : next_pts_ + samples;
}

void AudioClock::remember(int64_t difference) {
    if (differences_held_ == window_size_) {
        const int64_t oldest = differences_[next_slot_];
        above_tolerance_ -= oldest > tolerance_high_ ? 1 : 0;
        below_tolerance_ -= oldest < tolerance_low_ ? 1 : 0;
    } else {
        ++differences_held_;
    }
    differences_[next_slot_] = difference;
    above_tolerance_ += difference > tolerance_high_ ? 1 : 0;
    below_tolerance_ += difference < tolerance_low_ ? 1 : 0;
    next_slot_ = next_slot_ + 1 == window_size_ ? 0 : next_slot_ + 1;
}

void AudioClock::set_baseline(int64_t baseline) {
    baseline_ = baseline;
    state_ = State::kHeld;
    tolerance_high_ = baseline > INT64_MAX - tolerance_ ? INT64_MAX : baseline + tolerance_;
    tolerance_low_ = baseline < INT64_MIN + tolerance_ ? INT64_MIN : baseline - tolerance_;
    above_tolerance_ = 0;
    below_tolerance_ = 0;
    for (int32_t i = 0; i < differences_held_; ++i) {
        above_tolerance_ += differences_[i] > tolerance_high_ ? 1 : 0;
        below_tolerance_ += differences_[i] < tolerance_low_ ? 1 : 0;
    }
}

bool AudioClock::smoothed_beyond_tolerance() const {
    // The median (the value at differences_held_ / 2 in order) lies beyond the tolerance around
    // the baseline exactly when that many values do: counted as they come, so no frame sorts
    // the window.
    const int32_t held = differences_held_;
    return held == window_size_ &&
           (above_tolerance_ >= held - held / 2 || below_tolerance_ > held / 2);
}

int64_t AudioClock::median() {
    std::copy(differences_, differences_ + differences_held_, scratch_);
    std::nth_element(scratch_, scratch_ + differences_held_ / 2, scratch_ + differences_held_);
    return scratch_[differences_held_ / 2];
}

void AudioClock::correct(int64_t difference, bool after_discontinuity) {
    if (difference < 0) {
        // Behind the video: the count moves forward by whole frames, which are filled with
        // silence up to a limit (players that feed a media buffer stop at a hole). After a
        // discontinuity of the video, silence written after the video's first frame reaches
        // back half a second at most, so that it still comes before its decode time (the mux
        // delay): the rest of a longer step (up to the jump bound) stays a hole.
        const int64_t behind = difference == INT64_MIN ? INT64_MAX : -difference;
        const int64_t frames = nearest_frames(behind);
        const int64_t most =
            after_discontinuity ? std::min<int64_t>(max_silent_frames_, far_off_ / kAacFrameSamples)
                                : max_silent_frames_;
        silent_frames_ = static_cast<int32_t>(std::clamp<int64_t>(frames, 0, most));
        // Rounded up, a count just short of 2^63 samples is a frame too many for 64 bits.
        advance(frames > INT64_MAX / kAacFrameSamples ? INT64_MAX : frames * kAacFrameSamples);
    } else {
        // Ahead of it: frames are dropped until the video has caught up, to the nearest frame.
        frames_to_drop_ =
            static_cast<int32_t>(std::clamp<int64_t>(nearest_frames(difference), 1, INT32_MAX));
    }
    // What the window holds was measured against the count before the correction.
    forget_window();
}

void AudioClock::forget_window() {
    differences_held_ = 0;
    next_slot_ = 0;
    above_tolerance_ = 0;
    below_tolerance_ = 0;
}

}  // namespace vxhls
