/*
 * Opens an input through libavformat and turns it into an ordered run of packets from one video
 * stream and at most one AAC stream. A successful open() has to come first, as it picks the
 * streams, sets up their filters and creates the Interleaver. next() pops from that Interleaver
 * and, while nothing is ready, calls read_more(); packets then pass through take(), a filter if
 * one is set up, and queue(), where video goes through VideoDts first. Reads share
 * read_started_us_ with interrupt(), which ends them on a stop or a stall.
 */
#include "segment/input_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/time.h>
}

#include "media/adts.h"
#include "media/annexb.h"
#include "media/codec_map.h"
#include "media/error_text.h"
#include "media/stream_choice.h"
#include "segment/audio_carriage.h"
#include "segment/in_band_parameter_sets.h"
#include "segment/silent_aac_frame.h"

namespace {

// Packets read ahead, at most, to find the first audio frame of a stream whose decoder
// configuration comes only with its frames (ADTS in MPEG-TS).
constexpr size_t kMaxReadAhead = 500;

bool is_one_of(const char* name, std::initializer_list<const char*> names) {
    if (name == nullptr) return false;
    for (const char* candidate : names) {
        if (std::strcmp(name, candidate) == 0) return true;
    }
    return false;
}

}  // namespace

InputReader::~InputReader() {
    for (AVPacket*& packet : read_ahead_) av_packet_free(&packet);
    av_packet_free(&current_);
    av_packet_free(&read_packet_);
}

// FFmpeg calls this while it waits for data, and 1 makes it give up. The stop flag is tested
// first, so a stop is not recorded as a stall. A read_started_us_ of 0 means no read is under way;
// a timeout of 10.0 allows 10,000,000 microseconds.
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

bool InputReader::ended_whole() const {
    const AVFormatContext* context = input_.context();
    if (context == nullptr || context->url == nullptr) return false;
    const char* protocol = avio_find_protocol_name(context->url);
    if (is_one_of(protocol, {"file", "pipe", "fd"})) return true;
    // A download whose length the server gave, read to that length.
    if (context->pb == nullptr) return false;
    // A length the server did not give comes back negative, so the test for size > 0 fails.
    const int64_t size = avio_size(context->pb);
    return size > 0 && avio_tell(context->pb) >= size;
}

bool InputReader::open(InputOptions& options, std::string* error) {
    // Set before anything can fail, so that an early return reports a plain error unless a branch
    // below names another kind.
    failure_ = OpenFailure::kError;
    stop_ = options.stop;
    stall_timeout_ = options.stall_timeout;
    read_packet_ = av_packet_alloc();
    current_ = av_packet_alloc();
    if (read_packet_ == nullptr || current_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    // "-" is standard input, as for most command-line tools.
    const std::string url = options.url == "-" ? "pipe:0" : options.url;
    MediaOpening opening;
    opening.format = options.format;
    opening.options = &options.options;
    opening.interrupt = AVIOInterruptCB{&InputReader::interrupt, this};
    read_started_us_ = av_gettime_relative();
    int result = input_.open(url, opening, error);
    if (result >= 0) result = input_.read_stream_info(error);
    read_started_us_ = 0;
    if (result < 0) {
        if (result == AVERROR_DEMUXER_NOT_FOUND && !options.format.empty()) {
            failure_ = OpenFailure::kUsage;
        }
        if (stalled_) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", stall_timeout_);
            *error =
                "cannot open " + options.url + ": input stalled: no data for " + seconds + " s";
            failure_ = OpenFailure::kStalled;
        }
        return false;
    }
    // The empty key with AV_DICT_IGNORE_SUFFIX matches an entry of any name. Opening removes the
    // options it used, so one still here was not recognised.
    if (AVDictionaryEntry* unused =
            av_dict_get(options.options, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        *error = std::string("input option '") + unused->key + "' is not known to this input";
        failure_ = OpenFailure::kUsage;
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
        // At 25 frames a second in a 1/90000 time base, 1/25 s becomes 3600 ticks. A coarse time
        // base could round to 0, hence the minimum of 1, which VideoDts replaces with the first
        // packet duration above 1.
        frame_step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), video_.time_base));
    }
    video_dts_.start(frame_step);
    const std::string chain = in_band_filter_chain(par, input_.context()->iformat);
    if (!chain.empty()) {
        result = video_filter_.open_chain(chain, video);
        if (result < 0) {
            *error = "cannot set up the " + chain + " filters: " + av_error_text(result);
            return false;
        }
    }

    // Has to run before the settings are filled, which copy the time base and sample rate it
    // finds. Audio left out still gives true.
    if (!options.no_audio && !choose_audio(options.require_audio, error)) return false;
    Interleaver::Settings settings;
    settings.video_time_base = video_.time_base;
    settings.audio_time_base = audio_.time_base;
    settings.has_audio = has_audio();
    settings.sample_rate = audio_sample_rate;
    if (has_audio()) {
        std::string why;
        settings.silent_frame = make_silent_aac_frame(audio_sample_rate, audio_channels, &why);
        if (settings.silent_frame.empty()) {
            silence_note = why + "; gaps in the audio are not filled";
        }
    }
    order_ = std::make_unique<Interleaver>(std::move(settings));
    failure_ = OpenFailure::kNone;
    return true;
}

