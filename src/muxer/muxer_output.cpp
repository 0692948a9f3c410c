#include "muxer/muxer_output.h"

#include <new>

#include "hls/hls_output_format.h"

namespace vxhls {

namespace {
// Samples per AAC frame, as the decoder configuration declares (frameLengthFlag 0).
constexpr int64_t kAacFrameSamples = 1024;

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
        if (output->audio_stream_ == nullptr || output->audio_stream_->add_stream(context) < 0) {
            return nullptr;
        }
    }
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
    AVPacket frame;
    init_stack_packet(&frame, packet);
    frame.flags = packet.flags;
    frame.pts = packet.pts;
    frame.dts = packet.dts;
    frame.duration = static_cast<int64_t>(packet.duration);
    video_stream_->set_stream_index(&frame);
    if (av_write_frame(format_context_.get(), &frame) < 0) return Refusal::kWriteVideoFrame;
    if (video_packets_written_ < INT32_MAX) ++video_packets_written_;  // only 0 or not matters
    if (packet.pts != AV_NOPTS_VALUE) latest_video_pts_ = packet.pts;
    return Refusal::kNone;
}

Refusal MuxerOutput::write_audio_packet(const DataPacket& packet) {
    const bool video_known = video_stream_->is_video();
    // Nothing places audio before the first video packet on the video clock: it is dropped
    // without a message (vxhls.h says so to the host).
    if (video_known && video_packets_written_ == 0) return Refusal::kNone;
    AVStream* audio = audio_stream_->stream();
    if (next_audio_pts_ == AV_NOPTS_VALUE) {
        next_audio_pts_ = 0;
        if (video_known && latest_video_pts_ != AV_NOPTS_VALUE) {
            next_audio_pts_ = av_rescale_q(latest_video_pts_, video_stream_->stream()->time_base,
                                           audio->time_base);
            if (next_audio_pts_ == AV_NOPTS_VALUE) next_audio_pts_ = 0;
        }
    }
    AVPacket frame;
    init_stack_packet(&frame, packet);
    frame.pts = next_audio_pts_;
    frame.dts = next_audio_pts_;
    frame.duration = kAacFrameSamples;
    audio_stream_->set_stream_index(&frame);
    // A clock at the top of the 64-bit range stops there instead of overflowing.
    next_audio_pts_ = next_audio_pts_ > INT64_MAX - kAacFrameSamples
                          ? INT64_MAX
                          : next_audio_pts_ + kAacFrameSamples;
    if (av_write_frame(format_context_.get(), &frame) < 0) return Refusal::kWriteSoundFrame;
    return Refusal::kNone;
}

}  // namespace vxhls
