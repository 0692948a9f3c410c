// vxhls-segment: segments any input libavformat reads into an HLS presentation with libvxhls.
// It is an ordinary host of the library: it drives it only through vxhls.h, and uses libavformat
// and libavcodec for reading the input alone.
#include <getopt.h>
#include <signal.h>
#include <time.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/time.h>
}

#include "media/error_text.h"
#include "segment/console.h"
#include "segment/file_host.h"
#include "segment/input_reader.h"
#include "vxhls.h"

namespace {

enum ExitCode { kExitOk = 0, kExitError = 1, kExitUsage = 2, kExitInputLost = 3 };

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal_number) {
    stop_signal = signal_number;
    // A second signal ends the process at once.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = &on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking read returns and the loop sees the stop
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

const char kUsage[] =
    "usage: vxhls-segment [options] INPUT OUTPUT.m3u8\n"
    "\n"
    "Reads INPUT (a file, - for standard input, or a live URL such as rtsp://, udp://, http:// or\n"
    "srt:// where this FFmpeg has the protocol) and writes an HLS presentation: OUTPUT.m3u8 and "
    "its MPEG-TS "
    "segments\n"
    "(OUTPUT0.ts, OUTPUT1.ts, ...) in the playlist's folder, which is created if missing. "
    "Segments\n"
    "are cut on key frames about every second; the playlist is replaced atomically after every\n"
    "segment and ends with #EXT-X-ENDLIST when the run ends.\n"
    "\n"
    "Video: H.264, HEVC, MPEG-4 Visual, MJPEG or MxPEG, with the parameter sets a decoder needs\n"
    "before every key frame. Audio: AAC-LC with 1024-sample frames and 1 to 6 channels in a "
    "standard\n"
    "layout, kept in sync by its timestamps (gaps are filled with silence); other audio is left\n"
    "out with a warning.\n"
    "\n"
    "options:\n"
    "  --video-stream N     use input stream N (numbered as ffprobe shows them) as the video;\n"
    "                       default: the first video stream\n"
    "  --no-audio           leave the audio out\n"
    "  --require-audio      fail unless the input has an AAC stream that can be carried\n"
    "  --realtime           pace the input at its own speed, as a live source delivers it\n"
    "  --stall-timeout S    give up on an input that delivers nothing for S seconds\n"
    "                       (default 10; 0 waits for ever)\n"
    "  --input-format NAME  read the input as this libavformat format instead of probing it\n"
    "  --input-option K=V   pass an option to the input's demuxer or protocol, e.g.\n"
    "                       rtsp_transport=tcp; may be repeated\n"
    "  --list-size N        list only the last N segments in the playlist (a live window)\n"
    "  --delete-segments    with --list-size: remove segment files once they have been out of\n"
    "                       the playlist for longer than the playlist lasts\n"
    "  -v, --verbose        also show FFmpeg's own messages (probing, demuxing)\n"
    "  -q, --quiet          print errors only (no warnings, progress or summary)\n"
    "  -h, --help           print this help\n"
    "  --version            print the version\n"
    "\n"
    "While it runs, a progress line is shown on standard error when that is a terminal. At the\n"
    "end a summary goes to standard output. The library's own messages (\"err write video frame\"\n"
    "and the like) are passed on to standard error, one per line, prefixed \"libvxhls: \".\n"
    "SIGINT (Ctrl-C) or SIGTERM ends the run cleanly: the playlist is closed with #EXT-X-ENDLIST.\n"
    "\n"
    "exit status: 0 the input ended (a file or standard input read to its end) or the run was\n"
    "stopped by SIGINT/SIGTERM; 1 an error (input cannot be read, no supported video, output not\n"
    "writable, ...); 2 bad usage (also an unknown --input-format or --input-option); 3 the input\n"
    "stalled or broke off, a live source that ends included (what was written is a valid, closed\n"
    "presentation).\n";

struct Options {
    InputOptions input;
    std::string output;
    int32_t list_size = 0;  // 0: every segment
    bool delete_segments = false;
    bool realtime = false;
    bool quiet = false;
    bool verbose = false;
};

bool parse_number(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0' && *out >= 0;
}

// Gives -1 to carry on, or the exit code.
int parse_options(int argc, char** argv, Options* options) {
    enum {
        kVideoStream = 256,
        kNoAudio,
        kRequireAudio,
        kRealtime,
        kStallTimeout,
        kInputFormat,
        kInputOption,
        kListSize,
        kDeleteSegments,
        kVersion
    };
    static const option long_options[] = {
        {"video-stream", required_argument, nullptr, kVideoStream},
        {"no-audio", no_argument, nullptr, kNoAudio},
        {"require-audio", no_argument, nullptr, kRequireAudio},
        {"realtime", no_argument, nullptr, kRealtime},
        {"stall-timeout", required_argument, nullptr, kStallTimeout},
        {"input-format", required_argument, nullptr, kInputFormat},
        {"input-option", required_argument, nullptr, kInputOption},
        {"list-size", required_argument, nullptr, kListSize},
        {"delete-segments", no_argument, nullptr, kDeleteSegments},
        {"verbose", no_argument, nullptr, 'v'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    int choice;
    while ((choice = getopt_long(argc, argv, "qvh", long_options, nullptr)) != -1) {
        double number = 0;
        switch (choice) {
            case kVideoStream:
                if (!parse_number(optarg, &number) || number != static_cast<int>(number)) {
                    std::fprintf(stderr, "vxhls-segment: --video-stream takes a stream number\n");
                    return kExitUsage;
                }
                options->input.video_stream = static_cast<int>(number);
                break;
            case kNoAudio: options->input.no_audio = true; break;
            case kRequireAudio: options->input.require_audio = true; break;
            case kRealtime: options->realtime = true; break;
            case kStallTimeout:
                if (!parse_number(optarg, &options->input.stall_timeout)) {
                    std::fprintf(stderr, "vxhls-segment: --stall-timeout takes seconds\n");
                    return kExitUsage;
                }
                break;
            case kInputFormat:
                if (av_find_input_format(optarg) == nullptr) {
                    std::fprintf(stderr, "vxhls-segment: unknown input format '%s'\n", optarg);
                    return kExitUsage;
                }
                options->input.format = optarg;
                break;
            case kInputOption: {
                const char* equals = std::strchr(optarg, '=');
                if (equals == nullptr || equals == optarg) {
                    std::fprintf(stderr, "vxhls-segment: --input-option takes KEY=VALUE\n");
                    return kExitUsage;
                }
                const std::string key(optarg, static_cast<size_t>(equals - optarg));
                av_dict_set(&options->input.options, key.c_str(), equals + 1, 0);
                break;
            }
            case kListSize:
                if (!parse_number(optarg, &number) || number != static_cast<int32_t>(number) ||
                    number < 1) {
                    std::fprintf(stderr,
                                 "vxhls-segment: --list-size takes a number of segments, 1 or "
                                 "more\n");
                    return kExitUsage;
                }
                options->list_size = static_cast<int32_t>(number);
                break;
            case kDeleteSegments: options->delete_segments = true; break;
            case 'v': options->verbose = true; break;
            case 'q': options->quiet = true; break;
            case 'h': std::fputs(kUsage, stdout); return kExitOk;
            case kVersion: std::printf("vxhls-segment %s\n", VXHLS_VERSION); return kExitOk;
            default: std::fprintf(stderr, "vxhls-segment: try --help\n"); return kExitUsage;
        }
    }
    if (options->input.no_audio && options->input.require_audio) {
        std::fprintf(stderr, "vxhls-segment: --no-audio and --require-audio exclude each other\n");
        return kExitUsage;
    }
    if (options->delete_segments && options->list_size == 0) {
        std::fprintf(stderr,
                     "vxhls-segment: --delete-segments needs --list-size: without a window every "
                     "segment stays listed\n");
        return kExitUsage;
    }
    if (argc - optind != 2) {
        std::fprintf(stderr, "%s",
                     argc - optind < 2 ? "vxhls-segment: INPUT and OUTPUT.m3u8 are needed\n"
                                       : "vxhls-segment: too many arguments\n");
        std::fprintf(stderr,
                     "usage: vxhls-segment [options] INPUT OUTPUT.m3u8 (--help for more)\n");
        return kExitUsage;
    }
    options->input.url = argv[optind];
    options->output = argv[optind + 1];
    return -1;
}

// Sleeps until the wall clock reaches `until_us`, waking early for a stop signal.
void sleep_until(int64_t until_us) {
    for (;;) {
        const int64_t left = until_us - av_gettime_relative();
        if (left <= 0 || stop_signal != 0) return;
        const int64_t slice = left < 100000 ? left : 100000;
        timespec pause{0, static_cast<long>(slice * 1000)};
        nanosleep(&pause, nullptr);
    }
}

std::string clock_text(double seconds) {
    if (seconds < 0) seconds = 0;
    const int64_t centis = static_cast<int64_t>(seconds * 100 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%02" PRId64,
                  centis / 360000, centis / 6000 % 60, centis / 100 % 60, centis % 100);
    return text;
}

std::string clean_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

struct RunCounts {
    uint64_t video_packets = 0;
    uint64_t audio_packets = 0;  // the source's frames written
    int64_t first_video_us = AV_NOPTS_VALUE;
    int64_t latest_video_us = AV_NOPTS_VALUE;
};

HlsMuxerSettings settings_for(const InputReader& reader, CustomIoFactory* factory) {
    HlsMuxerSettings settings{};
    settings.io_factory = factory;
    settings.video_codec = reader.host_video_codec;
    settings.time_base_den = reader.video().time_base.den;
    settings.time_base_num = reader.video().time_base.num;
    settings.width = reader.width;
    settings.height = reader.height;
    settings.has_audio = reader.has_audio() ? 1 : 0;
    settings.audio_channels = reader.audio_channels;
    settings.audio_sample_rate = reader.audio_sample_rate;
    settings.audio_bit_rate = reader.audio_bit_rate;
    return settings;
}

// Paces packets at the input's own speed, by the video's decode times (audio follows its video).
class Pacer {
public:
    void wait_for(int64_t stamp_us) {
        if (stamp_us == AV_NOPTS_VALUE) return;
        const int64_t now = av_gettime_relative();
        if (media_start_us_ == AV_NOPTS_VALUE) {
            media_start_us_ = stamp_us;
            wall_start_us_ = now;
        }
        const int64_t due = wall_start_us_ + (stamp_us - media_start_us_);
        if (due - now > kJumpUs || now - due > kJumpUs) {
            // A jump in the input's clock: pace on from here rather than stall or rush.
            media_start_us_ = stamp_us;
            wall_start_us_ = now;
            return;
        }
        sleep_until(due);
    }

private:
    static constexpr int64_t kJumpUs = 2000000;
    int64_t media_start_us_ = AV_NOPTS_VALUE;
    int64_t wall_start_us_ = 0;
};

void show_progress(Console& console, const FileHost& host, const RunCounts& counts,
                   int64_t run_start_us) {
    const double media = counts.latest_video_us == AV_NOPTS_VALUE
                             ? 0
                             : (counts.latest_video_us - counts.first_video_us) / 1e6;
    const double wall = (av_gettime_relative() - run_start_us) / 1e6;
    char line[160];
    std::snprintf(line, sizeof line, "segments %d  media %s  speed %.2fx", host.segments_closed,
                  clock_text(media).c_str(), wall > 0 ? media / wall : 0.0);
    console.progress(line);
}

// What players make of a codec, where they do not all show it.
const char* player_note(int32_t host_video_codec) {
    switch (host_video_codec) {
        case VXHLS_VIDEO_MJPEG:
        case VXHLS_VIDEO_MXPEG:
            return " (carried as private data, as FFmpeg's MPEG-TS muxer does: no HLS player "
                   "shows it)";
        case VXHLS_VIDEO_HEVC: return " (HEVC: Safari plays it, Chromium does not)";
        default: return "";
    }
}

void print_summary(const FileHost& host, const InputReader& reader, const RunCounts& counts,
                   int refused, const std::string& ending) {
    const Interleaver::Counts& order = reader.order_counts();
    std::printf("vxhls-segment: %s: %d segments, %.2f s\n", host.playlist_path().c_str(),
                host.segments_closed, host.media_seconds);
    std::printf("  video: %s %dx%d, %" PRIu64 " packets", reader.video().codec_name.c_str(),
                reader.width, reader.height, counts.video_packets);
    if (order.video_before_key_frame > 0) {
        std::printf(" (and %" PRIu64 " before the first key frame, not written)",
                    order.video_before_key_frame);
    }
    std::printf("%s\n", player_note(reader.host_video_codec));
    if (reader.has_audio()) {
        std::printf("  audio: aac %d Hz %d ch, %" PRIu64 " packets", reader.audio_sample_rate,
                    reader.audio_channels, counts.audio_packets);
        if (order.silent_frames > 0) {
            std::printf(", %" PRIu64 " silent frames (%.2f s) where the source had none",
                        order.silent_frames,
                        static_cast<double>(order.silent_frames) * 1024 / reader.audio_sample_rate);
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
    std::printf("  bytes: %" PRIu64 " in segments\n", host.segment_bytes);
    std::printf("  refused packets: %d\n", refused);
    std::printf("  ended: %s\n", ending.c_str());
}

// Feeds the muxer until the input ends, a signal comes or the output fails. Gives the reader's
// last result (0 at the end of the input, a negative AVERROR when it broke off).
int feed_muxer(HlsMuxer* muxer, InputReader& reader, const FileHost& host, Console& console,
               bool realtime, RunCounts* counts) {
    Pacer pacer;
    const int64_t run_start = av_gettime_relative();
    int64_t next_progress = 0;
    HostPacket packet;
    while (stop_signal == 0) {
        const int result = reader.next(&packet);
        if (result <= 0) return result;
        const int64_t stamp_us =
            !packet.video || packet.dts == AV_NOPTS_VALUE
                ? AV_NOPTS_VALUE
                : av_rescale_q(packet.dts, reader.video().time_base, AV_TIME_BASE_Q);
        if (realtime) {
            pacer.wait_for(stamp_us);
            if (stop_signal != 0) break;
        }

        DataPacket data{};
        data.stream_type = packet.video ? VXHLS_STREAM_VIDEO : VXHLS_STREAM_AUDIO;
        data.data = packet.packet->data;
        data.size = packet.packet->size;
        if (packet.video) {
            data.flags = packet.flags;
            data.duration = packet.duration > 0 && packet.duration <= INT32_MAX
                                ? static_cast<int32_t>(packet.duration)
                                : 0;
            data.pts = packet.pts;
            data.dts = packet.dts;
            ++counts->video_packets;
            if (stamp_us != AV_NOPTS_VALUE) {
                if (counts->first_video_us == AV_NOPTS_VALUE) counts->first_video_us = stamp_us;
                counts->latest_video_us = stamp_us;
            }
        } else if (!packet.silent) {
            ++counts->audio_packets;
        }
        HlsMuxerWriteDataPacket(muxer, &data);
        if (!host.failure().empty()) break;

        if (console.is_terminal() && av_gettime_relative() >= next_progress) {
            next_progress = av_gettime_relative() + 250000;
            show_progress(console, host, *counts, run_start);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parse_options(argc, argv, &options);
    if (parsed >= 0) {
        av_dict_free(&options.input.options);
        return parsed;
    }
    Console console;
    console.set_quiet(options.quiet);

    // The output first: an unwritable folder is reported before any input is read.
    FileHost host(options.output);
    std::string error;
    if (!host.prepare(&error)) {
        console.error(error);
        av_dict_free(&options.input.options);
        return kExitError;
    }
    host.set_window(options.list_size, options.delete_segments);
    install_signal_handlers();
    // FFmpeg's messages while it probes the input (decoder complaints about a stream joined
    // mid-way, guesses about its timing) are noise to a user: only -v shows them.
    const int run_log_level = options.verbose ? AV_LOG_WARNING : AV_LOG_ERROR;
    av_log_set_level(options.verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
    console.start_relay();

    InputReader reader;
    options.input.stop = &stop_signal;
    const bool opened = reader.open(options.input, &error);
    av_dict_free(&options.input.options);
    av_log_set_level(run_log_level);
    if (!opened) {
        host.remove_created_folders();
        console.stop_relay();
        if (stop_signal != 0) {
            console.error("stopped while opening the input");
            return kExitOk;
        }
        console.error(error);
        switch (reader.failure()) {
            case OpenFailure::kUsage: return kExitUsage;
            case OpenFailure::kStalled: return kExitInputLost;
            default: return kExitError;
        }
    }
    if (!reader.audio_note.empty()) console.warning(reader.audio_note);
    if (!reader.silence_note.empty()) console.warning(reader.silence_note);

    HlsMuxer* muxer = nullptr;
    CustomIoFactory* factory = host.factory();
    if (factory != nullptr) {
        const HlsMuxerSettings settings = settings_for(reader, factory);
        HlsMuxerCreate(&muxer, &settings);
    }
    if (muxer == nullptr || !host.failure().empty()) {
        HlsMuxerRelease(&muxer);
        if (host.segments_closed == 0) host.remove_created_folders();
        console.stop_relay();
        console.error(!host.failure().empty() ? host.failure()
                                              : "the library could not create the muxer");
        return kExitError;
    }

    RunCounts counts;
    const int read_result = feed_muxer(muxer, reader, host, console, options.realtime, &counts);
    console.end_progress();
    // Released on every path, also after a signal: the playlist gets its #EXT-X-ENDLIST.
    HlsMuxerRelease(&muxer);
    console.stop_relay();

    std::string ending = "end of input";
    int code = kExitOk;
    if (!host.failure().empty()) {
        console.error(host.failure());
        ending = "output failed";
        code = kExitError;
    } else if (stop_signal != 0) {
        ending = std::string("stopped by ") + (stop_signal == SIGTERM ? "SIGTERM" : "SIGINT");
    } else if (read_result < 0) {
        ending = reader.stalled() ? "input stalled: no data for " +
                                        clean_number(options.input.stall_timeout) + " s"
                                  : "input broke off: " + av_error_text(read_result);
        console.error(ending + "; the presentation written so far is closed");
        code = kExitInputLost;
    } else if (!reader.ended_whole()) {
        // A live source has no end of its own: one that ends has gone away.
        ending = "input broke off: the source ended the stream";
        console.error(ending + "; the presentation written so far is closed");
        code = kExitInputLost;
    }
    if (!options.quiet) print_summary(host, reader, counts, console.refused_packets(), ending);
    return code;
}
