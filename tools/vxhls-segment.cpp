// vxhls-segment: segments any input libavformat reads into an HLS presentation with libvxhls.
// It is an ordinary host of the library: it drives it only through vxhls.h, and uses libavformat
// and libavcodec for reading the input alone. A run, top-down: the options; the output folder;
// the input opened and described; the muxer created over the file host's factory; the feed loop;
// the muxer released, which closes the last segment and the playlist; the exit policy and the
// summary.
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "segment/console.h"
#include "segment/exit_code.h"
#include "segment/feed_loop.h"
#include "segment/file_host.h"
#include "segment/input_reader.h"
#include "segment/options.h"
#include "segment/run_ending.h"
#include "segment/stop_signal.h"
#include "segment/summary.h"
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
// the last segment. The host is told first, so that a windowed playlist ends there too.
void release_muxer(HlsMuxer** muxer, FileHost& host) {
    host.muxer_releasing();
    HlsMuxerRelease(muxer);
}

int run(int argc, char** argv) {
    Options options;
    if (const std::optional<int> code = parse_options(argc, argv, &options)) return *code;
    Console console;
    console.set_quiet(options.quiet);

    // The output first: an unwritable folder is reported before any input is read.
    FileHost host(options.output);
    std::string error;
    if (!host.prepare(&error)) {
        console.error(error);
        return kExitError;
    }
    install_stop_handlers();
    // FFmpeg's messages while it probes the input (decoder complaints about a stream joined
    // mid-way, guesses about its timing) are noise to a user: only -v shows them.
    const int run_log_level = options.verbose ? AV_LOG_WARNING : AV_LOG_ERROR;
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
    console.start_relay();

    InputReader reader;
    const std::optional<InputDescription> input = reader.open(options.input, &error);
    av_log_set_level(run_log_level);
    if (!input) {
        host.remove_created_folders();
        console.stop_relay();
        if (stop_requested()) {
            console.error("stopped while opening the input");
            return kExitOk;
        }
        console.error(error);
        return exit_code_of(reader.failure());
    }
    if (!input->audio_note.empty()) console.warning(input->audio_note);
    if (!input->silence_note.empty()) console.warning(input->silence_note);

    HlsMuxer* muxer = nullptr;
    CustomIoFactory* factory = host.factory();
    if (factory != nullptr) {
        const HlsMuxerSettings settings = settings_for(*input, factory);
        HlsMuxerCreate(&muxer, &settings);
    }
    if (muxer == nullptr || !host.failure().empty()) {
        release_muxer(&muxer, host);
        if (host.stats().segments_closed == 0) host.remove_created_folders();
        console.stop_relay();
        console.error(!host.failure().empty() ? host.failure()
                                              : "the library could not create the muxer");
        return kExitError;
    }

    FeedCounts fed;
    const int read_result =
        feed_muxer(muxer, reader, *input, host, console, options.realtime, &fed);
    console.end_progress();
    // Released on every path, also after a signal: the playlist gets its #EXT-X-ENDLIST.
    release_muxer(&muxer, host);
    console.stop_relay();

    const RunEnding ending = run_ending(host, reader.source(), read_result);
    if (!ending.error_line.empty()) console.error(ending.error_line);
    if (!options.quiet) {
        print_summary({host.playlist_path(), host.stats(), *input, fed, reader.order_counts(),
                       console.refused_packets(), ending.reason});
    }
    return ending.exit_code;
}

}  // namespace
}  // namespace vxhls_segment

int main(int argc, char** argv) {
    return vxhls_segment::run(argc, argv);
}
