#include "segment/input/interleaver.h"

#include <algorithm>
#include <cstring>

#include "vxhls.h"

namespace vxhls_segment {
namespace {

// A step of the video's dts back, or forward by more than this, is a jump of the source's clock,
// as the library sees it.
constexpr int64_t kMaxVideoStepUs = int64_t{VXHLS_TIMESTAMP_JUMP_SECONDS} * 1000000;

// How long video waits for the audio of its time before that audio counts as missing. It grows,
// up to the maximum, when audio turns out to come later than that behind its video.
constexpr int64_t kHoldUs = 1000000;
constexpr int64_t kMaxHoldUs = 5000000;

// A jump of the video's clock after a stall that the audio covered is none when the video comes
// back within this far of where the audio stands: the library keeps such a stall as real time.
constexpr int64_t kStallAgreementUs = 500000;

// Audio this long past a video frame without the next one: the library takes the video for stalled.
constexpr int64_t kStallUs = 1000000;

// The library's bound on the audio it writes through a video stall.
constexpr int64_t kStallAudioUs = int64_t{VXHLS_VIDEO_STALL_AUDIO_SECONDS} * 1000000;

// Audio within this far back of the last frame is the same stretch of its clock (an overlap).
constexpr int64_t kAudioStepBackUs = 1000000;

// Audio after a jump belongs to the stretch of video whose times it falls within, this far around.
constexpr int64_t kEpochSlackUs = 10000000;

constexpr size_t kEpochsKept = 4;

// Video packets dropped while waiting for the first key frame, at most.
constexpr uint64_t kMaxVideoBeforeKeyFrame = 300;

int64_t to_us(int64_t stamp, AVRational time_base) {
    return stamp == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                   : av_rescale_q(stamp, time_base, AVRational{1, 1000000});
}

}  // namespace

Interleaver::Interleaver(Settings settings) : settings_(std::move(settings)), hold_us_(kHoldUs) {
    if (settings_.sample_rate <= 0) settings_.has_audio = false;
    if (settings_.has_audio && !settings_.silent_frame.empty()) {
        const size_t size = settings_.silent_frame.size();
        silence_ = av_buffer_alloc(size + AV_INPUT_BUFFER_PADDING_SIZE);
        if (silence_ != nullptr) {
            std::memcpy(silence_->data, settings_.silent_frame.data(), size);
            std::memset(silence_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        }
    }
}

Interleaver::~Interleaver() {
    for (auto& held : video_) av_packet_free(&held.packet);
    for (auto& audio : unplaced_) av_packet_free(&audio.packet);
    for (auto& audio : placed_) av_packet_free(&audio.packet);
    for (auto& ready : ready_) av_packet_free(&ready.packet);
    av_buffer_unref(&silence_);
}

int64_t Interleaver::frame_us() const {
    return av_rescale(1024, 1000000, settings_.sample_rate);
}

// Slot times are counted from the anchor, so that 1024-sample steps never round away.
int64_t Interleaver::slot_time(uint64_t slot) const {
    return grid_anchor_us_ +
           av_rescale(static_cast<int64_t>(slot) * 1024, 1000000, settings_.sample_rate);
}

// Follows the video's clock onto the continuous timeline: a jump starts a new stretch whose first
// packet follows the previous one by one frame (its duration, else the last frame interval).
void Interleaver::note_video_time(int64_t pts_us, int64_t dts_us, int64_t duration_us) {
    if (last_source_dts_us_ == AV_NOPTS_VALUE) {
        epochs_.push_back(Epoch{std::min(pts_us, dts_us), std::max(pts_us, dts_us), 0, 0});
    } else {
        const int64_t step = dts_us - last_source_dts_us_;
        // Audio that ran on while the video stalled (as the library counts it: more than a video
        // frame and a second of audio handed on since the last video packet) tells where the
        // video comes back, as the library places it: where its own clock says when the two
        // agree, else where the audio stands.
        const int64_t frame_of_audio = frame_us();
        const bool audio_ran_on =
            newest_audio_us_ != AV_NOPTS_VALUE &&
            audio_since_video_ * frame_of_audio + frame_of_audio / 2 - last_interval_us_ > kStallUs;
        const int64_t from_audio =
            audio_ran_on ? dts_us + epochs_.back().offset_us - newest_audio_us_ : 0;
        const bool agrees = from_audio <= kStallAgreementUs && from_audio >= -kStallAgreementUs;
        const bool jump = step < 0 || step > kMaxVideoStepUs;
        if (audio_ran_on ? !agrees : jump) {
            const int64_t frame = duration_us > 0         ? duration_us
                                  : last_interval_us_ > 0 ? last_interval_us_
                                                          : 1;
            const int64_t at = audio_ran_on ? newest_audio_us_ : last_dts_us_ + frame;
            const uint64_t id = epochs_.back().id + 1;
            epochs_.push_back(
                Epoch{std::min(pts_us, dts_us), std::max(pts_us, dts_us), at - dts_us, id});
            if (epochs_.size() > kEpochsKept) epochs_.erase(epochs_.begin());
            ++counts_.discontinuities;
        } else if (step > 0 && !(audio_ran_on && step > hold_us_)) {
            last_interval_us_ = step;
        }
    }
    Epoch& epoch = epochs_.back();
    epoch.first_us = std::min({epoch.first_us, pts_us, dts_us});
    epoch.last_us = std::max({epoch.last_us, pts_us, dts_us});
    last_source_dts_us_ = dts_us;
    last_dts_us_ = dts_us + epoch.offset_us;
}

void Interleaver::push_video(AVPacket* packet) {
    const int64_t dts = to_us(packet->dts, settings_.video_time_base);
    int64_t pts = to_us(packet->pts, settings_.video_time_base);
    if (pts == AV_NOPTS_VALUE) pts = dts;
    note_video_time(pts, dts, to_us(packet->duration, settings_.video_time_base));
    const int64_t offset = epochs_.back().offset_us;
    video_.push_back(Held{packet, pts + offset, dts + offset});
    newest_dts_us_ = dts + offset;
    place_held_audio(false);
    release_video(false);
}

void Interleaver::push_audio(AVPacket* packet) {
    if (!settings_.has_audio) {
        av_packet_free(&packet);
        return;
    }
    unplaced_.push_back(
        Audio{packet, to_us(packet->pts, settings_.audio_time_base), newest_dts_us_});
    place_held_audio(false);
    release_video(false);
    // The video stalls while the audio goes on: the audio goes out a hold behind the newest, so
    // that the library writes it through the stall.
    if (video_.empty() && released_pts_us_ != AV_NOPTS_VALUE &&
        newest_audio_us_ != AV_NOPTS_VALUE && newest_audio_us_ - released_pts_us_ > hold_us_) {
        emit_audio_until(newest_audio_us_ - hold_us_, true);
    }
}

void Interleaver::finish() {
    finished_ = true;
    place_held_audio(true);
    release_video(true);
    // Source audio up to a second past the last video still goes out, its gaps filled.
    if (released_pts_us_ != AV_NOPTS_VALUE) emit_audio_until(released_pts_us_ + kHoldUs, false);
    for (auto& audio : placed_) av_packet_free(&audio.packet);
    placed_.clear();
}

void Interleaver::place_held_audio(bool forced) {
    while (!unplaced_.empty()) {
        Audio& audio = unplaced_.front();
        const bool waited_out = newest_dts_us_ != AV_NOPTS_VALUE &&
                                audio.time_us != AV_NOPTS_VALUE &&
                                newest_dts_us_ - audio.time_us > hold_us_;
        if (audio.time_us == AV_NOPTS_VALUE) audio.time_us = newest_dts_us_;
        if (!place_audio(audio, forced || waited_out)) return;
        if (audio.packet != nullptr) placed_.push_back(audio);
        unplaced_.pop_front();
    }
}

// Finds where a source frame lies on the timeline. False while that cannot be known yet: before any
// video, or after a jump of the audio's clock that the video has not made yet.
bool Interleaver::place_audio(Audio& audio, bool forced) {
    if (epochs_.empty()) {
        if (!forced) return false;
        ++counts_.frames_before_video;  // the input ended without video: nothing to place it by
        av_packet_free(&audio.packet);
        audio.time_us = INT64_MIN;
        return true;
    }
    const int64_t source = audio.source_us;
    const Epoch& newest = epochs_.back();
    int64_t time = AV_NOPTS_VALUE;
    uint64_t epoch = newest.id;
    if (source == AV_NOPTS_VALUE) {
        // No time of its own: it follows the frame before it.
        time =
            audio_mapped_ ? last_audio_time_us_ + frame_us() : newest.first_us + newest.offset_us;
        epoch = last_audio_epoch_;
    } else if (audio_mapped_ && source >= last_audio_source_us_ - kAudioStepBackUs &&
               source <= last_audio_source_us_ + kMaxVideoStepUs) {
        time = last_audio_time_us_ + (source - last_audio_source_us_);
        epoch = last_audio_epoch_;
    } else {
        const bool stepped_back = audio_mapped_ && source < last_audio_source_us_;
        for (auto candidate = epochs_.rbegin(); candidate != epochs_.rend(); ++candidate) {
            if (source < candidate->first_us - kEpochSlackUs ||
                source > candidate->last_us + kEpochSlackUs) {
                continue;
            }
            // A step back that the video has not made yet: wait for it.
            if (stepped_back && candidate->id <= last_audio_epoch_) continue;
            time = source + candidate->offset_us;
            epoch = candidate->id;
            break;
        }
        if (time == AV_NOPTS_VALUE && !audio_mapped_) time = source + newest.offset_us;
        if (time == AV_NOPTS_VALUE) {
            if (!forced) return false;
            // A jump of the audio's clock alone: it carries on where the audio is.
            time = grid_anchored_ ? slot_time(next_slot_) : newest.first_us + newest.offset_us;
        }
    }
    audio_mapped_ = true;
    last_audio_source_us_ = source == AV_NOPTS_VALUE ? last_audio_source_us_ + frame_us() : source;
    last_audio_time_us_ = time;
    last_audio_epoch_ = epoch;
    audio.time_us = time;
    if (newest_audio_us_ == AV_NOPTS_VALUE || time > newest_audio_us_) newest_audio_us_ = time;
    return true;
}

// Releases the video packets whose audio is settled: all of them without audio or at the end, else
// those the audio has passed, or that have waited out the hold.
void Interleaver::release_video(bool at_end) {
    while (!video_.empty()) {
        const Held& front = video_.front();
        const bool waited_out = newest_dts_us_ - front.dts_us >= hold_us_;
        const bool audio_passed = newest_audio_us_ != AV_NOPTS_VALUE && unplaced_.empty() &&
                                  newest_audio_us_ >= front.pts_us + frame_us();
        if (settings_.has_audio && !at_end && !waited_out && !audio_passed) return;
        release_front(at_end || waited_out);
    }
}

void Interleaver::release_front(bool sure) {
    Held held = video_.front();
    video_.pop_front();
    // A presentation starts on a key frame: what comes before cannot be decoded. A source
    // that flags none starts as it comes after a while, rather than never.
    if (!video_released_ && (held.packet->flags & AV_PKT_FLAG_KEY) == 0 &&
        counts_.video_before_key_frame < kMaxVideoBeforeKeyFrame) {
        ++counts_.video_before_key_frame;
        av_packet_free(&held.packet);
        return;
    }
    const int64_t shown_until = held.pts_us + held_duration_us(held);
    if (released_end_us_ == AV_NOPTS_VALUE || shown_until > released_end_us_) {
        released_end_us_ = shown_until;
    }
    // After a stall the audio of its time goes first, so that the library writes it before
    // the video comes back (behind it, the library would take it for late audio).
    if (released_pts_us_ != AV_NOPTS_VALUE && held.pts_us - released_pts_us_ > hold_us_) {
        emit_audio_until(held.pts_us - frame_us() / 2, true);
    }
    ready_.push_back(Ready{held.packet, true, false});
    audio_since_video_ = 0;
    const bool first = !video_released_;
    video_released_ = true;
    if (!settings_.has_audio) return;
    if (first) {
        // The audio starts at the video's start: earlier source audio goes, and a first frame
        // within half a slot of the start sets the grid; otherwise silence fills up to it.
        const int64_t half = frame_us() / 2;
        while (!placed_.empty() && placed_.front().time_us < held.pts_us - half) {
            ++counts_.frames_before_video;
            av_packet_free(&placed_.front().packet);
            placed_.pop_front();
        }
        grid_anchor_us_ = !placed_.empty() && placed_.front().time_us <= held.pts_us + half
                              ? placed_.front().time_us
                              : held.pts_us;
        grid_anchored_ = true;
        first_video_pts_us_ = held.pts_us;
    }
    if (released_pts_us_ == AV_NOPTS_VALUE || held.pts_us > released_pts_us_) {
        released_pts_us_ = held.pts_us;
    }
    emit_audio_until(released_pts_us_ + frame_us() / 2, sure);
}

// How long a held frame is shown: its duration, else the latest frame interval.
int64_t Interleaver::held_duration_us(const Held& held) const {
    const int64_t duration = to_us(held.packet->duration, settings_.video_time_base);
    return duration > 0 ? duration : last_interval_us_;
}

void Interleaver::stop() {
    finished_ = true;
    place_held_audio(true);
    if (settings_.has_audio) {
        // How far the audio goes: the source's frames placed so far, and silence already written.
        int64_t audio_end =
            newest_audio_us_ == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : newest_audio_us_ + frame_us();
        if (grid_anchored_) audio_end = std::max(audio_end, slot_time(next_slot_));
        while (!video_.empty() && audio_end != AV_NOPTS_VALUE) {
            const Held& front = video_.front();
            if (front.pts_us + held_duration_us(front) > audio_end + frame_us() / 2) break;
            release_front(true);
        }
        // The audio up to the end of the last frame shown, to the nearest frame, as the library
        // times it: from the first video's pts, where the grid lies up to half a frame off it.
        if (released_end_us_ != AV_NOPTS_VALUE && grid_anchored_) {
            const int64_t grid_shift = grid_anchor_us_ - first_video_pts_us_;
            emit_audio_until(released_end_us_ + grid_shift - frame_us() / 2, true);
        }
    } else {
        while (!video_.empty()) release_front(true);
    }
    // What is still held would go on past the other stream's end: left out.
    for (auto& held : video_) av_packet_free(&held.packet);
    video_.clear();
    for (auto& audio : unplaced_) av_packet_free(&audio.packet);
    unplaced_.clear();
    for (auto& audio : placed_) av_packet_free(&audio.packet);
    placed_.clear();
}

void Interleaver::emit_audio_until(int64_t until_us, bool sure) {
    if (!settings_.has_audio || !grid_anchored_) return;
    const int64_t frame = frame_us();
    const int64_t margin = frame * 3 / 4;
    while (slot_time(next_slot_) < until_us) {
        const int64_t slot = slot_time(next_slot_);
        while (!placed_.empty() && placed_.front().time_us < slot - margin) {
            const Audio& late = placed_.front();
            // It lands on silence written for want of it: audio comes later behind its video
            // than the hold allows, so hold longer from now on.
            if (last_real_slot_end_us_ == AV_NOPTS_VALUE ||
                late.time_us >= last_real_slot_end_us_) {
                hold_us_ = std::min(kMaxHoldUs, std::max(hold_us_, slot - late.time_us + frame));
            }
            ++counts_.overlapping_frames;
            av_packet_free(&placed_.front().packet);
            placed_.pop_front();
        }
        if (!placed_.empty() && placed_.front().time_us <= slot + margin) {
            push_ready_audio(placed_.front().packet, false);
            placed_.pop_front();
            last_real_slot_end_us_ = slot + frame;
        } else if (silence_ == nullptr) {
            // Nothing to fill with: the next source frame takes this slot, as the library would
            // count it anyway.
            if (placed_.empty()) return;
            push_ready_audio(placed_.front().packet, false);
            placed_.pop_front();
            last_real_slot_end_us_ = slot + frame;
        } else if (!placed_.empty() || (sure && (unplaced_.empty() || finished_))) {
            emit_silence();
        } else {
            return;  // its frame may still come
        }
        ++next_slot_;
    }
}

void Interleaver::emit_silence() {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return;
    packet->buf = av_buffer_ref(silence_);
    if (packet->buf == nullptr) {
        av_packet_free(&packet);
        return;
    }
    packet->data = packet->buf->data;
    packet->size = static_cast<int>(settings_.silent_frame.size());
    ++counts_.silent_frames;
    push_ready_audio(packet, true);
}

void Interleaver::push_ready_audio(AVPacket* packet, bool silent) {
    // The library writes audio through a video stall up to its bound, counted as it counts it:
    // the audio since the last video packet, half a frame for this one, past a video frame.
    const int64_t frame = frame_us();
    const int64_t covered = audio_since_video_ * frame + frame / 2;
    if (video_released_ && covered - last_interval_us_ > kStallAudioUs) {
        counts_.audio_left_out_in_stalls_us += frame;
    }
    ++audio_since_video_;
    ready_.push_back(Ready{packet, false, silent});
}

AVPacket* Interleaver::pop(bool* video, bool* silent) {
    if (ready_.empty()) return nullptr;
    const Ready ready = ready_.front();
    ready_.pop_front();
    *video = ready.video;
    *silent = ready.silent;
    return ready.packet;
}

}  // namespace vxhls_segment
