// vxhls-segment: segments any input libavformat reads into an HLS presentation with libvxhls.
// It is an ordinary host of the library: it drives it only through vxhls.h, and uses libavformat
// and libavcodec for reading the input alone. A run, top-down: the options; the output folder
// (and, with --continue, the earlier presentation in it); the input opened and described; the
// presentation, its muxer created over the output's factory; the feed loop, and with --reconnect
// the source opened again each time it is lost, going on in the same muxer, or in a new one after
// a discontinuity when the stream's layout changed, the metrics published as segments close; the
// muxer released, which closes the last segment and the playlist; the exit policy and the summary.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/time.h>
}

#include "segment/common/config_file.h"
#include "segment/common/console.h"
#include "segment/common/exit_code.h"
#include "segment/common/feed_counts.h"
#include "segment/common/hook_runner.h"
#include "segment/common/options.h"
#include "segment/common/progress_line.h"
#include "segment/common/stop_signal.h"
#include "segment/input/input_description.h"
#include "segment/input/input_reader.h"
#include "segment/input/reconnector.h"
#include "segment/output/presentation_output.h"
#include "segment/run/event_log.h"
#include "segment/run/feed_loop.h"
#include "segment/run/metrics_publisher.h"
#include "segment/run/presentation.h"
#include "segment/run/read_totals.h"
#include "segment/run/run_ending.h"
#include "segment/run/segment_announcer.h"
#include "segment/run/summary.h"
#include "vxhls.h"

namespace vxhls_segment {
namespace {

void warn_about(const InputDescription& input, Console& console) {
    if (!input.audio_note.empty()) console.warning(input.audio_note);
    if (!input.silence_note.empty()) console.warning(input.silence_note);
}

// The output folder, and what an earlier run left in it. Gives an exit code when the run ends.
// The events file is opened once the folder is there (it may be in it).
std::optional<int> prepare_output(const OutputOptions& options, PresentationOutput& output,
                                  EventLog& events, Console& console) {
    std::string error;
    // The keys before the folder: a run that cannot encrypt writes nothing.
    if (!output.start_encryption(&error)) {
        console.error(error);
        return kExitUsage;
    }
    if (!output.prepare(&error)) {
        console.error(error);
        return kExitError;
    }
    if (!events.open(&error)) {
        output.remove_created_folders();
        console.error(error);
        return kExitError;
    }
    if (options.continue_presentation) {
        if (!output.continue_earlier(&error)) {
            error += " (run without --continue to start a new presentation)";
            console.error(error);
            events.run_ended({kExitError, error, 0, 0, 0, 0, 0, nullptr});
            return kExitError;
        }
        if (!output.continued().damage_note.empty())
            console.warning(output.continued().damage_note);
    } else if (output.earlier_exists()) {
        console.warning(output.playlist_path() +
                        " holds an earlier presentation, which this run overwrites (--continue "
                        "goes on from it)");
    }
    return std::nullopt;
}

// The input could not be opened: nothing was written. Gives the exit code.
int input_not_opened(const std::string& error, OpenFailure failure, const Reconnector& reconnector,
                     PresentationOutput& output, Console& console) {
    output.remove_created_folders();
    console.stop_relay();
    if (stop_requested()) {
        console.error("stopped while opening the input");
        return kExitOk;
    }
    console.error(error);
    return reconnector.gave_up() ? kExitInputLost : exit_code_of(failure);
}

// What the run's parts share while the input is read into the presentation.
struct Feeding {
    const Options& options;
    Console& console;
    ProgressLine& progress;
    MetricsPublisher& metrics;
    Reconnector& reconnector;
    PresentationOutput& output;
    Presentation& presentation;
    EventLog& events;
    SegmentAnnouncer& announcer;
    FeedCounts fed;
    ReadTotals& totals;
};

// The source opened again: in the same muxer with the same layout, else in a new one. Gives the
// ending when the run cannot go on.
std::optional<RunEnding> go_on_with(Feeding& run, const InputDescription& input) {
    warn_about(input, run.console);
    const std::string change = run.presentation.layout_change_to(input);
    if (change.empty()) {
        run.presentation.next_session(input);
        return std::nullopt;
    }
    run.console.warning("the stream changed (" + change +
                        "): the presentation goes on after a discontinuity");
    run.announcer.new_muxer_because("the stream changed (" + change + ")");
    std::string error;
    if (!run.presentation.next_muxer(input, &error)) {
        return RunEnding{"output failed", error, kExitError};
    }
    return std::nullopt;
}

// Feeds the muxer until the run ends; with --reconnect a lost source is opened again.
RunEnding feed(Feeding& run, std::unique_ptr<InputReader>& reader,
               std::optional<InputDescription>& input) {
    for (;;) {
        Presentation& presentation = run.presentation;
        const int read_result =
            feed_muxer(presentation.muxer(), *reader, *input, presentation.clock(),
                       presentation.video_time_base(), run.output, run.progress, run.metrics,
                       run.options.realtime, &run.fed);
        run.totals.add(*reader, *input);
        const RunEnding ending = run_ending(run.output, reader->source(), read_result);
        if (!run.reconnector.enabled() || ending.exit_code != kExitInputLost) return ending;
        run.console.end_progress();
        // The lost input is closed first: a UDP source's port is free again for the new one.
        reader.reset();
        run.events.source_lost(ending.reason);
        reader = run.reconnector.reopen(run.options.input, ending.reason, &input, &run.fed);
        if (reader == nullptr) {
            return stop_requested() ? run_stopped()
                                    : reconnect_given_up(ending, run.reconnector.tried_seconds());
        }
        run.events.source_back((av_gettime_relative() - run.fed.away_since_us) / 1e6,
                               run.fed.reconnects);
        if (std::optional<RunEnding> stop = go_on_with(run, *input)) return *stop;
    }
}

void warn_about_stalls(const Interleaver::Counts& order, Console& console) {
    if (order.audio_left_out_in_stalls_us <= 0) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  static_cast<double>(order.audio_left_out_in_stalls_us) / 1e6);
    console.warning("the video stalled for longer than the library writes audio through (" +
                    std::to_string(VXHLS_VIDEO_STALL_AUDIO_SECONDS) + " s): " + seconds +
                    " s of audio left out");
}

// The options of --config's file, then of the command line, which overrides them. Gives the exit
// code when the run ends here (help, version, a usage error).
std::optional<int> read_options(int argc, char** argv, Options* options) {
    ConfigArguments arguments;
    if (const std::optional<int> code = arguments.read(argc, argv)) return code;
    options->input.url = arguments.input();
    options->output.playlist_path = arguments.output();
    const std::optional<int> code = parse_options(arguments.argc(), arguments.argv(), options);
    options->metrics.camera =
        camera_label(options->metrics, arguments.path(), options->output.playlist_path);
    return code;
}

int run(int argc, char** argv) {
    Options options;
    if (const std::optional<int> code = read_options(argc, argv, &options)) return *code;
    Console console;
    console.set_quiet(options.quiet);

    // FFmpeg's messages while it probes the input (decoder complaints about a stream joined
    // mid-way, guesses about its timing) or an earlier run's last segment are noise to a user:
    // only -v shows them; the reconnector keeps them out of each opening.
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_ERROR);
    // The output first: an unwritable folder or an earlier playlist that cannot be continued is
    // reported before any input is read.
    std::string error;
    const std::unique_ptr<PresentationOutput> made_output =
        PresentationOutput::create(options.output, console, &error);
    if (made_output == nullptr) {
        console.error(error);
        return kExitError;
    }
    PresentationOutput& output = *made_output;
    EventLog events(options.events.file, console);
    if (const std::optional<int> code = prepare_output(options.output, output, events, console)) {
        return *code;
    }
    output.start_uploads();
    HookRunner hooks(console, options.events.on_segment_timeout, options.events.on_segment_queue);
    SegmentAnnouncer announcer(options.events, options.metrics.camera, output, events, hooks);
    if (events.enabled() || !options.events.on_segment.empty()) output.report_to(&announcer);
    // The endpoint before the input: a port that is taken is reported before anything is read.
    ReadTotals totals;
    MetricsPublisher metrics(options.metrics, totals, console);
    if (!metrics.start(&error)) {
        output.remove_created_folders();
        console.error(error);
        events.run_ended({kExitError, error, 0, 0, 0, 0, 0, nullptr});
        return kExitError;
    }
    install_stop_handlers();
    console.start_relay();

