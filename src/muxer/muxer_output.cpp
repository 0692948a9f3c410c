#include "muxer/muxer_output.h"

#include <new>

#include "hls/hls_output_format.h"
#include "streams/aac_decoder_config.h"

namespace vxhls {

namespace {

// A packet on the stack over the host's bytes, without timestamps: nothing is allocated or
// copied per packet.
void init_stack_packet(AVPacket* frame, const DataPacket& packet) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the stack packet needs it in 5.1
    av_init_packet(frame);
#pragma GCC diagnostic pop
    frame->data = const_cast<uint8_t*>(packet.data);
    frame->size = packet.size;
}

// Codecs whose frames depend on earlier ones carry key flags that matter: MJPEG frames decode
// each on its own, and of a codec FFmpeg does not know nothing can be said.
bool awaits_key_frame(const AVStream* stream) {
    if (stream == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) == 0;
}
}  // namespace

std::unique_ptr<MuxerOutput> MuxerOutput::create(uint8_t has_audio, const char* url,
                                                 const HlsOutputFormat& format,
                                                 int32_t video_codec_id, int32_t time_base_den,
                                                 int32_t time_base_num, int32_t width,
                                                 int32_t height, const AudioSettings& audio) {
    std::unique_ptr<MuxerOutput> output(new (std::nothrow) MuxerOutput());
    if (output == nullptr) return nullptr;
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, format.output_format(), nullptr, url) < 0 ||
        context == nullptr) {
        return nullptr;
    }
    output->format_context_.reset(context);
    // FFmpeg would shift every timestamp when the first dts is negative: the segmenter then
    // reports the host's values, and the inner MPEG-TS context makes the same shift.
    context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    output->timeline_ = OutputTimeline(AVRational{time_base_num, time_base_den});
    if (context->oformat->priv_class != nullptr && context->priv_data != nullptr) {
        (void)av_opt_set(context->priv_data, "hls_time", "1", 0);
        (void)av_opt_set(context->priv_data, "hls_list_size", "0", 0);
    }
    output->video_stream_ =
        make_nothrow<VideoStream>(video_codec_id, time_base_den, time_base_num, width, height);
    if (output->video_stream_ == nullptr || output->video_stream_->add_stream(context) < 0) {
        return nullptr;
    }
    if (has_audio != 0) {
        output->audio_stream_ =
            AudioStream::create(audio.channels, audio.sample_rate, audio.bit_rate);
        output->audio_clock_ = AudioClock(audio.sample_rate);
        if (output->audio_stream_ == nullptr || output->audio_stream_->add_stream(context) < 0) {
            return nullptr;
        }
        // Silence only at a sample rate that AAC knows: its frames then come at most 94 a
        // second.
        const int32_t index = sampling_frequency_index(audio.sample_rate);
        if (SAMPLING_FREQUENCIES[index] == audio.sample_rate) {
            output->silent_frame_size_ = write_silent_aac_frame(
                output->silent_frame_,
                channel_configuration_of(output->audio_stream_->decoder_config()));
        }
    }
    output->awaiting_key_frame_ = awaits_key_frame(output->video_stream_->stream());
    return output;
}

MuxerOutput::~MuxerOutput() {
    // The AAC configuration is shared with the stream's extradata: it is freed once, by its
    // descriptor, so the context lets go of it before the members go.
    if (audio_stream_ != nullptr) audio_stream_->detach_decoder_config();
}

void MuxerOutput::attach_io(const CustomIoFactory* factory, AVIOContext* stream) {
    format_context_->pb = stream;
    format_context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_context_->opaque = const_cast<CustomIoFactory*>(factory);
}

Refusal MuxerOutput::write_output_header() {
    if (header_written_ != 0) return Refusal::kNone;
    // FFmpeg would replace a time base that is not positive (1/90000 for a known codec) or divide
    // by it (an unknown one), and checks picture sizes for known codecs only: the header refuses
    // both for every codec, before any segment is opened.
    if (!video_stream_->has_positive_time_base_and_size()) return Refusal::kWriteHeader;
    if (avformat_write_header(format_context_.get(), nullptr) < 0) return Refusal::kWriteHeader;
    header_written_ = 1;
    return Refusal::kNone;
}

Refusal MuxerOutput::write_output_trailer() {
    if (header_written_ != 1 || trailer_written_ != 0) return Refusal::kNone;
    if (av_write_trailer(format_context_.get()) < 0) return Refusal::kWriteTrailer;
    trailer_written_ = 1;
    return Refusal::kNone;
}

Refusal MuxerOutput::write_data_packet(const DataPacket& packet) {
    const int32_t stream_type = packet.stream_type;
    if (stream_type != VXHLS_STREAM_VIDEO && stream_type != VXHLS_STREAM_AUDIO) {
        return Refusal::kInvalidStreamType;
    }
    const bool video = stream_type == VXHLS_STREAM_VIDEO;
    // Refused before FFmpeg: no header (or a failed one), after the trailer, a bad payload, or
    // audio for a muxer without an audio stream.
    if (header_written_ != 1 || trailer_written_ != 0 || packet.size < 0 ||
        (packet.data == nullptr && packet.size != 0) || (!video && audio_stream_ == nullptr)) {
        return video ? Refusal::kWriteVideoFrame : Refusal::kWriteSoundFrame;
    }
    return video ? write_video_packet(packet) : write_audio_packet(packet);
}

