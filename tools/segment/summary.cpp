/*
 * Prints the closing report of a run from counters that other parts gathered, changing none of
 * them. Each report line is built from several printf calls: a fixed start, then clauses that
 * appear only when their count is above zero, then the newline. A new clause therefore has to go
 * before the call that ends its line.
 */
#include "segment/summary.h"

#include <cinttypes>
#include <cstdio>

#include "vxhls.h"

namespace vxhls_segment {
namespace {

// What players make of a codec, where they do not all show it.
const char* player_note(int32_t host_video_codec) {
    // The notes begin with a space because they are appended directly to the video line, and a
    // codec without a note adds nothing.
    switch (host_video_codec) {
        case VXHLS_VIDEO_MJPEG:
        case VXHLS_VIDEO_MXPEG:
            return " (carried as private data, as FFmpeg's MPEG-TS muxer does: no HLS player "
                   "shows it)";
        case VXHLS_VIDEO_HEVC: return " (HEVC: Safari plays it, Chromium does not)";
        default: return "";
    }
}

}  // namespace

// RunSummary holds mostly references, so the objects behind them must live until this returns.
void print_summary(const RunSummary& run) {
    const InputDescription& input = run.input;
    const Interleaver::Counts& order = run.order;
    std::printf("vxhls-segment: %s: %d segments, %.2f s\n", run.playlist_path.c_str(),
                run.written.segments_closed, run.written.media_seconds);
    // The name is that of this run's first segment, and it is empty when the run started a new
    // presentation.
    if (!run.continued_from.empty()) {
        std::printf("  continued: an earlier run's presentation, from %s on\n",
                    run.continued_from.c_str());
    }
    std::printf("  video: %s %dx%d, %" PRIu64 " packets", input.video.codec_name.c_str(),
                input.width, input.height, run.fed.video_packets);
    if (run.joined_video_parts > 0) {
        std::printf(", %" PRIu64 " more that were parts of these frames joined to them",
                    run.joined_video_parts);
    }
    if (order.video_before_key_frame > 0) {
        std::printf(" (and %" PRIu64 " before the first key frame, not written)",
                    order.video_before_key_frame);
    }
    // Ends the video line, after the optional clauses on joined and skipped packets.
    std::printf("%s\n", player_note(input.host_video_codec));
    // The sample rate is used as a divisor below, so that sum stays inside the branch for inputs
    // with audio.
    if (input.has_audio()) {
        std::printf("  audio: aac %d Hz %d ch, %" PRIu64 " packets", input.audio_sample_rate,
                    input.audio_channels, run.fed.audio_packets);
        if (order.silent_frames > 0) {
            // Each silent frame holds 1024 samples, so 375 frames at 48000 Hz give 8.00 s. The
            // cast comes first to keep the fraction.
            std::printf(", %" PRIu64 " silent frames (%.2f s) where the source had none",
                        order.silent_frames,
                        static_cast<double>(order.silent_frames) * 1024 / input.audio_sample_rate);
        }
        if (order.overlapping_frames > 0) {
            std::printf(", %" PRIu64 " overlapping frames dropped", order.overlapping_frames);
        }
        if (order.frames_before_video > 0) {
            std::printf(", %" PRIu64 " from before the video's start not written",
                        order.frames_before_video);
        }
        std::printf("\n");
    } else {
        std::printf("  audio: none\n");
    }
    std::printf("  discontinuities: %" PRIu64 "\n", order.discontinuities);
    // Shown whenever reconnecting is enabled, even with a count of zero. The time away is kept in
    // microseconds, so 2500000 prints as 2.50 s.
    if (run.reconnecting) {
        std::printf("  reconnects: %" PRIu64 ", the source away for %.2f s", run.fed.reconnects,
                    run.fed.away_us / 1e6);
        if (run.new_muxers > 0) {
            std::printf(" (%d with another layout: a new muxer after a discontinuity)",
                        run.new_muxers);
        }
        std::printf("\n");
    }
    std::printf("  bytes: %" PRIu64 " in segments\n", run.written.segment_bytes);
    std::printf("  refused packets: %d\n", run.refused_packets);
    std::printf("  ended: %s\n", run.ending.c_str());
}

}  // namespace vxhls_segment
