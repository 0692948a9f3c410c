/*
 * Places each packet on the measuring clock, filling in a missing duration from the stream's
 * remembered frame spacing before any change of time base.
 */
#include "hls/packet_clock.h"

#include "wrapping_arithmetic.h"

namespace vxhls {

MeasuredPacket PacketClock::measure(const AVPacket& packet, const AVStream& stream,
                                    const AVStream* shared) {
    int64_t duration = packet.duration;
    bool continues_frame = false;
    const int index = stream.index;
    if (index >= 0 && index < kStreams) {
        // Decode order is preferred because pts can jump back between reordered frames.
        const int64_t order = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
        if (seen[index]) {
            const int64_t step = wrapping_subtract(order, previous_order[index]);
            // A zero or backward step keeps the old interval: dts 0, 3000, 3000 leaves 3000 and
            // marks the third packet as continuing.
            if (step > 0) frame_interval[index] = step;
            continues_frame = step == 0;
        }
        seen[index] = 1;
        previous_order[index] = order;
        if (duration <= 0) duration = frame_interval[index];
    }
    if (duration <= 0) duration = 1;
    MeasuredPacket measured{stream.time_base, packet.pts, wrapping_add(packet.pts, duration),
                            continues_frame};
    if (shared != nullptr && (shared->time_base.num != stream.time_base.num ||
                              shared->time_base.den != stream.time_base.den)) {
        measured.time_base = shared->time_base;
        // Both ends are rescaled as positions, so rounding errors do not add up: 1024 to 2048 at
        // 1/48000 becomes 1920 to 3840 at 1/90000.
        measured.pts = av_rescale_q(measured.pts, stream.time_base, shared->time_base);
        measured.end = av_rescale_q(measured.end, stream.time_base, shared->time_base);
    }
    return measured;
}

}  // namespace vxhls
