#include "segment/input/video_dts.h"

#include <algorithm>
#include <vector>

namespace vxhls_segment {
namespace {

// Video packets without a dts that wait for one before one is made up without an anchor.
constexpr int kMaxPacketsWithoutDts = 16;

}  // namespace

VideoDts::~VideoDts() {
    for (AVPacket*& packet : queue_) av_packet_free(&packet);
}

void VideoDts::push(AVPacket* packet) {
    if (frame_step_ <= 1 && packet->duration > 1) frame_step_ = packet->duration;
    const bool known = packet->dts != AV_NOPTS_VALUE;
    queue_.push_back(packet);
    if (known) {
        resolve(false);
        packets_without_dts_ = 0;
    } else if (++packets_without_dts_ > kMaxPacketsWithoutDts) {
        // A stream that never gives a dts (raw elementary streams): no anchor is coming.
        resolve(true);
        packets_without_dts_ = 0;
    }
}

AVPacket* VideoDts::pop() {
    if (resolved_ == 0) return nullptr;
    AVPacket* packet = queue_.front();
    queue_.pop_front();
    --resolved_;
    return packet;
}

void VideoDts::finish() {
    resolve(true);
}

// The packets without a dts get steps of one frame below the next known dts (or, at the end of the
// input or when too many wait, below one made up above their pts and the last dts), kept at or
// below their own pts and growing. A packet without a pts, or one below its dts, takes its dts.
void VideoDts::resolve(bool no_anchor_coming) {
    std::vector<AVPacket*> waiting;
    int64_t anchor_dts = AV_NOPTS_VALUE;
    for (size_t i = resolved_; i < queue_.size(); ++i) {
        if (queue_[i]->dts == AV_NOPTS_VALUE) {
            waiting.push_back(queue_[i]);
        } else {
            anchor_dts = queue_[i]->dts;
            break;
        }
    }
    if (anchor_dts == AV_NOPTS_VALUE && no_anchor_coming && !waiting.empty()) {
        int64_t top = last_dts_;
        for (AVPacket* packet : waiting) {
            if (packet->pts != AV_NOPTS_VALUE && (top == AV_NOPTS_VALUE || packet->pts > top)) {
                top = packet->pts;
            }
        }
        anchor_dts = (top == AV_NOPTS_VALUE ? 0 : top) + frame_step_;
        if (last_dts_ != AV_NOPTS_VALUE) {
            const int64_t steps = static_cast<int64_t>(waiting.size()) + 1;
            anchor_dts = std::max(anchor_dts, last_dts_ + steps * frame_step_);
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
        made_up_ += waiting.size();
    }
    while (resolved_ < queue_.size() && queue_[resolved_]->dts != AV_NOPTS_VALUE) {
        AVPacket* packet = queue_[resolved_];
        // FFmpeg refuses a pts below the dts; without a pts the packet shows when it decodes.
        if (packet->pts == AV_NOPTS_VALUE || packet->pts < packet->dts) packet->pts = packet->dts;
        last_dts_ = packet->dts;
        ++resolved_;
    }
}

}  // namespace vxhls_segment
