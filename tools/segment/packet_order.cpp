#include "segment/packet_order.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Video packets without a dts that wait for one before the order makes one up.
constexpr int kMaxPacketsWithoutDts = 16;

// How far the order looks ahead to place the first audio packet against the video.
constexpr int64_t kAudioLookAheadUs = 2000000;

}  // namespace

PacketOrder::~PacketOrder() {
    for (auto& pending : queue_) av_packet_free(&pending.packet);
}

void PacketOrder::start(AVRational video_time_base, int64_t frame_step, bool has_audio,
                        AVRational audio_time_base) {
    video_time_base_ = video_time_base;
    frame_step_ = frame_step;
    audio_time_base_ = audio_time_base;
    audio_placed_ = !has_audio;
}

AVPacket* PacketOrder::pop(bool* video) {
    if (queue_.empty() || !queue_.front().resolved || holding_for_audio()) return nullptr;
    const Pending pending = queue_.front();
    queue_.pop_front();
    *video = pending.video;
    return pending.packet;
}

void PacketOrder::finish() {
    resolve_pending_dts(true);
    at_end_ = true;
}

void PacketOrder::push_video(AVPacket* packet) {
    if (frame_step_ <= 1 && packet->duration > 1) frame_step_ = packet->duration;
    video_started_ = true;
    if (!audio_placed_) {
        // Held back for a short look-ahead only; audio that starts later than that is stamped
        // as the library does by itself, in file order.
        if (packet->pts == AV_NOPTS_VALUE) {
            audio_placed_ = true;
        } else {
            const int64_t pts_us = av_rescale_q(packet->pts, video_time_base_, AV_TIME_BASE_Q);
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
// it, every later one 1024 samples on, and drops audio written before any video. So the order
// holds both streams until it sees where the audio starts against the video: audio from before
// the first video packet's pts goes ahead of all video (the library drops it), and the first
// audio packet from then on goes right after the video packet whose pts is nearest its own. In
// file order it would follow whatever video was decoded before it, which B-frames put several
// frames later, and would shift all audio by that much.
void PacketOrder::push_audio(AVPacket* packet) {
    queue_.push_back(Pending{packet, false, true});
    if (audio_placed_) return;
    if (packet->pts == AV_NOPTS_VALUE) {
        audio_placed_ = true;  // nothing to place it by: file order, as the library takes it
        return;
    }
    const int64_t audio_us = av_rescale_q(packet->pts, audio_time_base_, AV_TIME_BASE_Q);
    if (first_audio_us_ == AV_NOPTS_VALUE) first_audio_us_ = audio_us;
    if (!video_started_ && audio_us - first_audio_us_ > kAudioLookAheadUs) audio_placed_ = true;
    try_place_audio();
}

void PacketOrder::try_place_audio() {
    if (audio_placed_ || !video_started_) return;
    for (size_t i = 0; i < queue_.size(); ++i) {
        const AVPacket* audio = queue_[i].packet;
        if (queue_[i].video) continue;
        const int64_t half_frame =
            av_rescale_q(audio->duration, audio_time_base_, AV_TIME_BASE_Q) / 2;
        if (av_rescale_q(audio->pts, audio_time_base_, AV_TIME_BASE_Q) + half_frame >=
            first_video_us_) {
            place_audio(i);
            return;
        }
    }
}

bool PacketOrder::holding_for_audio() const {
    return !audio_placed_ && !at_end_;
}

// `placed` is the first audio packet in the queue at or after the video's start.
void PacketOrder::place_audio(size_t placed) {
    audio_placed_ = true;
    std::vector<Pending> items(queue_.begin(), queue_.end());
    queue_.clear();
    const int64_t audio_us =
        av_rescale_q(items[placed].packet->pts, audio_time_base_, AV_TIME_BASE_Q);
    size_t nearest = items.size();
    int64_t nearest_distance = INT64_MAX;
    for (size_t i = 0; i < items.size(); ++i) {
        const AVPacket* video = items[i].packet;
        if (!items[i].video || video->pts == AV_NOPTS_VALUE) continue;
        const int64_t distance =
            std::llabs(av_rescale_q(video->pts, video_time_base_, AV_TIME_BASE_Q) - audio_us);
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
// B-frames) or fail to grow. The library refuses such a packet, so the order makes one up: the
// packets without a dts get steps of one frame below the next known dts (or, at the end of the
// input or when too many wait, below a made-up one above their pts), kept at or below their own
// pts and strictly growing. A packet without a pts takes its dts as pts.
void PacketOrder::resolve_pending_dts(bool no_anchor_coming) {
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
            if (!made_up) ++derived_dts_;
        }
        if (made_up) ++derived_dts_;
        if (packet->pts == AV_NOPTS_VALUE || packet->pts < packet->dts) packet->pts = packet->dts;
        last_video_dts_ = packet->dts;
        pending.resolved = true;
    }
}
