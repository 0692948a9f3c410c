/*
 * Turns an opened source into a pull stream of host packets. Opening picks the video and, if
 * wanted, the audio, sets up their filters and ends by building the interleaver, which the calls
 * for packets, counts and stopping need. A packet then goes from the source, or from the queue
 * filled while probing the audio, through the stream check and, for video, frame joining, on to
 * the stream's filter, the dts stage for video, and the interleaver. Reading happens just when the
 * interleaver has nothing ready, so one call may read many packets or none. At the end the stages
 * are flushed in that same order.
 */
#include "segment/input/input_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/adts.h"
#include "media/annexb.h"
#include "media/codec_map.h"
#include "media/error_text.h"
#include "media/stream_choice.h"
#include "segment/common/stop_signal.h"
#include "segment/input/audio_carriage.h"
#include "segment/input/in_band_parameter_sets.h"
#include "segment/input/silent_aac_frame.h"
#include "segment/input/source_start.h"

using vxhls_media::adts_audio_specific_config;
using vxhls_media::AdtsHeader;
using vxhls_media::AudioChoice;
using vxhls_media::av_error_text;
using vxhls_media::BitstreamFilter;
using vxhls_media::choose_aac_stream;
using vxhls_media::choose_video_stream;
using vxhls_media::host_video_codec_of;
using vxhls_media::is_length_prefixed;
using vxhls_media::parse_adts_header;
using vxhls_media::stream_label;
using vxhls_media::supported_video_codecs;

namespace vxhls_segment {
namespace {

// Packets read ahead, at most, to find the first audio frame of a stream whose decoder
// configuration comes only with its frames (ADTS in MPEG-TS).
constexpr size_t kMaxReadAhead = 500;

}  // namespace

InputReader::~InputReader() {
    // Packets read while probing the audio are still here if the reader goes away before next()
    // has replayed them.
    for (AVPacket*& packet : read_ahead_) av_packet_free(&packet);
    av_packet_free(&current_);
    av_packet_free(&read_packet_);
    av_packet_free(&filtered_);
}

std::optional<InputDescription> InputReader::open(const InputOptions& options, std::string* error) {
    failure_ = OpenFailure::kError;
    read_packet_ = av_packet_alloc();
    current_ = av_packet_alloc();
    if (read_packet_ == nullptr || current_ == nullptr) {
        *error = "out of memory";
        return std::nullopt;
    }
    // Taken before the opening, which can wait on the network, so that this wait does not shift
    // the time given to source_start().
    const int64_t opening_ms = wall_clock_ms();
    if (!source_.open(options, error)) {
        failure_ = source_.failure();
        return std::nullopt;
    }
    description_.start = source_start(source_.context(), opening_ms);
    // When the source already knows its real start, take_later_start() has nothing left to report.
    start_told_ = source_.context()->start_time_realtime != AV_NOPTS_VALUE;
    // The source has been read by now, so a failure below, filter setup included, counts as a
    // refusal, not as an unreachable source.
    failure_ = OpenFailure::kRefused;
    if (!choose_video(options, error)) return std::nullopt;
    if (!options.no_audio && !choose_audio(options.require_audio, error)) return std::nullopt;
    // Comes after both choices, because it copies their time bases and the audio's sample rate
    // into the interleaver's settings.
    start_interleaver();
    failure_ = OpenFailure::kNone;
    return description_;
}

// The video stream, its description, the made-up dts' step and its filter chain.
bool InputReader::choose_video(const InputOptions& options, std::string* error) {
    const AVStream* video =
        choose_video_stream(source_.context(), options.video_stream, options.url, error);
    if (video == nullptr) return false;
    const AVCodecParameters* par = video->codecpar;
    description_.host_video_codec = host_video_codec_of(par->codec_id);
    if (description_.host_video_codec == 0) {
        *error = "video codec " + std::string(avcodec_get_name(par->codec_id)) + " of stream #" +
                 std::to_string(video->index) +
                 " is not supported; supported: " + supported_video_codecs();
        return false;
    }
    description_.video.index = video->index;
    description_.video.time_base = video->time_base;
    description_.video.codec_name = avcodec_get_name(par->codec_id);
    description_.width = par->width;
    description_.height = par->height;
    // One frame in the video time base, for made-up dts.
    int64_t frame_step = 1;
    // The average rate is preferred, r_frame_rate is the fallback. If neither is usable, the step
    // stays at one tick.
    AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        // At 25 fps in a 1/90000 time base this gives 3600 ticks. In a 1/10 time base a frame is
        // 0.4 ticks, which rounds to 0, so the lower bound makes it 1 and made-up dts can still
        // advance.
        frame_step =
            std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), description_.video.time_base));
    }
    video_dts_.start(frame_step);
    // Frames are joined before video_filter_ converts them, so the assembler is told the form of
    // the input, not that of the output.
    frames_.start(par->codec_id, !is_length_prefixed(par));
    const std::string chain = in_band_filter_chain(par, source_.context()->iformat);
    if (!chain.empty()) {
        const int result = video_filter_.open_chain(chain, video);
        if (result < 0) {
            *error = "cannot set up the " + chain + " filters: " + av_error_text(result);
            return false;
        }
    }
    return true;
}