// The reason the library cannot carry the stream's audio as it is, or "". Without a decoder
// configuration (ADTS in MPEG-TS) it comes from the header of the first frame, read ahead.
std::string InputReader::carriage_problem(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    if (par->extradata != nullptr && par->extradata_size > 0) {
        return aac_carriage_problem(read_aac_config(par->extradata, par->extradata_size),
                                    par->ch_layout.nb_channels);
    }
    // Packets of all streams are kept in order, because the demuxer will not give them again;
    // read_more() replays them before it reads on. A read error, a first frame without an ADTS
    // header or 500 packets without audio give an empty reason, and the audio is then accepted.
    while (read_ahead_.size() < kMaxReadAhead) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) return "";
        read_started_us_ = av_gettime_relative();
        const int result = av_read_frame(input_.context(), packet);
        read_started_us_ = 0;
        if (result < 0) {
            av_packet_free(&packet);
            return "";
        }
        read_ahead_.push_back(packet);
        if (packet->stream_index != stream->index) continue;
        AdtsHeader header;
        if (!parse_adts_header(packet->data, packet->size, &header)) return "";
        const std::vector<uint8_t> config = adts_audio_specific_config(header);
        return aac_carriage_problem(read_aac_config(config.data(), static_cast<int>(config.size())),
                                    par->ch_layout.nb_channels);
    }
    return "";
}

