// vxhls-segment: segments any input libavformat reads into an HLS presentation with libvxhls.
// It is an ordinary host of the library: it drives it only through vxhls.h, and uses libavformat
// and libavcodec for reading the input alone. A run, top-down: the options; the output folder
// (and, with --continue, the earlier presentation in it); the input opened and described; the
// muxer created over the file host's factory; the feed loop, and with --reconnect the source
// opened again each time it is lost, going on in the same muxer, or in a new one after a
// discontinuity when the stream's layout changed; the muxer released, which closes the last
// segment and the playlist; the exit policy and the summary.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "segment/common/console.h"
#include "segment/common/exit_code.h"
#include "segment/common/options.h"
#include "segment/common/progress_line.h"
#include "segment/common/stop_signal.h"
#include "segment/input/input_reader.h"
#include "segment/input/reconnector.h"
#include "segment/output/file_host.h"
#include "segment/run/feed_loop.h"
#include "segment/run/joined_clock.h"
#include "segment/run/run_ending.h"
#include "segment/run/stream_layout.h"
#include "segment/run/summary.h"
#include "vxhls.h"

namespace vxhls_segment {
namespace {

HlsMuxerSettings settings_for(const InputDescription& input, CustomIoFactory* factory) {
    HlsMuxerSettings settings{};
    settings.io_factory = factory;
    settings.video_codec = input.host_video_codec;
    settings.time_base_den = input.video.time_base.den;
    settings.time_base_num = input.video.time_base.num;
    settings.width = input.width;
    settings.height = input.height;
    settings.has_audio = input.has_audio() ? 1 : 0;
    settings.audio_channels = input.audio_channels;
    settings.audio_sample_rate = input.audio_sample_rate;
    settings.audio_bit_rate = input.audio_bit_rate;
    return settings;
}

// Releasing the muxer writes its trailer: the last playlist (with #EXT-X-ENDLIST) and the close of
// the last segment. The host is told first, so that its own playlist ends there too, or, when
// another muxer follows (not `final`), goes on.
void release_muxer(HlsMuxer** muxer, FileHost& host, bool final = true) {
    host.muxer_releasing(final);
    HlsMuxerRelease(muxer);
}

// Null, with the host's failure or the library's, when the muxer cannot be used; one made over a
// failed host is released again.
HlsMuxer* create_muxer(const InputDescription& input, FileHost& host, std::string* error) {
    HlsMuxer* muxer = nullptr;
    if (CustomIoFactory* factory = host.factory()) {
        const HlsMuxerSettings settings = settings_for(input, factory);
        HlsMuxerCreate(&muxer, &settings);
    }
    if (muxer != nullptr && host.failure().empty()) return muxer;
    release_muxer(&muxer, host);
    *error = !host.failure().empty() ? host.failure() : "the library could not create the muxer";
    return nullptr;
}

void warn_about(const InputDescription& input, Console& console) {
    if (!input.audio_note.empty()) console.warning(input.audio_note);
    if (!input.silence_note.empty()) console.warning(input.silence_note);
}

// The output folder, and what an earlier run left in it. Gives an exit code when the run ends.
std::optional<int> prepare_output(const OutputOptions& options, FileHost& host, Console& console) {
    std::string error;
    if (!host.prepare(&error)) {
        console.error(error);
        return kExitError;
    }
    if (options.continue_presentation) {
        if (!host.continue_earlier(&error)) {
            console.error(error + " (run without --continue to start a new presentation)");
            return kExitError;
        }
        if (!host.damage_note().empty()) console.warning(host.damage_note());
    } else if (host.earlier_playlist_exists()) {
        console.warning(host.playlist_path() +
                        " holds an earlier presentation, which this run overwrites (--continue "
                        "goes on from it)");
    }
    return std::nullopt;
}

int run(int argc, char** argv) {
    Options options;
    if (const std::optional<int> code = parse_options(argc, argv, &options)) return *code;
    Console console;
    console.set_quiet(options.quiet);

    // FFmpeg's messages while it probes the input (decoder complaints about a stream joined
    // mid-way, guesses about its timing) or an earlier run's last segment are noise to a user:
    // only -v shows them; the reconnector keeps them out of each opening.
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_ERROR);
    // The output first: an unwritable folder or an earlier playlist that cannot be continued is
    // reported before any input is read.
    FileHost host(options.output);
    if (const std::optional<int> code = prepare_output(options.output, host, console)) {
        return *code;
    }
    install_stop_handlers();
    console.start_relay();

