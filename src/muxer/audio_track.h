// The AAC track of a muxer: its stream, its clock held to the video, and the silence that fills
// where audio is missing. The muxer tells it two things, that a video packet was written and to
// write an audio frame; the order in which the clock is asked lives here alone.
#pragma once

#include <cstdint>
#include <memory>

#include "ffmpeg.h"
#include "muxer/audio_clock.h"
#include "muxer/output_timeline.h"
#include "muxer/refusal.h"
#include "streams/aac_silence.h"
#include "streams/audio_stream.h"
#include "vxhls.h"

namespace vxhls {

struct AudioSettings {
    int32_t channels;
    int32_t sample_rate;
    int32_t bit_rate;
};

class AudioTrack {
public:
    // Adds the AAC stream to `context`, after the video stream `video`; both belong to the
    // context, which must outlive every write. waits_for_video: audio before the first video
    // packet is dropped (nothing places it on the video clock). Gives null for want of memory or
    // for a channel count that AAC cannot carry.
    static std::unique_ptr<AudioTrack> create(AVFormatContext* context, const AVStream* video,
                                              bool waits_for_video, const AudioSettings& settings);
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    // The video packet `frame` was written, on the output timeline; frame_interval is the
    // timeline's, discontinuity whether the packet began one. Writes the silence that stands in
    // for audio that stays away.
    void video_written(const AVPacket& frame, int64_t frame_interval, bool discontinuity);
    // Where the audio ran on to while the video stalled, for the next video packet; unset
    // (AV_NOPTS_VALUE) when the video did not stall.
    AudioRunOn ran_on() const;
    // Stamps and writes one raw AAC frame of the host, after the silence a correction moved the
    // audio over; a frame dropped to bring the audio back in step is no refusal.
    Refusal write_frame(const DataPacket& packet);
    // Takes the decoder configuration back from the stream, before the context is freed.
    void detach_decoder_config() { stream_->detach_decoder_config(); }

private:
    AudioTrack(AVFormatContext* context, const AVStream* video, bool waits_for_video,
               int32_t sample_rate);
    // The video clock in the audio time base, rescaled once per change rather than per frame.
    const VideoClock& video_clock();
    void write_silence(int64_t end_pts, int32_t frames);

    AVFormatContext* context_;  // the muxer's outer context
    const AVStream* video_;
    bool waits_for_video_;
    std::unique_ptr<AudioStream> stream_;
    AudioClock clock_;
    int32_t video_packets_written_ = 0;  // only 0, 1 or more matters
    // The latest video packet on the output timeline: its pts, and its dts (its pts without one),
    // the clock the audio is held to.
    int64_t latest_video_pts_ = AV_NOPTS_VALUE;
    int64_t latest_video_dts_ = AV_NOPTS_VALUE;
    // The video's presentation time without the reorder delay: the first frame's anchor.
    int64_t presented_video_pts_ = AV_NOPTS_VALUE;
    int64_t frame_interval_ = 0;
    uint32_t video_epoch_ = 0;  // discontinuities of the video timeline
    // The clock as last rescaled, and the video values it was rescaled from.
    VideoClock clock_in_audio_{AV_NOPTS_VALUE, 0, 0};
    int64_t rescaled_dts_ = AV_NOPTS_VALUE;
    int64_t rescaled_interval_ = 0;
    uint8_t silent_frame_[kSilentAacFrameMax] = {};  // fills the gaps the clock moves over
    int32_t silent_frame_size_ = 0;                  // 0: no silent frame for the layout
    bool pcr_follows_audio_ = false;                 // as last told to the segmenter
};

}  // namespace vxhls
