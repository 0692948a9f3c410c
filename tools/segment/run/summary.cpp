/*
 * Prints the closing report of a run from counters gathered elsewhere, and changes none of them.
 * print_summary writes the lines in a fixed order and leaves out those whose feature was not in
 * use. The video and audio lines get their layout text from video_changes and audio_changes, which
 * drop repeats in a row and let join_changes shorten a long history. RunSummary holds mostly
 * references, so what they refer to must outlive the call.
 */
#include "segment/run/summary.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "vxhls.h"

namespace vxhls_segment {
namespace {

// What players make of a codec, where they do not all show it.
const char* player_note(int32_t host_video_codec) {
    // The notes begin with a space and follow the packet counts directly; a codec without a note
    // adds nothing to the line.
    switch (host_video_codec) {
        case VXHLS_VIDEO_MJPEG:
        case VXHLS_VIDEO_MXPEG:
            return " (carried as private data, as FFmpeg's MPEG-TS muxer does: no HLS player "
                   "shows it)";
        case VXHLS_VIDEO_HEVC: return " (HEVC: Safari plays it, Chromium does not)";
        default: return "";
    }
}

// The changes of a stream's layout over a run, joined: "a, then b, then a". `brief[i]` is how
// change i is said right after change i - 1 (for video of the same codec, the size alone). Of a
// long run of changes, the first three and the last two, with the count of those between.
std::string join_changes(const std::vector<std::string>& full,
                         const std::vector<std::string>& brief) {
    constexpr size_t kFirstShown = 3;
    constexpr size_t kLastShown = 2;
    // Six entries are still listed in full, because a gap there would stand for one entry and save
    // nothing; seven are the first to be cut, to "2 more".
    const bool elided = full.size() > kFirstShown + kLastShown + 1;
    std::string line;
    for (size_t i = 0; i < full.size(); ++i) {
        if (i > 0) line += ", then ";
        if (elided && i == kFirstShown) {
            line += std::to_string(full.size() - kFirstShown - kLastShown) + " more";
            // Set one short of the last two, since the loop's own increment follows. With seven
            // entries, i goes from 3 to 4 here and the next round prints entry 5.
            i = full.size() - kLastShown - 1;
            continue;
        }
        // The first entry after the gap is said in full, because its brief form leans on a
        // neighbour that was not printed. With seven entries, entry 5 is full and entry 6 brief.
        const bool follows = i > 0 && !(elided && i == full.size() - kLastShown);
        line += follows ? brief[i] : full[i];
    }
    return line;
}

// The video line: the layouts' video, its packets, and what players need to know of its codecs.
void print_video_line(const RunSummary& run) {
    const Interleaver::Counts& order = run.order;
    std::printf("  video: %s, %" PRIu64 " packets", video_changes(run.layouts).c_str(),
                run.fed.video_packets);
    if (run.joined_video_parts > 0) {
        std::printf(", %" PRIu64 " more that were parts of these frames joined to them",
                    run.joined_video_parts);
    }
    if (order.video_before_key_frame > 0) {
        std::printf(" (and %" PRIu64 " before the first key frame, not written)",
                    order.video_before_key_frame);
    }
    // Each codec gets its note once, even when the run leaves it and comes back: layouts of HEVC,
    // H.264 and HEVC again print one HEVC note.
    std::vector<int32_t> noted;
    for (const StreamLayout& layout : run.layouts) {
        bool seen = false;
        for (const int32_t codec : noted) seen = seen || codec == layout.host_video_codec;
        if (seen) continue;
        noted.push_back(layout.host_video_codec);
        std::printf("%s", player_note(layout.host_video_codec));
    }
    std::printf("\n");
}

// The audio line: the layouts' audio, its packets, and the frames added or left out.
void print_audio_line(const RunSummary& run) {
    const Interleaver::Counts& order = run.order;
    bool any_audio = false;
    // One layout with audio is enough for the full line; the layouts without it then show as
    // "none" among the changes, as in "none, then aac 44100 Hz 2 ch".
    for (const StreamLayout& layout : run.layouts) any_audio = any_audio || layout.has_audio;
    if (any_audio) {
        std::printf("  audio: %s, %" PRIu64 " packets", audio_changes(run.layouts).c_str(),
                    run.fed.audio_packets);
        if (order.silent_frames > 0) {
            std::printf(", %" PRIu64 " silent frames (%.2f s) where the source had none",
                        order.silent_frames, run.silent_seconds);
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
}

}  // namespace

std::string video_changes(const std::vector<StreamLayout>& layouts) {
    std::vector<std::string> full;
    std::vector<std::string> brief;
    const StreamLayout* last = nullptr;
    for (const StreamLayout& layout : layouts) {
        // The comparison is with the last layout kept, which is also the one before it, as skipped
        // ones read the same. A layout that returns after another is listed again.
        if (last != nullptr && video_text(layout) == video_text(*last)) continue;
        full.push_back(video_text(layout));
        // The codec is left out only when it matches the entry before: h264 320x240, then h264
        // 160x120, then hevc 160x120 gives the brief forms "h264 320x240", "160x120" and "hevc
        // 160x120". Both lists grow together, as join_changes reads them by the same index.
        brief.push_back(last != nullptr && layout.video_codec == last->video_codec
                            ? std::to_string(layout.width) + "x" + std::to_string(layout.height)
                            : full.back());
        last = &layout;
    }
    return join_changes(full, brief);
}

std::string audio_changes(const std::vector<StreamLayout>& layouts) {
    std::vector<std::string> full;
    for (const StreamLayout& layout : layouts) {
        if (full.empty() || full.back() != audio_text(layout)) full.push_back(audio_text(layout));
    }
    // Audio has no shorter form, so the full texts serve as the brief ones too.
    return join_changes(full, full);
}

void print_summary(const RunSummary& run) {
    const Interleaver::Counts& order = run.order;
    std::printf("vxhls-segment: %s: %d segments, %.2f s\n", run.playlist_path.c_str(),
                run.written.segments_closed, run.written.media_seconds);
    if (!run.continued_from.empty()) {
        std::printf("  continued: an earlier run's presentation, from %s on\n",
                    run.continued_from.c_str());
    }
    if (!run.date_times_from.empty()) {
        std::printf("  program date-time: from %s\n", run.date_times_from.c_str());
    }
    print_video_line(run);
    print_audio_line(run);
    std::printf("  discontinuities: %" PRIu64 "\n", order.discontinuities);
    if (run.reconnecting) {
        // The time away is counted in microseconds: 1500000 prints as 1.50 s.
        std::printf("  reconnects: %" PRIu64 ", the source away for %.2f s", run.fed.reconnects,
                    run.fed.away_us / 1e6);
        if (run.new_muxers > 0) {
            std::printf(" (%d with another layout: a new muxer after a discontinuity)",
                        run.new_muxers);
        }
        std::printf("\n");
    }
    std::printf("  bytes: %" PRIu64 " in segments\n", run.written.segment_bytes);
    const UploadCounts& uploads = run.uploads;
    // A local output has no uploads to count, so the line is left out rather than shown as zeros.
    if (uploads.remote) {
        std::printf("  uploads: %" PRIu64 " stored, %" PRIu64 " deleted, %" PRIu64
                    " retried, %" PRIu64 " queued (%" PRIu64 " in the spool), %" PRIu64
                    " given up, %" PRIu64 " refused; upload time median %.3f s, worst %.3f s\n",
                    uploads.stored, uploads.deleted, uploads.retried, uploads.queued,
                    uploads.spooled, uploads.given_up, uploads.refused, uploads.median_seconds,
                    uploads.worst_seconds);
    }
    std::printf("  refused packets: %d\n", run.refused_packets);
    std::printf("  ended: %s\n", run.ending.c_str());
}

}  // namespace vxhls_segment
