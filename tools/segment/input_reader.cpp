#include "segment/input_reader.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/time.h>
}

#include "media/annexb.h"
#include "media/codec_map.h"
#include "media/error_text.h"
#include "media/stream_choice.h"

namespace {

// Video packets without a dts that wait for one before the reader makes one up.
constexpr int kMaxPacketsWithoutDts = 16;

// How far the reader looks ahead to place the first audio packet against the video.
constexpr int64_t kAudioLookAheadUs = 2000000;

}  // namespace

InputReader::~InputReader() {
    for (auto& pending : queue_) av_packet_free(&pending.packet);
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
    AVRational rate = video->avg_frame_rate.num > 0 ? video->avg_frame_rate : video->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        frame_step_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), video_.time_base));
    }
    if (const char* name = annexb_filter_name(par->codec_id)) {
        if (!make_filter(name, video, &video_filter_, error)) return false;
    }

    if (!options.no_audio && !choose_audio(options.require_audio, error)) return false;
    audio_placed_ = audio_.index < 0;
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
        if (!queue_.empty() && queue_.front().resolved && !holding_for_audio()) {
            Pending pending = queue_.front();
            queue_.pop_front();
            av_packet_free(&current_);
            current_ = pending.packet;
            out->video = pending.video;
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
            if (video_filter_.get() != nullptr)
                (void)filter_into_queue(video_filter_, nullptr, true);
            if (audio_filter_.get() != nullptr) {
                (void)filter_into_queue(audio_filter_, nullptr, false);
            }
            resolve_pending_dts(true);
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
                queue_video(copy);
            } else {
                queue_audio(copy);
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
            queue_video(out);
        } else {
            queue_audio(out);
        }
    }
}

void InputReader::queue_video(AVPacket* packet) {
    if (frame_step_ <= 1 && packet->duration > 1) frame_step_ = packet->duration;
    video_started_ = true;
    if (!audio_placed_) {
        // Held back for a short look-ahead only; audio that starts later than that is stamped
        // as the library does by itself, in file order.
        if (packet->pts == AV_NOPTS_VALUE) {
            audio_placed_ = true;
        } else {
            const int64_t pts_us = av_rescale_q(packet->pts, video_.time_base, AV_TIME_BASE_Q);
            if (first_video_us_ == AV_NOPTS_VALUE) first_video_us_ = pts_us;
            if (pts_us - first_video_us_ > kAudioLookAheadUs) audio_placed_ = true;
        }
    }
    const bool known = packet->dts != AV_NOPTS_VALUE;
    queue_.push_back(Pending{packet, true, false});
    if (known) {
        resolve_pending_dts(false);
    } else if (++packets_without_dts_ > kMaxPacketsWithoutDts) {
        // A stream that never gives a dts (raw elementary streams): no anchor is coming.
        resolve_pending_dts(true);
    }
    if (known || packets_without_dts_ > kMaxPacketsWithoutDts) packets_without_dts_ = 0;
    try_place_audio();
}

// The library stamps the first audio frame with the pts of the video packet written just before
// it, every later one 1024 samples on, and drops audio written before any video. So the reader
// holds both streams until it sees where the audio starts against the video: audio from before
// the first video packet's pts goes ahead of all video (the library drops it), and the first
// audio packet from then on goes right after the video packet whose pts is nearest its own. In
// file order it would follow whatever video was decoded before it, which B-frames put several
// frames later, and would shift all audio by that much.
void InputReader::queue_audio(AVPacket* packet) {
    queue_.push_back(Pending{packet, false, true});
    if (audio_placed_) return;
    if (packet->pts == AV_NOPTS_VALUE) {
        audio_placed_ = true;  // nothing to place it by: file order, as the library takes it
        return;
    }
    const int64_t audio_us = av_rescale_q(packet->pts, audio_.time_base, AV_TIME_BASE_Q);
    if (first_audio_us_ == AV_NOPTS_VALUE) first_audio_us_ = audio_us;
    if (!video_started_ && audio_us - first_audio_us_ > kAudioLookAheadUs) audio_placed_ = true;
    try_place_audio();
}

void InputReader::try_place_audio() {
    if (audio_placed_ || !video_started_) return;
    for (size_t i = 0; i < queue_.size(); ++i) {
        const AVPacket* audio = queue_[i].packet;
        if (queue_[i].video) continue;
        const int64_t half_frame =
            av_rescale_q(audio->duration, audio_.time_base, AV_TIME_BASE_Q) / 2;
        if (av_rescale_q(audio->pts, audio_.time_base, AV_TIME_BASE_Q) + half_frame >=
            first_video_us_) {
            place_audio(i);
            return;
        }
    }
}

bool InputReader::holding_for_audio() const {
    return audio_.index >= 0 && !audio_placed_ && !at_end_;
}