// Audio that is missing or cannot be carried fails the opening only under --require-audio;
// otherwise audio.index stays -1 and a note gives the reason. A usable stream whose filter cannot
// be set up fails it in both cases.
bool InputReader::choose_audio(bool require_audio, std::string* error) {
    const AudioChoice choice = choose_aac_stream(source_.context());
    std::string reason = choice.reason;
    if (const AVStream* stream = choice.stream) {
        const std::string problem = carriage_problem(stream);
        if (problem.empty()) {
            const AVCodecParameters* par = stream->codecpar;
            description_.audio.index = stream->index;
            description_.audio.time_base = stream->time_base;
            description_.audio.codec_name = "aac";
            description_.audio_channels = par->ch_layout.nb_channels;
            description_.audio_sample_rate = par->sample_rate;
            // The field is 32 bits wide while FFmpeg's is 64: 128000 is kept, an unset rate or
            // 3000000000 becomes 0.
            description_.audio_bit_rate = par->bit_rate > 0 && par->bit_rate <= INT32_MAX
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
    // An input with no audio at all gets no note, so there is nothing to warn about.
    if (choice.input_has_audio) description_.audio_note = reason + ": audio is left out";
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
    while (read_ahead_.size() < kMaxReadAhead) {
        AVPacket* packet = av_packet_alloc();
        if (packet == nullptr) return "";
        const int result = source_.read(packet);
        if (result < 0) {
            // A failed read ends the search without a verdict: the empty answer keeps the audio,
            // and what was read so far stays queued for next().
            av_packet_free(&packet);
            return "";
        }
        // Queued before it is looked at, whatever its stream, so that probing loses nothing:
        // read_more() replays these packets in their order.
        read_ahead_.push_back(packet);
        if (packet->stream_index != stream->index) continue;
        AdtsHeader header;
        if (!parse_adts_header(packet->data, packet->size, &header)) return "";
        // The header is turned into the same kind of configuration that extradata holds, so both
        // paths share one check.
        const std::vector<uint8_t> config = adts_audio_specific_config(header);
        return aac_carriage_problem(read_aac_config(config.data(), static_cast<int>(config.size())),
                                    par->ch_layout.nb_channels);
    }
    return "";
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

// The interleaver, with a silent frame for the audio's gaps when this FFmpeg can make one.
void InputReader::start_interleaver() {
    Interleaver::Settings settings;
    settings.video_time_base = description_.video.time_base;
    settings.audio_time_base = description_.audio.time_base;
    settings.has_audio = description_.has_audio();
    settings.sample_rate = description_.audio_sample_rate;
    if (description_.has_audio()) {
        std::string why;
        settings.silent_frame = make_silent_aac_frame(description_.audio_sample_rate,
                                                      description_.audio_channels, &why);
        // Not a failure: without a silent frame the interleaver closes gaps by moving the next
        // source frame up.
        if (settings.silent_frame.empty()) {
            description_.silence_note = why + "; gaps in the audio are not filled";
        }
    }
    order_ = std::make_unique<Interleaver>(std::move(settings));
}

std::optional<SourceStart> InputReader::take_later_start() {
    if (start_told_ || source_.context() == nullptr) return std::nullopt;
    if (source_.context()->start_time_realtime == AV_NOPTS_VALUE) return std::nullopt;
    start_told_ = true;
    // The earlier estimate is passed in place of the opening time; start_told_ makes this a
    // one-time report.
    description_.start = source_start(source_.context(), description_.start.unix_ms);
    return description_.start;
}

int InputReader::next(HostPacket* out) {
    for (;;) {
        bool video = false;
        bool silent = false;
        // Ready packets go out before the end is looked at, so a read error reaches the caller
        // after the packets that came before it. Further calls then return the same end code.
        if (AVPacket* ready = order_->pop(&video, &silent)) {
            // Popping hands over ownership. The packet given out by the previous call dies here,
            // so the caller must be done with it.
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
        if (at_end_) return end_code_;
        const int result = read_more();
        // A read that a stop signal broke off ends as a stop does, not as the end of the input.
        if (result < 0 && stop_requested()) {
            stop();
            continue;
        }
        if (result < 0) {
            // A plain end becomes 0; other errors, such as AVERROR_EXIT from a stall, are kept
            // until the queue is drained.
            end_code_ = result == AVERROR_EOF ? 0 : result;
            // The flush follows the data path: the last joined frame must enter the filter before
            // the null packet ends it, and the filter's last output must reach video_dts_ before
            // that is finished. Errors are ignored, as the input is over anyway.
            if (AVPacket* last = frames_.finish()) (void)pass_on(last, true);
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

void InputReader::stop() {
    // An end already reached keeps its code; a late stop must not turn a read error into 0.
    if (at_end_) return;
    // A frame still being joined or waiting for its dts comes after everything the interleaver
    // holds: it is left out with the rest.
    order_->stop();
    at_end_ = true;
    end_code_ = 0;
}

int InputReader::read_more() {
    // Packets from probing are older than anything the source still has, so they go first.
    if (!read_ahead_.empty()) {
        AVPacket* packet = read_ahead_.front();
        read_ahead_.pop_front();
        const int result = take(packet);
        av_packet_free(&packet);
        return result;
    }
    const int result = source_.read(read_packet_);
    if (result == AVERROR(EAGAIN)) return 0;  // the source paused: ask again
    if (result < 0) return result;
    const int taken = take(read_packet_);
    // Needed for packets take() ignored; where the reference was moved on, the packet is already
    // blank and this does nothing.
    av_packet_unref(read_packet_);
    return taken;
}

// Takes a packet of the chosen streams; video goes by whole frames.
int InputReader::take(AVPacket* packet) {
    const int index = packet->stream_index;
    // Without audio its index is -1, which matches no packet.
    if (index != description_.video.index && index != description_.audio.index) return 0;
    const bool video = index == description_.video.index;
    if (!video) return pass_on(packet, false);
    // Null means that no whole frame is ready yet, which is not an error. pass_on() empties a
    // returned frame but leaves the AVPacket itself to its owner.
    AVPacket* frame = frames_.push(packet);
    return frame != nullptr ? pass_on(frame, true) : 0;
}

// Passes a packet on through its stream's filter, taking its reference.
int InputReader::pass_on(AVPacket* packet, bool video) {
    BitstreamFilter& filter = video ? video_filter_ : audio_filter_;
    if (filter.get() != nullptr) {
        // Saved for the warning, since a successful send blanks the packet even if receiving fails
        // afterwards.
        const int index = packet->stream_index;
        const int filtered = filter_into_queue(filter, packet, video);
        if (filtered < 0) {
            av_log(nullptr, AV_LOG_WARNING, "packet of stream #%d dropped by %s: %s\n", index,
                   filter.name(), av_error_text(filtered).c_str());
        }
        av_packet_unref(packet);
        // A filter error costs this packet but does not end the input, so it is not passed up.
        return 0;
    }
    AVPacket* copy = av_packet_alloc();
    if (copy == nullptr) return AVERROR(ENOMEM);
    // The queue keeps the AVPacket it is given, while the caller reuses or frees its own, so the
    // data moves into a new one.
    av_packet_move_ref(copy, packet);
    queue(copy, video);
    return 0;
}

int InputReader::filter_into_queue(BitstreamFilter& filter, AVPacket* packet, bool video) {
    // A null packet tells the filter that the stream has ended. Draining it below until it wants
    // more input is what lets it accept the next send.
    int result = av_bsf_send_packet(filter.get(), packet);
    if (result < 0) return result;
    for (;;) {
        // The packet that receives is kept when the filter has nothing more: one allocation per
        // packet handed on, none per question asked.
        if (filtered_ == nullptr) filtered_ = av_packet_alloc();
        if (filtered_ == nullptr) return AVERROR(ENOMEM);
        result = av_bsf_receive_packet(filter.get(), filtered_);
        // Both codes just mean that nothing more comes out for now or at all; one packet in may
        // give none or several out.
        if (result < 0) return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? 0 : result;
        queue(filtered_, video);
        // The queue owns it now. Keeping the pointer would overwrite a queued packet on the next
        // round and free it twice.
        filtered_ = nullptr;
    }
}

void InputReader::queue(AVPacket* packet, bool video) {
    if (!video) {
        order_->push_audio(packet);
        return;
    }
    // The dts stage may hold a packet back and later release several at once, so one push can lead
    // to no pop or to many.
    video_dts_.push(packet);
    while (AVPacket* ready = video_dts_.pop()) order_->push_video(ready);
}

}  // namespace vxhls_segment
