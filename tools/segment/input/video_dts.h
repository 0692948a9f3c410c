// Decode timestamps for the video packets that come without one: Matroska gives none to the first
// packets of a stream with B-frames, raw elementary streams none at all, and the library refuses a
// video packet without a dts. Every other timestamp passes through as the source gave it; jumps of
// the source's clock are the library's to follow.
#pragma once

#include <cstdint>
#include <deque>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace vxhls_segment {

class VideoDts {
public:
    VideoDts() = default;
    ~VideoDts();
    VideoDts(const VideoDts&) = delete;
    VideoDts& operator=(const VideoDts&) = delete;

    // One video frame in the stream's time base, for the steps between made-up dts.
    void start(int64_t frame_step) { frame_step_ = frame_step; }

    // Takes over a video packet in decode order.
    void push(AVPacket* packet);
    // The next packet with a dts, owned by the caller from then on, or nullptr while none is.
    AVPacket* pop();
    // The input has ended: packets still waiting for a dts get one.
    void finish();

    // Video packets whose dts was made up.
    uint64_t made_up() const { return made_up_; }

private:
    void resolve(bool no_anchor_coming);

    std::deque<AVPacket*> queue_;
    size_t resolved_ = 0;  // the first packets of the queue, whose dts is known
    int64_t last_dts_ = AV_NOPTS_VALUE;
    int packets_without_dts_ = 0;  // waiting in a row
    int64_t frame_step_ = 1;
    uint64_t made_up_ = 0;
};

}  // namespace vxhls_segment
