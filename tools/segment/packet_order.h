// The order in which the tool hands packets to the library: the demuxer's, except that the first
// audio packet is placed against the video by its time, and that every video packet gets a dts
// that only grows, made up where the input gives none.
#pragma once

#include <cstdint>
#include <deque>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

class PacketOrder {
public:
    PacketOrder() = default;
    ~PacketOrder();
    PacketOrder(const PacketOrder&) = delete;
    PacketOrder& operator=(const PacketOrder&) = delete;

    // Before the first packet: the streams' time bases and one video frame in its time base.
    void start(AVRational video_time_base, int64_t frame_step, bool has_audio,
               AVRational audio_time_base);

    // Takes over a packet in the demuxer's order.
    void push_video(AVPacket* packet);
    void push_audio(AVPacket* packet);

    // The next packet to hand out, owned by the caller from then on (*video says its stream), or
    // nullptr while none is ready.
    AVPacket* pop(bool* video);

    // The input has ended: what waits becomes ready.
    void finish();

    // Video packets whose dts the order made up or raised.
    uint64_t derived_dts() const { return derived_dts_; }

private:
    struct Pending {
        AVPacket* packet;
        bool video;
        bool resolved;  // its dts is known
    };

    bool holding_for_audio() const;
    void try_place_audio();
    void place_audio(size_t placed);
    void resolve_pending_dts(bool no_anchor_coming);

    std::deque<Pending> queue_;
    AVRational video_time_base_{0, 1};
    AVRational audio_time_base_{0, 1};
    int64_t last_video_dts_ = AV_NOPTS_VALUE;
    int packets_without_dts_ = 0;  // waiting in a row
    int64_t frame_step_ = 1;       // one frame in the video time base, for made-up dts
    bool at_end_ = false;
    bool video_started_ = false;
    bool audio_placed_ = true;  // where the audio starts against the video is settled
    int64_t first_video_us_ = AV_NOPTS_VALUE;
    int64_t first_audio_us_ = AV_NOPTS_VALUE;
    uint64_t derived_dts_ = 0;
};
