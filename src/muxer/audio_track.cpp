#include "muxer/audio_track.h"

#include <algorithm>
#include <new>

#include "hls/segmenter.h"
#include "muxer/stack_packet.h"
#include "streams/aac_decoder_config.h"
#include "wrapping_arithmetic.h"

namespace vxhls {

namespace {

// An AAC frame on the stack over the bytes, stamped at `pts`.
void init_audio_packet(AVPacket* frame, const uint8_t* data, int32_t size, int64_t pts,
                       int stream_index) {
    init_stack_packet(frame, data, size);
    frame->pts = pts;
    frame->dts = pts;
    frame->duration = kAacFrameSamples;
    frame->stream_index = stream_index;
}

}  // namespace

AudioTrack::AudioTrack(AVFormatContext* context, const AVStream* video, bool waits_for_video,
                       int32_t sample_rate)
    : context_(context), video_(video), waits_for_video_(waits_for_video), clock_(sample_rate) {}

std::unique_ptr<AudioTrack> AudioTrack::create(AVFormatContext* context, const AVStream* video,
                                               bool waits_for_video,
                                               const AudioSettings& settings) {
    std::unique_ptr<AudioTrack> track(
        new (std::nothrow) AudioTrack(context, video, waits_for_video, settings.sample_rate));
    if (track == nullptr) return nullptr;
    track->stream_ =
        AudioStream::create(settings.channels, settings.sample_rate, settings.bit_rate);
    if (track->stream_ == nullptr || track->stream_->add_stream(context) < 0) return nullptr;
    // Silence only at a sample rate that AAC knows: its frames then come at most 94 a second.
    const int32_t index = sampling_frequency_index(settings.sample_rate);
    if (SAMPLING_FREQUENCIES[index] == settings.sample_rate) {
        track->silent_frame_size_ = write_silent_aac_frame(
            track->silent_frame_, channel_configuration_of(track->stream_->decoder_config()));
    }
    return track;
}

void AudioTrack::video_written(const AVPacket& frame, int64_t frame_interval, bool discontinuity) {
    if (video_packets_written_ < INT32_MAX) ++video_packets_written_;
    const int64_t dts = frame.dts != AV_NOPTS_VALUE ? frame.dts : frame.pts;
    // A packet whose pts moves on at least twice as far as its dts (and further) is a reference
    // frame decoded ahead of B-frames that are shown before it: the presentation has not reached
    // it, so the audio's anchor stays where it was. Without B-frames pts and dts move alike, and
    // the anchor is the latest pts.
    const int64_t pts_step = wrapping_subtract(frame.pts, latest_video_pts_);
    const int64_t dts_step = wrapping_subtract(dts, latest_video_dts_);
    const bool ahead = video_packets_written_ > 1 &&
                       wrapping_subtract(pts_step, dts_step) >= std::max<int64_t>(dts_step, 1);
    if (!ahead) presented_video_pts_ = frame.pts;
    latest_video_pts_ = frame.pts;
    latest_video_dts_ = dts;
    frame_interval_ = frame_interval;
    if (discontinuity) ++video_epoch_;
    clock_.video_written();
    if (pcr_follows_audio_) {
        pcr_follows_audio_ = false;
        set_pcr_follows_audio(context_, false);
    }
    if (video_packets_written_ == 1) {
        clock_.video_started(
            av_rescale_q(latest_video_pts_, video_->time_base, stream_->stream()->time_base));
    }
    if (clock_.may_fill()) {
        const int32_t silent = clock_.fill_to(video_clock().decode_time);
        if (silent > 0) write_silence(clock_.next_pts(), silent);
    }
}

Refusal AudioTrack::write_frame(const DataPacket& packet) {
    // Nothing places audio before the first video packet on the video clock: it is dropped
    // without a message (vxhls.h says so to the host).
    if (waits_for_video_ && video_packets_written_ == 0) return Refusal::kNone;
    const VideoClock& video = video_clock();
    int64_t anchor = AV_NOPTS_VALUE;
    if (!clock_.anchored() && presented_video_pts_ != AV_NOPTS_VALUE) {
        anchor =
            av_rescale_q(presented_video_pts_, video_->time_base, stream_->stream()->time_base);
    }
    int64_t pts = 0;
    if (!clock_.stamp(anchor, video, &pts)) {
        return Refusal::kNone;  // dropped to bring the audio back in step with the video
    }
    if (clock_.silent_frames() > 0) write_silence(pts, clock_.silent_frames());
    if (clock_.video_stalled() && !pcr_follows_audio_) {
        pcr_follows_audio_ = true;
        set_pcr_follows_audio(context_, true);
    }
    AVPacket frame;
    init_audio_packet(&frame, packet.data, packet.size, pts, stream_->stream()->index);
    if (av_write_frame(context_, &frame) < 0) return Refusal::kWriteSoundFrame;
    return Refusal::kNone;
}

AudioRunOn AudioTrack::ran_on() const {
    if (!clock_.video_stalled()) return AudioRunOn{AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    const AVRational video = video_->time_base;
    const AVRational audio = stream_->stream()->time_base;
    const int64_t next = clock_.next_pts();
    // Where the video stood against the audio before the stall, it stands after it.
    const int64_t real_time = wrapping_subtract(next, clock_.baseline());
    const int64_t latest = wrapping_subtract(next, kAacFrameSamples);
    return AudioRunOn{av_rescale_q(real_time, audio, video),
                      av_rescale_q_rnd(latest, audio, video, AV_ROUND_UP)};
}

const VideoClock& AudioTrack::video_clock() {
    const AVRational video = video_->time_base;
    const AVRational audio = stream_->stream()->time_base;
    if (latest_video_dts_ != rescaled_dts_) {
        // A rescale beyond the 64-bit range gives AV_NOPTS_VALUE: no video clock to hold to.
        rescaled_dts_ = latest_video_dts_;
        clock_in_audio_.decode_time = latest_video_dts_ == AV_NOPTS_VALUE
                                          ? AV_NOPTS_VALUE
                                          : av_rescale_q(latest_video_dts_, video, audio);
    }
    if (frame_interval_ != rescaled_interval_) {
        rescaled_interval_ = frame_interval_;
        clock_in_audio_.frame_interval = av_rescale_q(frame_interval_, video, audio);
    }
    clock_in_audio_.epoch = video_epoch_;
    return clock_in_audio_;
}

void AudioTrack::write_silence(int64_t end_pts, int32_t frames) {
    if (silent_frame_size_ == 0) return;  // the gap stays: no silent frame for this layout
    for (int32_t i = frames; i > 0; --i) {
        AVPacket frame;
        init_audio_packet(&frame, silent_frame_, silent_frame_size_, end_pts - i * kAacFrameSamples,
                          stream_->stream()->index);
        // The host's own frame follows whatever becomes of the silence.
        if (av_write_frame(context_, &frame) < 0) return;
    }
}

}  // namespace vxhls