// `placed` is the first audio packet in the queue at or after the video's start.
void InputReader::place_audio(size_t placed) {
    audio_placed_ = true;
    std::vector<Pending> items(queue_.begin(), queue_.end());
    queue_.clear();
    const int64_t audio_us =
        av_rescale_q(items[placed].packet->pts, audio_.time_base, AV_TIME_BASE_Q);
    size_t nearest = items.size();
    int64_t nearest_distance = INT64_MAX;
    for (size_t i = 0; i < items.size(); ++i) {
        const AVPacket* video = items[i].packet;
        if (!items[i].video || video->pts == AV_NOPTS_VALUE) continue;
        const int64_t distance =
            std::llabs(av_rescale_q(video->pts, video_.time_base, AV_TIME_BASE_Q) - audio_us);
        if (distance < nearest_distance) {
            nearest = i;
            nearest_distance = distance;
        }
    }
    // Audio from before the video's start goes ahead of all video; the placed packet follows
    // the nearest video packet, and audio queued after it follows it in order.
    for (size_t i = 0; i < placed; ++i) {
        if (!items[i].video) queue_.push_back(items[i]);
    }
    std::vector<Pending> following;
    bool placed_out = false;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].video) {
            queue_.push_back(items[i]);
        } else if (i > placed) {
            if (placed_out) {
                queue_.push_back(items[i]);
            } else {
                following.push_back(items[i]);
            }
        }
        if (i == nearest) {
            queue_.push_back(items[placed]);
            queue_.insert(queue_.end(), following.begin(), following.end());
            following.clear();
            placed_out = true;
        }
    }
    if (!placed_out) {
        queue_.push_back(items[placed]);
        queue_.insert(queue_.end(), following.begin(), following.end());
    }
}

// A video packet's dts may be missing (Matroska gives none to the first packets of a stream with
// B-frames) or fail to grow. The library refuses such a packet, so the reader makes one up: the
// packets without a dts get steps of one frame below the next known dts (or, at the end of the
// input or when too many wait, below a made-up one above their pts), kept at or below their own
// pts and strictly growing. A packet without a pts takes its dts as pts.
void InputReader::resolve_pending_dts(bool no_anchor_coming) {
    std::vector<AVPacket*> waiting;
    AVPacket* anchor = nullptr;
    for (auto& pending : queue_) {
        if (!pending.video || pending.resolved) continue;
        if (pending.packet->dts == AV_NOPTS_VALUE) {
            waiting.push_back(pending.packet);
        } else {
            anchor = pending.packet;
        }
    }
    int64_t anchor_dts = AV_NOPTS_VALUE;
    if (anchor != nullptr) {
        anchor_dts = anchor->dts;
    } else if (no_anchor_coming && !waiting.empty()) {
        // Above every pts waiting, and one frame apiece above the last dts given.
        int64_t top = last_video_dts_;
        for (AVPacket* packet : waiting) {
            if (packet->pts != AV_NOPTS_VALUE && (top == AV_NOPTS_VALUE || packet->pts > top)) {
                top = packet->pts;
            }
        }
        anchor_dts = (top == AV_NOPTS_VALUE ? 0 : top) + frame_step_;
        if (last_video_dts_ != AV_NOPTS_VALUE) {
            const int64_t steps = static_cast<int64_t>(waiting.size()) + 1;
            anchor_dts = std::max(anchor_dts, last_video_dts_ + steps * frame_step_);
        }
    }
    if (anchor_dts != AV_NOPTS_VALUE) {
        int64_t ceiling = anchor_dts;
        for (size_t k = waiting.size(); k-- > 0;) {
            int64_t dts = anchor_dts - static_cast<int64_t>(waiting.size() - k) * frame_step_;
            dts = std::min(dts, ceiling - 1);
            if (waiting[k]->pts != AV_NOPTS_VALUE) dts = std::min(dts, waiting[k]->pts);
            waiting[k]->dts = dts;
            ceiling = dts;
        }
    }
    for (auto& pending : queue_) {
        if (!pending.video || pending.resolved) continue;
        AVPacket* packet = pending.packet;
        if (packet->dts == AV_NOPTS_VALUE) break;  // still waiting for a known dts
        const bool made_up = std::find(waiting.begin(), waiting.end(), packet) != waiting.end();
        if (last_video_dts_ != AV_NOPTS_VALUE && packet->dts <= last_video_dts_) {
            packet->dts = last_video_dts_ + 1;
            if (!made_up) ++derived_dts;
        }
        if (made_up) ++derived_dts;
        if (packet->pts == AV_NOPTS_VALUE || packet->pts < packet->dts) packet->pts = packet->dts;
        last_video_dts_ = packet->dts;
        pending.resolved = true;
    }
}
