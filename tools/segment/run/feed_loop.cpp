/*
 * Passes one reused HostPacket through a fixed order of steps: the clock moves its timestamps, the
 * moved decode time paces it, and only then does the muxer get it. Counters and metrics follow the
 * write, so they describe packets already handed over. A failed output is noticed after the write
 * and gives 0, as a plain end does, so the caller has to ask the output too.
 */
#include "segment/run/feed_loop.h"

#include <optional>

extern "C" {
#include <libavutil/time.h>
}

#include "segment/common/stop_signal.h"
#include "segment/run/pacer.h"

namespace vxhls_segment {
namespace {

// The library's view of a packet: it reads the bytes during the call only.
DataPacket data_packet_of(const HostPacket& packet) {
    // Audio keeps these zeros for its flags, duration and timestamps; only video carries timing of
    // its own.
    DataPacket data{};
    data.stream_type = packet.video ? VXHLS_STREAM_VIDEO : VXHLS_STREAM_AUDIO;
    data.data = packet.packet->data;
    data.size = packet.packet->size;
    if (packet.video) {
        data.flags = packet.flags;
        // The field takes 32 bits: a duration of 3000 passes, one above INT32_MAX becomes 0
        // instead of wrapping.
        data.duration = packet.duration > 0 && packet.duration <= INT32_MAX
                            ? static_cast<int32_t>(packet.duration)
                            : 0;
        data.pts = packet.pts;
        data.dts = packet.dts;
    }
    return data;
}

}  // namespace

int feed_muxer(HlsMuxer* muxer, InputReader& reader, const InputDescription& input,
               JoinedClock& clock, AVRational video_time_base, PresentationOutput& output,
               ProgressLine& progress, MetricsPublisher& metrics, bool realtime,
               FeedCounts* counts) {
    Pacer pacer;
    HostPacket packet;
    for (;;) {
        // After a stop signal the reader gives what ends the presentation cleanly, then 0.
        if (stop_requested()) reader.stop();
        const int result = reader.next(&packet);
        if (result <= 0) return result;
        if (const std::optional<SourceStart> start = reader.take_later_start()) {
            output.correct_start(start->unix_ms, start->origin);
        }
        clock.place(&packet);
        // Taken after place(), when dts is in the muxer's time base: at 1/90000, 180000 becomes
        // 2000000 us.
        const int64_t stamp_us = !packet.video || packet.dts == AV_NOPTS_VALUE
                                     ? AV_NOPTS_VALUE
                                     : av_rescale_q(packet.dts, video_time_base, AV_TIME_BASE_Q);
        // After a stop, the packets that close the presentation go out without waiting.
        if (realtime && !stop_requested()) pacer.wait_for(stamp_us);

        const DataPacket data = data_packet_of(packet);
        if (packet.video) {
            ++counts->video_packets;
            if (stamp_us != AV_NOPTS_VALUE) {
                if (counts->first_video_us == AV_NOPTS_VALUE) counts->first_video_us = stamp_us;
                counts->latest_video_us = stamp_us;
            }
        } else if (!packet.silent) {
            ++counts->audio_packets;
        }
        HlsMuxerWriteDataPacket(muxer, &data);
        counts->last_packet_wall_us = av_gettime_relative();
        // Zero means the source is not away. Away since 5000000 and written at 8000000 adds
        // 3000000 once.
        if (counts->away_since_us != 0) {
            counts->away_us += counts->last_packet_wall_us - counts->away_since_us;
            counts->away_since_us = 0;
        }
        if (!output.failure().empty()) return 0;
        const UploadCounts uploads = output.uploads();
        progress.update(output.counts(), *counts, uploads);
        metrics.packet_written(output.counts(), *counts, uploads, reader, input);
    }
}

}  // namespace vxhls_segment
