// The clock that measures segments: where a packet lies on it and where its frame ends. With a
// video stream, each video packet is measured in its own stream's time base; without one, every
// stream's packets are rescaled to the first stream's time base, so that no duration ever mixes
// two time bases. A frame ends after its duration, else after the last interval between two
// frames of its stream, else after one tick.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

struct MeasuredPacket {
    AVRational time_base;  // of the values below
    int64_t pts;
    int64_t end;           // pts plus the frame's duration
    bool continues_frame;  // its dts (pts without one) is that of its stream's previous packet
};

// A plain record inside the private context, which FFmpeg allocates zeroed: its zero state knows
// no frame yet. It follows the muxer's two streams (video, audio); frames of any further stream
// end after their duration or one tick.
struct PacketClock {
    static constexpr int kStreams = 2;
    int32_t seen[kStreams];            // 1 once a frame of the stream was measured
    int64_t previous_order[kStreams];  // that frame's dts, its pts when it had none
    int64_t frame_interval[kStreams];  // the last positive step between two of its frames

    // The packet's place on the clock. `shared` names the stream whose time base every packet is
    // measured in, or is null when each is measured in its own.
    MeasuredPacket measure(const AVPacket& packet, const AVStream& stream, const AVStream* shared);
};

}  // namespace vxhls