    ProgressLine progress(console);
    Reconnector reconnector(options.reconnect, console, progress);
    std::optional<InputDescription> input;
    OpenFailure failure = OpenFailure::kNone;
    std::unique_ptr<InputReader> reader = reconnector.open(options.input, &input, &error, &failure);
    if (reader == nullptr) {
        const int code = input_not_opened(error, failure, reconnector, output, console);
        events.run_ended({code, error, 0, 0, 0, 0, 0, nullptr});
        return code;
    }
    warn_about(*input, console);

    Presentation presentation(output, *input);
    if (!presentation.start(*input, &error)) {
        if (output.counts().segments_closed == 0) output.remove_created_folders();
        console.stop_relay();
        console.error(error);
        events.run_ended({kExitError, error, 0, 0, 0, 0, 0, nullptr});
        return kExitError;
    }
    Feeding feeding{options,      console, progress,  metrics, reconnector, output,
                    presentation, events,  announcer, {},      totals};
    const RunEnding ending = feed(feeding, reader, input);
    console.end_progress();
    warn_about_stalls(feeding.totals.order, console);
    // Released on every path, also after a signal: the playlist gets its #EXT-X-ENDLIST.
    presentation.release();
    // A URL's queued uploads go before the run ends: a failure there fails the run.
    RunEnding ended = ending;
    if (!output.finish_uploads(console, &error) && ended.exit_code != kExitError) {
        ended = RunEnding{"uploads not finished", error, kExitError};
    }
    metrics.run_ended(output.counts(), feeding.fed, output.uploads());
    // The runs still waiting get one time limit more.
    hooks.finish(options.events.on_segment_timeout);
    const HookCounts hook_counts = hooks.counts();
    const HookCounts* hooks_run = options.events.on_segment.empty() ? nullptr : &hook_counts;
    const WrittenCounts& written = output.counts();
    events.run_ended({ended.exit_code, ended.reason, written.segments_closed, written.media_seconds,
                      written.segment_bytes, feeding.fed.reconnects, feeding.fed.away_us / 1e6,
                      hooks_run});
    console.stop_relay();

    if (!ended.error_line.empty()) console.error(ended.error_line);
    if (!options.quiet) {
        const std::string date_times_from =
            options.output.program_date_time ? output.date_times_from() : std::string();
        print_summary({output.playlist_path(), output.counts(), presentation.layouts_written(),
                       feeding.fed, feeding.totals.order, feeding.totals.silent_seconds,
                       feeding.totals.joined_video_parts, console.refused_packets(), ended.reason,
                       reconnector.enabled(), presentation.new_muxers(),
                       output.continued().continued_from, date_times_from, hooks_run,
                       events.on_standard_output() ? stderr : stdout, output.encryption(),
                       output.uploads()});
    }
    return ended.exit_code;
}

}  // namespace
}  // namespace vxhls_segment

int main(int argc, char** argv) {
    return vxhls_segment::run(argc, argv);
}