// Audio that cannot be carried fails the opening only if it is required; otherwise it becomes a
// note, and an input without audio gets none. A filter that cannot be set up fails the opening in
// either case.
bool InputReader::choose_audio(bool require_audio, std::string* error) {
    const AudioChoice choice = choose_aac_stream(input_.context());
    std::string reason = choice.reason;
    if (const AVStream* stream = choice.stream) {
        const std::string problem = carriage_problem(stream);
        if (problem.empty()) {
            const AVCodecParameters* par = stream->codecpar;
            audio_.index = stream->index;
            audio_.time_base = stream->time_base;
            audio_.codec_name = "aac";
            audio_channels = par->ch_layout.nb_channels;
            audio_sample_rate = par->sample_rate;
            // FFmpeg's rate has 64 bits and this field 32: 128000 is kept, while 3000000000 would
            // not fit and becomes 0.
            audio_bit_rate = par->bit_rate > 0 && par->bit_rate <= INT32_MAX
                                 ? static_cast<int32_t>(par->bit_rate)
                                 : 0;
            // Strips ADTS headers where the input has them (MPEG-TS, .aac); raw frames pass.
            return make_filter("aac_adtstoasc", stream, &audio_filter_, error);
        }
        reason = "audio " + stream_label(stream) + " " + problem;
    }
    if (require_audio) {
        *error = reason + " (--require-audio)";
        return false;
    }
    if (choice.input_has_audio) audio_note = reason + ": audio is left out";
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

// A read may make nothing ready, since packets of other streams are skipped and VideoDts can hold
// video back. The loop therefore reads until the Interleaver gives a packet or the input has
// ended.
int InputReader::next(HostPacket* out) {
    for (;;) {
        bool video = false;
        bool silent = false;
        if (AVPacket* ready = order_->pop(&video, &silent)) {
            // The packet handed out by the previous call is freed here, which is why
            // HostPacket::packet lasts only until the next one.
            av_packet_free(&current_);
            current_ = ready;
            out->video = video;
            out->silent = silent;
            out->flags = current_->flags & AV_PKT_FLAG_KEY;
            out->pts = current_->pts;
            out->dts = current_->dts;
            out->duration = current_->duration;
            out->packet = current_;
            return 1;
        }
        // Tested after the pop, so that packets still in the Interleaver go out before the end
        // code is returned.
        if (at_end_) return end_code_;
        const int result = read_more();
        if (result < 0) {
            // A normal end becomes 0; an error is kept and returned once the queued packets are
            // out.
            end_code_ = result == AVERROR_EOF ? 0 : result;
            // The flush follows the path of the data: filters first, as they may still release
            // packets, then VideoDts, which gives the waiting ones a dts, and the Interleaver
            // last. In another order, packets would reach a stage already finished.
            if (video_filter_.get() != nullptr) {
                (void)filter_into_queue(video_filter_, nullptr, true);
            }
            if (audio_filter_.get() != nullptr) {
                (void)filter_into_queue(audio_filter_, nullptr, false);
            }
            video_dts_.finish();
            while (AVPacket* packet = video_dts_.pop()) order_->push_video(packet);
            order_->finish();
            at_end_ = true;
        }
    }
}

int InputReader::read_more() {
    if (!read_ahead_.empty()) {
        AVPacket* packet = read_ahead_.front();
        read_ahead_.pop_front();
        const int result = take(packet);
        av_packet_free(&packet);
        return result;
    }
    // The stall clock runs from the first read that found nothing, across retries.
    if (read_started_us_ == 0) read_started_us_ = av_gettime_relative();
    const int result = av_read_frame(input_.context(), read_packet_);
    if (result == AVERROR(EAGAIN)) {
        // The demuxer came back without waiting, so FFmpeg may not have asked interrupt() itself;
        // this call keeps stop and stall working across retries.
        if (interrupt(this) != 0) return AVERROR_EXIT;
        av_usleep(10000);  // a live demuxer with nothing yet: ask again
        return 0;
    }
    // Cleared after the read, so that time spent handling packets does not count towards a stall.
    read_started_us_ = 0;
    if (result < 0) return result;
    const int taken = take(read_packet_);
    // Packets that take() skipped or a filter refused still hold their data here; after a move
    // this does nothing.
    av_packet_unref(read_packet_);
    return taken;
}

// Passes a packet of the chosen streams on through its filter.
int InputReader::take(AVPacket* packet) {
    const int index = packet->stream_index;
    if (index != video_.index && index != audio_.index) return 0;
    const bool video = index == video_.index;
    BitstreamFilter& filter = video ? video_filter_ : audio_filter_;
    if (filter.get() != nullptr) {
        const int filtered = filter_into_queue(filter, packet, video);
        // A packet the filter refuses costs only itself: it is logged, and the 0 below lets
        // reading go on.
        if (filtered < 0) {
            av_log(nullptr, AV_LOG_WARNING, "packet of stream #%d dropped by %s: %s\n", index,
                   filter.name(), av_error_text(filtered).c_str());
        }
        return 0;
    }
    AVPacket* copy = av_packet_alloc();
    if (copy == nullptr) return AVERROR(ENOMEM);
    av_packet_move_ref(copy, packet);
    queue(copy, video);
    return 0;
}

// Takes over the packet. Video may wait in VideoDts until a dts is known, so one push can release
// no packet or several.
void InputReader::queue(AVPacket* packet, bool video) {
    if (!video) {
        order_->push_audio(packet);
        return;
    }
    video_dts_.push(packet);
    while (AVPacket* ready = video_dts_.pop()) order_->push_video(ready);
}

// Sends one packet, or null to flush, and queues whatever comes out. One packet in may give none
// or several out, so it receives until EAGAIN (more input needed) or EOF (flushed), which both
// count as success.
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
        queue(out, video);
    }
}