Refusal MuxerOutput::write_video_packet(const DataPacket& packet) {
    // A presentation starts on a key frame: what comes before it is dropped without a message.
    if (awaiting_key_frame_) {
        if ((packet.flags & VXHLS_PACKET_FLAG_KEY) == 0) return Refusal::kNone;
        awaiting_key_frame_ = false;
    }
    AVPacket frame;
    init_stack_packet(&frame, packet);
    // Only the key flag is the host's to set: FFmpeg's other bits steer its own machinery (0x2000
    // makes it read the payload as a frame pointer).
    frame.flags = packet.flags & AV_PKT_FLAG_KEY;
    frame.pts = packet.pts;
    frame.dts = packet.dts;
    frame.duration = static_cast<int64_t>(packet.duration);
    const bool discontinuity = timeline_.place(&frame);
    video_stream_->set_stream_index(&frame);
    if (av_write_frame(format_context_.get(), &frame) < 0) return Refusal::kWriteVideoFrame;
    timeline_.commit(frame);
    if (video_packets_written_ < INT32_MAX) ++video_packets_written_;  // only 0, 1 or more matters
    latest_video_pts_ = frame.pts;
    latest_video_dts_ = frame.dts != AV_NOPTS_VALUE ? frame.dts : frame.pts;
    audio_clock_.video_written();
    if (discontinuity) audio_clock_.video_discontinuity();
    if (audio_stream_ != nullptr) {
        const AVRational video = video_stream_->stream()->time_base;
        const AVRational audio = audio_stream_->stream()->time_base;
        if (video_packets_written_ == 1) {
            audio_clock_.video_started(av_rescale_q(latest_video_pts_, video, audio));
        }
        if (audio_clock_.may_fill()) {
            const int32_t silent =
                audio_clock_.fill_to(av_rescale_q(latest_video_dts_, video, audio));
            if (silent > 0) write_silence(audio_clock_.next_pts(), silent);
        }
    }
    return Refusal::kNone;
}

Refusal MuxerOutput::write_audio_packet(const DataPacket& packet) {
    // Nothing places audio before the first video packet on the video clock: it is dropped
    // without a message (vxhls.h says so to the host).
    if (video_stream_->is_video() && video_packets_written_ == 0) return Refusal::kNone;
    const AVRational video = video_stream_->stream()->time_base;
    const AVRational audio = audio_stream_->stream()->time_base;
    if (latest_video_dts_ != clock_video_dts_) {
        // A rescale beyond the 64-bit range gives AV_NOPTS_VALUE: no video clock to hold to.
        clock_video_dts_ = latest_video_dts_;
        clock_video_dts_in_audio_ = latest_video_dts_ == AV_NOPTS_VALUE
                                        ? AV_NOPTS_VALUE
                                        : av_rescale_q(latest_video_dts_, video, audio);
    }
    if (timeline_.frame_interval() != clock_frame_interval_) {
        clock_frame_interval_ = timeline_.frame_interval();
        clock_frame_interval_in_audio_ = av_rescale_q(clock_frame_interval_, video, audio);
    }
    int64_t pts = 0;
    int64_t anchor = AV_NOPTS_VALUE;
    if (!audio_clock_.anchored() && latest_video_pts_ != AV_NOPTS_VALUE) {
        anchor = av_rescale_q(latest_video_pts_, video, audio);
    }
    if (!audio_clock_.stamp(anchor, clock_video_dts_in_audio_, clock_frame_interval_in_audio_,
                            &pts)) {
        return Refusal::kNone;  // dropped to bring the audio back in step with the video
    }
    if (audio_clock_.silent_frames() > 0) write_silence(pts, audio_clock_.silent_frames());
    AVPacket frame;
    init_stack_packet(&frame, packet);
    frame.pts = pts;
    frame.dts = pts;
    frame.duration = kAacFrameSamples;
    audio_stream_->set_stream_index(&frame);
    if (av_write_frame(format_context_.get(), &frame) < 0) return Refusal::kWriteSoundFrame;
    return Refusal::kNone;
}

void MuxerOutput::write_silence(int64_t end_pts, int32_t frames) {
    if (silent_frame_size_ == 0) return;  // the gap stays: no silent frame for this layout
    DataPacket silence{};
    silence.data = silent_frame_;
    silence.size = silent_frame_size_;
    for (int32_t i = frames; i > 0; --i) {
        AVPacket frame;
        init_stack_packet(&frame, silence);
        frame.pts = end_pts - i * kAacFrameSamples;
        frame.dts = frame.pts;
        frame.duration = kAacFrameSamples;
        audio_stream_->set_stream_index(&frame);
        // The host's own frame follows whatever becomes of the silence.
        if (av_write_frame(format_context_.get(), &frame) < 0) return;
    }
}

}  // namespace vxhls
