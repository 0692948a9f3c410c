#include "muxer/muxer_output.h"

#include <new>

#include "hls/hls_output_format.h"
#include "hls/segmenter.h"
#include "muxer/stack_packet.h"

namespace vxhls {

namespace {

// Every muxer cuts its segments on a one-second grid and lists every segment in its playlist.
constexpr float kSegmentSeconds = 1.0f;
constexpr int32_t kEverySegmentListed = 0;

// Codecs whose frames depend on earlier ones carry key flags that matter: MJPEG frames decode
// each on its own, and of a codec FFmpeg does not know nothing can be said.
bool awaits_key_frame(const AVStream* stream) {
    if (stream == nullptr || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return false;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(stream->codecpar->codec_id);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) == 0;
}

// FFmpeg's MPEG-TS muxer reads an H.264 or HEVC packet as Annex B from its first bytes: a start
// code of three or four bytes, and at least five bytes in all. It refuses the first packet that is
// not, and writes later ones with a warning, as garbage.
bool needs_start_code(const AVStream* stream) {
    return stream != nullptr && (stream->codecpar->codec_id == AV_CODEC_ID_H264 ||
                                 stream->codecpar->codec_id == AV_CODEC_ID_HEVC);
}
bool begins_with_start_code(const uint8_t* data, int32_t size) {
    return size >= 5 && data[0] == 0 && data[1] == 0 &&
           (data[2] == 1 || (data[2] == 0 && data[3] == 1));
}
}  // namespace

std::unique_ptr<MuxerOutput> MuxerOutput::create(const char* url, const HlsOutputFormat& format,
                                                 const VideoSettings& video,
                                                 const AudioSettings* audio) {
    std::unique_ptr<MuxerOutput> output(new (std::nothrow) MuxerOutput());
    if (output == nullptr) return nullptr;
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, format.output_format(), nullptr, url) < 0 ||
        context == nullptr) {
        return nullptr;
    }
    output->format_context_.reset(context);
    // FFmpeg would shift every timestamp when the first dts is negative: the segmenter then
    // reports the host's values, and shifts the inner MPEG-TS context's itself.
    context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    output->timeline_ = OutputTimeline(video.time_base);
    output->video_stream_ = make_nothrow<VideoStream>(
        video.codec_id, video.time_base.den, video.time_base.num, video.width, video.height);
    if (output->video_stream_ == nullptr || output->video_stream_->add_stream(context) < 0) {
        return nullptr;
    }
    if (audio != nullptr) {
        output->audio_track_ = AudioTrack::create(context, output->video_stream_->stream(),
                                                  output->video_stream_->is_video(), *audio);
        if (output->audio_track_ == nullptr) return nullptr;
    }
    output->awaiting_key_frame_ = awaits_key_frame(output->video_stream_->stream());
    output->needs_start_code_ = needs_start_code(output->video_stream_->stream());
    output->audio_sample_rate_ = audio != nullptr ? audio->sample_rate : 0;
    return output;
}

MuxerOutput::~MuxerOutput() {
    // The AAC configuration is shared with the stream's extradata: it is freed once, by its
    // descriptor, so the context lets go of it before the members go.
    if (audio_track_ != nullptr) audio_track_->detach_decoder_config();
}

void MuxerOutput::attach_io(const CustomIoFactory* factory, AVIOContext* stream) {
    format_context_->pb = stream;
    format_context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    set_segmenter_settings(format_context_.get(),
                           SegmenterSettings{factory, kSegmentSeconds, kEverySegmentListed});
}

Refusal MuxerOutput::write_output_header() {
    if (header_written_ != 0) return Refusal::kNone;
    // FFmpeg would replace a time base that is not positive (1/90000 for a known codec) or divide
    // by it (an unknown one), and checks picture sizes for known codecs only: the header refuses
    // both for every codec, before any segment is opened; likewise an audio sample rate that is
    // not positive, which FFmpeg's own header would refuse after messages about its time base.
    if (!video_stream_->has_positive_time_base_and_size()) return Refusal::kWriteHeader;
    if (audio_track_ != nullptr && audio_sample_rate_ <= 0) return Refusal::kWriteHeader;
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
        (packet.data == nullptr && packet.size != 0) || (!video && audio_track_ == nullptr)) {
        return video ? Refusal::kWriteVideoFrame : Refusal::kWriteSoundFrame;
    }
    if (!video) return audio_track_->write_frame(packet);
    // A video packet that holds no frame is refused before it can end the wait for a key frame,
    // start the grid or the timeline, or move a timestamp: an empty one (the MPEG-TS muxer would
    // write nothing for it, after the segmenter had counted it), and for H.264 and HEVC one that
    // does not begin with a start code.
    if (packet.size == 0 ||
        (needs_start_code_ && !begins_with_start_code(packet.data, packet.size))) {
        return Refusal::kWriteVideoFrame;
    }
    return write_video_packet(packet);
}

Refusal MuxerOutput::write_video_packet(const DataPacket& packet) {
    // A presentation starts on a key frame: what comes before it is dropped without a message.
    if (awaiting_key_frame_) {
        if ((packet.flags & VXHLS_PACKET_FLAG_KEY) == 0) return Refusal::kNone;
        awaiting_key_frame_ = false;
    }
    AVPacket frame;
    init_stack_packet(&frame, packet.data, packet.size);
    // Only the key flag is the host's to set: FFmpeg's other bits steer its own machinery (0x2000
    // makes it read the payload as a frame pointer).
    frame.flags = packet.flags & AV_PKT_FLAG_KEY;
    frame.pts = packet.pts;
    frame.dts = packet.dts;
    frame.duration = static_cast<int64_t>(packet.duration);
    const AudioRunOn audio = audio_track_ != nullptr ? audio_track_->ran_on()
                                                     : AudioRunOn{AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    const bool discontinuity = timeline_.place(&frame, audio);
    video_stream_->set_stream_index(&frame);
    if (av_write_frame(format_context_.get(), &frame) < 0) return Refusal::kWriteVideoFrame;
    timeline_.commit(frame);
    if (audio_track_ != nullptr) {
        audio_track_->video_written(frame, timeline_.frame_interval(), discontinuity);
    }
    return Refusal::kNone;
}

}  // namespace vxhls