    ProgressLine progress(console);
    Reconnector reconnector(options.reconnect, console, progress);
    std::optional<InputDescription> input;
    std::string error;
    OpenFailure failure = OpenFailure::kNone;
    std::unique_ptr<InputReader> reader = reconnector.open(options.input, &input, &error, &failure);
    if (reader == nullptr) {
        host.remove_created_folders();
        console.stop_relay();
        if (stop_requested()) {
            console.error("stopped while opening the input");
            return kExitOk;
        }
        console.error(error);
        return reconnector.gave_up() ? kExitInputLost : exit_code_of(failure);
    }
    warn_about(*input, console);

    HlsMuxer* muxer = create_muxer(*input, host, &error);
    if (muxer == nullptr) {
        if (host.stats().segments_closed == 0) host.remove_created_folders();
        console.stop_relay();
        console.error(error);
        return kExitError;
    }

    // The muxer's layout, and every layout written, which the summary shows.
    StreamLayout layout = layout_of(*input);
    std::vector<StreamLayout> layouts_written{layout};
    AVRational video_time_base = input->video.time_base;
    JoinedClock clock(video_time_base);
    clock.follow_on_from(host.earlier_end());
    FeedCounts fed;
    Interleaver::Counts order;
    uint64_t joined_video_parts = 0;
    double silent_seconds = 0;  // of the silent audio frames, each session's at its own rate
    int new_muxers = 0;
    RunEnding ending;
    for (;;) {
        const int read_result = feed_muxer(muxer, *reader, clock, video_time_base, host, progress,
                                           options.realtime, &fed);
        order += reader->order_counts();
        if (input->has_audio()) {
            silent_seconds += static_cast<double>(reader->order_counts().silent_frames) * 1024 /
                              input->audio_sample_rate;
        }
        joined_video_parts += reader->joined_video_parts();
        ending = run_ending(host, reader->source(), read_result);
        if (!reconnector.enabled() || ending.exit_code != kExitInputLost) break;
        console.end_progress();
        // The lost input is closed first: a UDP source's port is free again for the new one.
        reader.reset();
        reader = reconnector.reopen(options.input, ending.reason, &input, &fed);
        if (reader == nullptr) {
            ending = stop_requested() ? run_stopped()
                                      : reconnect_given_up(ending, reconnector.tried_seconds());
            break;
        }
        warn_about(*input, console);
        const std::string change = layout_change(layout, layout_of(*input));
        if (change.empty()) {
            clock.next_session(input->video.time_base);
            continue;
        }
        // Another layout cannot go on in this muxer: a new one, after a discontinuity.
        console.warning("the stream changed (" + change +
                        "): the presentation goes on after a discontinuity");
        release_muxer(&muxer, host, false);
        host.next_muxer();
        muxer = create_muxer(*input, host, &error);
        if (muxer == nullptr) {
            ending = {"output failed", error, kExitError};
            break;
        }
        ++new_muxers;
        layout = layout_of(*input);
        layouts_written.push_back(layout);
        video_time_base = input->video.time_base;
        clock.next_muxer(video_time_base);
    }
    console.end_progress();
    if (order.audio_left_out_in_stalls_us > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f",
                      static_cast<double>(order.audio_left_out_in_stalls_us) / 1e6);
        console.warning("the video stalled for longer than the library writes audio through (" +
                        std::to_string(VXHLS_VIDEO_STALL_AUDIO_SECONDS) + " s): " + seconds +
                        " s of audio left out");
    }
    // Released on every path, also after a signal: the playlist gets its #EXT-X-ENDLIST.
    release_muxer(&muxer, host);
    console.stop_relay();

    if (!ending.error_line.empty()) console.error(ending.error_line);
    if (!options.quiet) {
        print_summary({host.playlist_path(), host.stats(), layouts_written, fed, order,
                       silent_seconds, joined_video_parts, console.refused_packets(), ending.reason,
                       reconnector.enabled(), new_muxers, host.continued_from()});
    }
    return ending.exit_code;
}

}  // namespace
}  // namespace vxhls_segment

int main(int argc, char** argv) {
    return vxhls_segment::run(argc, argv);
}
