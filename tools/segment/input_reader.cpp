#include "segment/input_reader.h"

#include <algorithm>

extern "C" {
#include <libavutil/time.h>
}

#include "media/annexb.h"
#include "media/codec_map.h"
#include "media/error_text.h"
#include "media/stream_choice.h"

InputReader::~InputReader() {
    av_packet_free(&current_);
    av_packet_free(&read_packet_);
}

int InputReader::interrupt(void* opaque) {
    auto* reader = static_cast<InputReader*>(opaque);
    if (reader->stop_ != nullptr && *reader->stop_ != 0) return 1;
    if (reader->stall_timeout_ > 0 && reader->read_started_us_ != 0 &&
        av_gettime_relative() - reader->read_started_us_ > reader->stall_timeout_ * 1e6) {
        reader->stalled_ = true;
        return 1;
    }
    return 0;
}

bool InputReader::open(InputOptions& options, std::string* error) {
    stop_ = options.stop;
    stall_timeout_ = options.stall_timeout;
    read_packet_ = av_packet_alloc();
    current_ = av_packet_alloc();
    if (read_packet_ == nullptr || current_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    MediaOpening opening;
    opening.format = options.format;
    opening.options = &options.options;
    opening.interrupt = AVIOInterruptCB{&InputReader::interrupt, this};
    read_started_us_ = av_gettime_relative();
    int result = input_.open(options.url, opening, error);
    if (result >= 0) result = input_.read_stream_info(error);
    read_started_us_ = 0;
    if (result < 0) {
        if (stalled_) *error = "cannot open " + options.url + ": no data (stalled)";
        return false;
    }
    if (AVDictionaryEntry* unused =
            av_dict_get(options.options, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        *error = std::string("input option '") + unused->key + "' is not known to this input";
        return false;
    }

    const AVStream* video =
        choose_video_stream(input_.context(), options.video_stream, options.url, error);
    if (video == nullptr) return false;
    const AVCodecParameters* par = video->codecpar;
    host_video_codec = host_video_codec_of(par->codec_id);
    if (host_video_codec == 0) {
        *error = "video codec " + std::string(avcodec_get_name(par->codec_id)) + " of stream #" +
                 std::to_string(video->index) +
                 " is not supported; supported: " + supported_video_codecs();
        return false;
    }
    video_.index = video->index;
    video_.time_base = video->time_base;
    video_.codec_name = avcodec_get_name(par->codec_id);
    width = par->width;
    height = par->height;
    // One frame in the video time base, for made-up dts.
    int64_t frame_step = 1;
    AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        frame_step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), video_.time_base));
    }
    if (const char* name = annexb_filter_name(par->codec_id)) {
        if (!make_filter(name, video, &video_filter_, error)) return false;
    }

    if (!options.no_audio && !choose_audio(options.require_audio, error)) return false;
    order_.start(video_.time_base, frame_step, has_audio(), audio_.time_base);
    return true;
}

bool InputReader::choose_audio(bool require_audio, std::string* error) {
    const AudioChoice choice = choose_aac_stream(input_.context());
    if (const AVStream* stream = choice.stream) {
        const AVCodecParameters* par = stream->codecpar;
        audio_.index = stream->index;
        audio_.time_base = stream->time_base;
        audio_.codec_name = "aac";
        audio_channels = par->ch_layout.nb_channels;
        audio_sample_rate = par->sample_rate;
        audio_bit_rate = par->bit_rate > 0 && par->bit_rate <= INT32_MAX
                             ? static_cast<int32_t>(par->bit_rate)
                             : 0;
        // Strips ADTS headers where the input has them (MPEG-TS, .aac); raw frames pass.
        return make_filter("aac_adtstoasc", stream, &audio_filter_, error);
    }
    if (require_audio) {
        *error = choice.reason + " (--require-audio)";
        return false;
    }
    if (choice.input_has_audio) audio_note = choice.reason + ": audio is left out";
    return true;
}

bool InputReader::make_filter(const char* name, const AVStream* stream, BitstreamFilter* filter,
                              std::string* error) {
    const int result = filter->open(name, stream);
    if (result < 0) {
        *error = std::string("cannot set up the ") + name + " filter: " + av_error_text(result);
        return false;
    }
    return true;
}

int InputReader::next(HostPacket* out) {
    for (;;) {
        bool video = false;
        if (AVPacket* ready = order_.pop(&video)) {
            av_packet_free(&current_);
            current_ = ready;
            out->video = video;
            out->flags = current_->flags & AV_PKT_FLAG_KEY;
            out->pts = current_->pts;
            out->dts = current_->dts;
            out->duration = current_->duration;
            out->packet = current_;
            return 1;
        }
        if (at_end_) return end_code_;
        const int result = read_more();
        if (result < 0) {
            end_code_ = result == AVERROR_EOF ? 0 : result;
            if (video_filter_.get() != nullptr) {
                (void)filter_into_queue(video_filter_, nullptr, true);
            }
            if (audio_filter_.get() != nullptr) {
                (void)filter_into_queue(audio_filter_, nullptr, false);
            }
            order_.finish();
            at_end_ = true;
        }
    }
}

int InputReader::read_more() {
    // The stall clock runs from the first read that found nothing, across retries.
    if (read_started_us_ == 0) read_started_us_ = av_gettime_relative();
    const int result = av_read_frame(input_.context(), read_packet_);
    if (result == AVERROR(EAGAIN)) {
        if (interrupt(this) != 0) return AVERROR_EXIT;
        av_usleep(10000);  // a live demuxer with nothing yet: ask again
        return 0;
    }
    read_started_us_ = 0;
    if (result < 0) return result;
    const int index = read_packet_->stream_index;
    if (index == video_.index || index == audio_.index) {
        const bool video = index == video_.index;
        BitstreamFilter& filter = video ? video_filter_ : audio_filter_;
        if (filter.get() != nullptr) {
            const int filtered = filter_into_queue(filter, read_packet_, video);
            if (filtered < 0) {
                av_log(nullptr, AV_LOG_WARNING, "packet of stream #%d dropped by %s: %s\n", index,
                       filter.name(), av_error_text(filtered).c_str());
            }
        } else {
            AVPacket* copy = av_packet_alloc();
            if (copy == nullptr) return AVERROR(ENOMEM);
            av_packet_move_ref(copy, read_packet_);
            if (video) {
                order_.push_video(copy);
            } else {
                order_.push_audio(copy);
            }
        }
    }
    av_packet_unref(read_packet_);
    return 0;
}

int InputReader::filter_into_queue(BitstreamFilter& filter, AVPacket* packet, bool video) {
    int result = av_bsf_send_packet(filter.get(), packet);
    if (result < 0) return result;
    for (;;) {
        AVPacket* out = av_packet_alloc();
        if (out == nullptr) return AVERROR(ENOMEM);
        result = av_bsf_receive_packet(filter.get(), out);
        if (result < 0) {
            av_packet_free(&out);
            return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? 0 : result;
        }
        if (video) {
            order_.push_video(out);
        } else {
            order_.push_audio(out);
        }
    }
}
