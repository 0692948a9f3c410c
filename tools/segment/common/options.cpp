/*
 * Reads the command line into an Options object and settles whether the combination can run.
 * parse_options() walks the arguments with getopt_long; take_option() sets the switches and passes
 * options with a value to take_value(), which checks and stores the text. check_options() then
 * looks at combinations and the argument count, after which derived output fields are filled in
 * and the checks that need the final output path follow. An exit code means that the run ends
 * here, an empty optional that it goes on. Values from a config file must be in the object
 * beforehand, so that the command line overwrites them.
 */
#include "segment/common/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "segment/common/exit_code.h"
#include "segment/common/quantity_text.h"

namespace vxhls_segment {
namespace {

// Whole lines, as --help prints them.
const char kUsage[] = R"(usage: vxhls-segment [options] INPUT OUTPUT.m3u8
       vxhls-segment --config FILE [options] [INPUT OUTPUT.m3u8]

Reads INPUT (a file, - for standard input, or a live URL such as rtsp://, udp://, http:// or
srt:// where this FFmpeg has the protocol) and writes an HLS presentation: OUTPUT.m3u8 and its MPEG-TS segments
(OUTPUT0.ts, OUTPUT1.ts, ...) in the playlist's folder, which is created if missing. Segments
are cut on key frames about every second; the playlist is replaced atomically after every
segment and ends with #EXT-X-ENDLIST when the run ends.

OUTPUT may also be a URL: http://HOST/PATH/NAME.m3u8 or https://... puts every file beside
the playlist with PUT and removes segments with DELETE (an origin such as nginx with
dav_methods PUT DELETE), s3://BUCKET/PREFIX/NAME.m3u8 writes to an S3 bucket. The tool then
writes its own playlist (as with --list-size) and uploads on a thread of its own over one
connection: each segment once it is whole, the playlist only after every segment it lists.
While the origin is away (no connection, a timeout, 5xx, 408 or 429) requests wait in order
and are sent again, with pauses of up to 4 s, segments in memory and then in the spool
(--spool); only when the spool is full are the oldest waiting segments given up: each is
named in a warning and left out of the playlist, which marks the gap #EXT-X-DISCONTINUITY.
Another 4xx answer is an error; after three in a row the run ends (exit status 1). A URL's
password is never printed.

Video: H.264, HEVC, MPEG-4 Visual, MJPEG or MxPEG, with the parameter sets a decoder needs
before every key frame, each frame whole. Audio: AAC-LC with 1024-sample frames and 1 to 6
channels in a standard layout or 8 as 7.1, kept in sync by its timestamps (gaps are filled with
silence); other audio is left out with a warning.

options:
  --video-stream N     use input stream N (numbered as ffprobe shows them) as the video;
                       default: the first video stream
  --no-audio           leave the audio out
  --require-audio      fail unless the input has an AAC stream that can be carried
  --realtime           pace the input at its own speed, as a live source delivers it
  --stall-timeout S    give up on an input that delivers nothing for S seconds: the run
                       ends S s after the last byte arrived (default 10; 0 waits for ever)
  --input-format NAME  read the input as this libavformat format instead of probing it
  --input-option K=V   pass an option to the input's demuxer or protocol, e.g.
                       rtsp_transport=tcp; may be repeated
  --list-size N        list only the last N segments in the playlist (a live window)
  --delete-segments    with --list-size: remove segment files once they have been out of
                       the playlist for longer than their own duration plus the playlist
  --keep-for DURATION  keep the last DURATION of the presentation (90s, 15m, 36h, 7d; a
                       plain number is seconds), counted in media time: older segments
                       leave the playlist, and their files go once out of it for their
                       duration plus the live window, or three target durations
  --keep-size SIZE     keep at most SIZE of segment files on disk, those still waiting to
                       go included (500M, 1.5G, 50G; K, M, G and T are powers of 1024; a
                       plain number is bytes), the oldest leaving first in the same way.
                       With these or --delete-segments a full disk has the oldest
                       segment files removed to make room, with a warning
  --archive-playlist NAME
                       with --list-size too: also write NAME (a .m3u8 beside the
                       playlist), which lists every segment kept, so that a player can
                       seek back; without --keep-for or --keep-size everything is
                       kept. --list-size with a limit needs it or --delete-segments (the
                       window is then all that is kept)
  --continue           go on from the presentation an earlier run left in the folder: the
                       segment numbers (after the highest segment file there: none is
                       written over), the media sequence and the time count on, the join
                       is marked #EXT-X-DISCONTINUITY (a new presentation when there is
                       none); a damaged playlist goes on from its whole entries
  --program-date-time  write #EXT-X-PROGRAM-DATE-TIME (UTC, in milliseconds) before every
                       segment: the source's start on the wall clock (an RTSP camera's RTCP
                       sender reports, a file's creation_time, else the clock when the input
                       was opened) plus the segment's media time, anew after each reconnect,
                       discontinuity and --continue join
  --encrypt KEYINFO    encrypt every segment with AES-128 (CBC, PKCS#7 padding), the key
                       named by the key-info file KEYINFO, read again before every segment
                       so that another program can change it: line 1 the key's URI for the
                       playlist, line 2 the path of its 16-byte key file, optional line 3
                       the IV as 32 hex digits (without it, each segment's media sequence
                       number); #EXT-X-KEY before the first segment of each key and IV
  --encrypt-rotate N   instead, a fresh random key every N segments, written beside the
                       playlist (mode 0600) under the last part of its URI
  --encrypt-key-uri URI
                       the URI each key of --encrypt-rotate is listed under, {n} standing
                       for the number of its first segment (default OUTPUT-{n}.key, beside
                       the playlist); the key file's name is the URI's last part
  --reconnect          when a live input stalls or breaks off, open it again: at once, then
                       one attempt a second for the first minute, one every 2 s in the
                       second, 3 s in the third, 4 s in the fourth and every 5 s from then
                       on (start to start; an attempt the source does not answer ends after
                       the stall timeout and the next follows at once); the presentation
                       goes on without a break (after a discontinuity when the stream has
                       changed)
  --reconnect-for S    with --reconnect: give up after S seconds without the source
                       (default: keep trying); implies --reconnect
  --metrics-file PATH  write the run's metrics in Prometheus's text format to PATH, replaced
                       atomically after every segment (for node_exporter's textfile
                       collector: a name ending in .prom in its folder)
  --metrics-listen ADDRESS:PORT
                       serve the same metrics over HTTP at /metrics; PORT alone listens on
                       127.0.0.1 (the loopback), [::1]:PORT for IPv6
  --camera NAME        the metrics' camera label (default: the --config file's name without
                       its extension, else the playlist's: front-door.conf gives front-door)
  --events FILE        append one JSON object a line to FILE (- for standard output, which
                       then moves the summary to standard error) for each event: a segment
                       listed or removed, a playlist written, a discontinuity, the source
                       lost and back, the run ended (the format: man vxhls-segment, EVENTS)
  --on-segment PROGRAM run PROGRAM (no shell) for each segment once a playlist lists it:
                       PROGRAM PATH NAME SEQUENCE DURATION BYTES [DATE-TIME], the same in
                       VXHLS_SEGMENT_* variables; one at a time, on a thread of its own, so a
                       slow program never holds up the muxer; a failure is one warning line
                       with its status and the end of its standard error
  --on-segment-timeout S
                       stop a run of PROGRAM after S seconds (default 30): SIGTERM to its
                       process group, SIGKILL 2 s later; at the end of the run those still
                       waiting get S seconds more, then the rest is left out
  --on-segment-queue N runs that may wait their turn (default 64); beyond, runs are skipped
                       and counted
  --http-header-file FILE
                       with an http:// or https:// OUTPUT: send the headers in FILE, one
                       `Name: value` a line (# starts a comment), with every request, e.g. the
                       origin's Authorization; their values are never printed
  --ca-file FILE       verify an https:// origin's certificate against the CA certificates
                       in FILE (PEM) instead of the system's; TLS is always verified
  --spool DIR          with a URL OUTPUT: where segments wait on local disk while the origin
                       is away and more than 10 (or 64 MiB) wait in memory (default:
                       $STATE_DIRECTORY, else $XDG_CACHE_HOME, else ~/.cache, then
                       vxhls-segment/ and the URL's host and path)
  --spool-size SIZE    the most the spool holds, in bytes or with K, M or G (default 1G);
                       beyond it the oldest waiting segments are given up
  --upload-drain S     with a URL OUTPUT: at the end of the run, wait up to S seconds for the
                       queued requests to reach the origin (default 30)
  --s3-endpoint URL    with an s3:// OUTPUT: the URL of an S3-compatible store (MinIO, Ceph,
                       a local test store), its objects at URL/BUCKET/KEY, an https:// one
                       verified as an origin is, against --ca-file when given; default: AWS,
                       https://BUCKET.s3.REGION.amazonaws.com/KEY. The credentials come from
                       AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN
  --s3-region NAME     with an s3:// OUTPUT: the region its requests are signed for
                       (default: AWS_REGION, else AWS_DEFAULT_REGION, else us-east-1)
  --config FILE        read options from FILE, one a line: `name value`, or `name` alone for
                       a switch, the names those of the long options without their dashes
                       (`list-size 10`, `reconnect`, `input-option rtsp_transport=tcp`),
                       and `input INPUT` and `output OUTPUT.m3u8`; the value is the rest of
                       the line; lines starting with # are comments. The command line's
                       options override the file's, and its INPUT OUTPUT.m3u8 replace the
                       file's; an unknown name is refused with its line number
  -v, --verbose        also show FFmpeg's own messages (probing, demuxing), and with a URL
                       OUTPUT each request to the origin (method, URL, answer, time)
  -q, --quiet          print errors only (no warnings, progress or summary)
  -h, --help           print this help
  --version            print the version

While it runs, a progress line is shown on standard error when that is a terminal. At the
end a summary goes to standard output. The library's own messages ("err write video frame"
and the like) are passed on to standard error, one per line, prefixed "libvxhls: ".
SIGINT (Ctrl-C) or SIGTERM ends the run cleanly: the playlist is closed with #EXT-X-ENDLIST
and the last segment's audio and video end together.

exit status: 0 the input ended (a file or standard input read to its end) or the run was
stopped by SIGINT/SIGTERM; 1 an error (input cannot be read, no supported video, output not
writable, an earlier playlist --continue cannot go on from, ...); 2 bad usage (also an unknown
--input-format or --input-option); 3 the input stalled or broke off, a live source that ends
included, and with --reconnect only once it gives up (what was written is a valid, closed
presentation).
)";

// Takes a text that reads as a number of 0 or more from end to end: strtod must use at least one
// character and stop at the terminator, so an empty text and `5x` fail. The test `*out >= 0` is
// false for a NaN as well. *out is written even when the result is false, so a caller that passes
// a field of the options must not go on with it.
bool parse_number(const char* text, double* out) {
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end != text && *end == '\0' && *out >= 0;
}

// Bytes, or a number of KiB, MiB or GiB with K, M or G after it.
bool parse_size(const char* text, uint64_t* out) {
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    // Written as !(number >= 0) so that a NaN, which is neither above nor below anything, is
    // refused together with the negative numbers.
    if (end == text || !(number >= 0)) return false;
    double scale = 1;
    if (*end == 'K' || *end == 'k') scale = 1024.0;
    if (*end == 'M' || *end == 'm') scale = 1024.0 * 1024;
    if (*end == 'G' || *end == 'g') scale = 1024.0 * 1024 * 1024;
    // scale is above 1 only when a suffix letter matched, so this steps over that one letter, and
    // the test below wants the text to end there: `10K` passes and `10KB` does not.
    if (scale > 1) ++end;
    // The bound lies a little under 2^64 (about 1.845e19), so the conversion to uint64_t stays in
    // range. `1.5G` gives 1.5 * 1073741824 = 1610612736; a fraction of a byte is cut off.
    if (*end != '\0' || number * scale >= 1.8e19) return false;
    *out = static_cast<uint64_t>(number * scale);
    return true;
}

// What getopt_long returns for the options that have only a long name. They start at 256, above
// the range of a one-byte character, so that they never meet 'v', 'q', 'h' or the '?' that
// getopt_long gives for an error.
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
    kContinue,
    kReconnect,
    kReconnectFor,
    kMetricsFile,
    kMetricsListen,
    kCamera,
    kProgramDateTime,
    kEvents,
    kOnSegment,
    kOnSegmentTimeout,
    kOnSegmentQueue,
    kEncrypt,
    kEncryptRotate,
    kEncryptKeyUri,
    kHttpHeaderFile,
    kCaFile,
    kSpool,
    kSpoolSize,
    kUploadDrain,
    kS3Endpoint,
    kS3Region,
    kKeepFor,
    kKeepSize,
    kArchivePlaylist,
    kVersion
};
// The table getopt_long matches against. With a null flag pointer it returns the fourth member, so
// --verbose and -v both arrive as 'v'. is_value_option() reads the second member from here too,
// which makes this the one place that says whether an option takes a value. The row of zeros ends
// the table for getopt_long and must stay last.
const option kLongOptions[] = {
    {"video-stream", required_argument, nullptr, kVideoStream},
    {"no-audio", no_argument, nullptr, kNoAudio},
    {"require-audio", no_argument, nullptr, kRequireAudio},
    {"realtime", no_argument, nullptr, kRealtime},
    {"stall-timeout", required_argument, nullptr, kStallTimeout},
    {"input-format", required_argument, nullptr, kInputFormat},
    {"input-option", required_argument, nullptr, kInputOption},
    {"list-size", required_argument, nullptr, kListSize},
    {"delete-segments", no_argument, nullptr, kDeleteSegments},
    {"continue", no_argument, nullptr, kContinue},
    {"reconnect", no_argument, nullptr, kReconnect},
    {"reconnect-for", required_argument, nullptr, kReconnectFor},
    {"metrics-file", required_argument, nullptr, kMetricsFile},
    {"metrics-listen", required_argument, nullptr, kMetricsListen},
    {"camera", required_argument, nullptr, kCamera},
    {"program-date-time", no_argument, nullptr, kProgramDateTime},
    {"events", required_argument, nullptr, kEvents},
    {"on-segment", required_argument, nullptr, kOnSegment},
    {"on-segment-timeout", required_argument, nullptr, kOnSegmentTimeout},
    {"on-segment-queue", required_argument, nullptr, kOnSegmentQueue},
    {"encrypt", required_argument, nullptr, kEncrypt},
    {"encrypt-rotate", required_argument, nullptr, kEncryptRotate},
    {"encrypt-key-uri", required_argument, nullptr, kEncryptKeyUri},
    {"http-header-file", required_argument, nullptr, kHttpHeaderFile},
    {"ca-file", required_argument, nullptr, kCaFile},
    {"spool", required_argument, nullptr, kSpool},
    {"spool-size", required_argument, nullptr, kSpoolSize},
    {"upload-drain", required_argument, nullptr, kUploadDrain},
    {"s3-endpoint", required_argument, nullptr, kS3Endpoint},
    {"s3-region", required_argument, nullptr, kS3Region},
    {"keep-for", required_argument, nullptr, kKeepFor},
    {"keep-size", required_argument, nullptr, kKeepSize},
    {"archive-playlist", required_argument, nullptr, kArchivePlaylist},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// An option that takes a value: false, with the message on standard error, when `value` is not
// one it takes.
bool take_value(int choice, const char* value, Options* options) {
    // Holds the options that must be whole numbers until they are checked. The other numeric ones
    // are parsed straight into their field, which may then hold a refused value; that is why a
    // false result must end the run, as it does in take_option().
    double number = 0;
    switch (choice) {
        case kVideoStream:
            // The cast drops a fraction, so comparing with it refuses numbers that are not whole:
            // 2.5 becomes 2 and differs, 2 stays equal. Negative numbers have already failed in
            // parse_number().
            if (!parse_number(value, &number) || number != static_cast<int>(number)) {
                std::fprintf(stderr, "vxhls-segment: --video-stream takes a stream number\n");
                return false;
            }
            options->input.video_stream = static_cast<int>(number);
            break;
        case kStallTimeout:
            if (!parse_number(value, &options->input.stall_timeout)) {
                std::fprintf(stderr, "vxhls-segment: --stall-timeout takes seconds\n");
                return false;
            }
            break;
        case kInputFormat:
            // Looked up here only to refuse an unknown name as bad usage; the options keep the
            // name and not the format found.
            if (av_find_input_format(value) == nullptr) {
                std::fprintf(stderr, "vxhls-segment: unknown input format '%s'\n", value);
                return false;
            }
            options->input.format = value;
            break;
        case kInputOption: {
            const char* equals = std::strchr(value, '=');
            // The first `=` splits, so a value may hold more of them: `a=b=c` gives key `a` and
            // value `b=c`. An empty key is refused, an empty value is passed on.
            if (equals == nullptr || equals == value) {
                std::fprintf(stderr, "vxhls-segment: --input-option takes KEY=VALUE\n");
                return false;
            }
            const std::string key(value, static_cast<size_t>(equals - value));
            // With flags 0 the dictionary copies both strings, so the local key may go out of
            // scope, and a key given again replaces its earlier value while different keys add up.
            av_dict_set(&options->input.options, key.c_str(), equals + 1, 0);
            break;
        }
        case kListSize:
            // parse_number() lets 0 through, so the lower bound is tested apart. 0 has to be
            // refused because a list_size of 0 is how the later checks recognise that no window
            // was asked for.
            if (!parse_number(value, &number) || number != static_cast<int32_t>(number) ||
                number < 1) {
                std::fprintf(stderr,
                             "vxhls-segment: --list-size takes a number of segments, 1 or "
                             "more\n");
                return false;
            }
            options->output.list_size = static_cast<int32_t>(number);
            break;
        case kEncryptRotate:
            // As with the window size, 0 in encrypt_rotate means to the later checks that the
            // option was not given, so it cannot be a value of the option.
            if (!parse_number(value, &number) || number != static_cast<int32_t>(number) ||
                number < 1) {
                std::fprintf(stderr,
                             "vxhls-segment: --encrypt-rotate takes a number of segments, 1 or "
                             "more\n");
                return false;
            }
            options->output.encrypt_rotate = static_cast<int32_t>(number);
            break;
        case kEncrypt:
        case kEncryptKeyUri:
            // An empty text would look the same as the option not being given, since
            // check_options() tests both fields with empty().
            if (*value == '\0') {
                std::fprintf(stderr, "vxhls-segment: --%s takes a value\n",
                             choice == kEncrypt ? "encrypt" : "encrypt-key-uri");
                return false;
            }
            (choice == kEncrypt ? options->output.encrypt_key_info
                                : options->output.encrypt_key_uri) = value;
            break;
        case kReconnectFor:
            // Zero passes parse_number() and is refused by the second test. The option also
            // switches reconnecting on below, so --reconnect need not be given with it, and the
            // order of the two does not matter.
            if (!parse_number(value, &options->reconnect.give_up_after) ||
                !(options->reconnect.give_up_after > 0)) {
                std::fprintf(stderr, "vxhls-segment: --reconnect-for takes seconds, more than 0\n");
                return false;
            }
            options->reconnect.enabled = true;
            break;
        case kKeepFor:
            if (!parse_duration(value, &options->output.keep_for)) {
                std::fprintf(stderr,
                             "vxhls-segment: --keep-for takes a duration: 90s, 15m, 36h, 7d\n");
                return false;
            }
            break;
        case kKeepSize:
            // A size of 0 is accepted and reads as no limit in retention_contradiction(), which
            // tests for more than 0.
            if (!parse_size(value, &options->output.keep_size)) {
                std::fprintf(stderr,
                             "vxhls-segment: --keep-size takes a size: 500M, 1.5G, 50G (powers "
                             "of 1024)\n");
                return false;
            }
            break;
        case kArchivePlaylist: {
            const size_t length = std::strlen(value);
            // The tests run left to right, and the length test guards the pointer arithmetic: only
            // a text longer than 5 characters reaches `value + length - 5`. For `archive.m3u8`, 12
            // long, the last five characters start at 7. `.m3u8` alone has no name in front and is
            // refused.
            if (std::strchr(value, '/') != nullptr || length <= 5 ||
                std::strcmp(value + length - 5, ".m3u8") != 0) {
                std::fprintf(stderr,
                             "vxhls-segment: --archive-playlist takes a file name ending in "
                             ".m3u8, which goes beside the playlist\n");
                return false;
            }
            options->output.archive_playlist = value;
            break;
        }
        case kMetricsFile:
        case kMetricsListen:
        case kCamera:
            // The three cases share one body: the conditional expressions pick the option's name
            // for the message and, as an lvalue, the field that takes the text. An option added to
            // this group needs its own branch in both, or its value would land in the last one,
            // the camera.
            if (*value == '\0') {
                std::fprintf(stderr, "vxhls-segment: --%s takes a value\n",
                             choice == kMetricsFile     ? "metrics-file"
                             : choice == kMetricsListen ? "metrics-listen"
                                                        : "camera");
                return false;
            }
            (choice == kMetricsFile     ? options->metrics.file
             : choice == kMetricsListen ? options->metrics.listen
                                        : options->metrics.camera) = value;
            break;
        case kEvents:
        case kOnSegment:
            // parse_options() tests both fields with empty() to decide whether segments are
            // reported, so an empty value could not be told from a missing option.
            if (*value == '\0') {
                std::fprintf(stderr, "vxhls-segment: --%s takes a value\n",
                             choice == kEvents ? "events" : "on-segment");
                return false;
            }
            (choice == kEvents ? options->events.file : options->events.on_segment) = value;
            break;
        case kOnSegmentTimeout:
            // A limit of 0 is refused here, unlike for --stall-timeout and --upload-drain, where
            // it passes.
            if (!parse_number(value, &options->events.on_segment_timeout) ||
                !(options->events.on_segment_timeout > 0)) {
                std::fprintf(stderr,
                             "vxhls-segment: --on-segment-timeout takes seconds, more than 0\n");
                return false;
            }
            break;
        case kOnSegmentQueue:
            if (!parse_number(value, &number) || number != static_cast<int>(number) || number < 1) {
                std::fprintf(stderr,
                             "vxhls-segment: --on-segment-queue takes a number of runs, 1 or "
                             "more\n");
                return false;
            }
            options->events.on_segment_queue = static_cast<int>(number);
            break;
        case kHttpHeaderFile:
        case kCaFile:
        case kSpool:
            // Only emptiness is tested. Whether the path exists or can be read is not looked at
            // here, so a wrong path does not show up as a usage error from this function.
            if (*value == '\0') {
                std::fprintf(stderr, "vxhls-segment: --%s takes a path\n",
                             choice == kHttpHeaderFile ? "http-header-file"
                             : choice == kCaFile       ? "ca-file"
                                                       : "spool");
                return false;
            }
            (choice == kHttpHeaderFile ? options->output.http_header_file
             : choice == kCaFile       ? options->output.ca_file
                                       : options->output.spool) = value;
            break;
        case kSpoolSize:
            if (!parse_size(value, &options->output.spool_size)) {
                std::fprintf(stderr,
                             "vxhls-segment: --spool-size takes bytes, or a number with K, M or "
                             "G\n");
                return false;
            }
            break;
        case kUploadDrain:
            if (!parse_number(value, &options->output.upload_drain)) {
                std::fprintf(stderr, "vxhls-segment: --upload-drain takes seconds\n");
                return false;
            }
            break;
        case kS3Endpoint:
        case kS3Region:
            if (*value == '\0') {
                std::fprintf(stderr, "vxhls-segment: --%s takes a value\n",
                             choice == kS3Endpoint ? "s3-endpoint" : "s3-region");
                return false;
            }
            (choice == kS3Endpoint ? options->output.s3_endpoint : options->output.s3_region) =
                value;
            break;
        // Each option the table marks as taking a value has a case above, and take_option() sends
        // no others here. A new one left without a case would come to this line and be accepted
        // without being stored.
        default: break;
    }
    return true;
}

// Searches the table by return value. The '?' that getopt_long gives for an unknown option or a
// missing value matches no row and yields false, which is how take_option() tells an error from an
// option with a value.
bool is_value_option(int choice) {
    for (const option& known : kLongOptions) {
        if (known.val == choice) return known.has_arg == required_argument;
    }
    return false;
}

// One option from the command line: the exit code when the run ends here, else nothing.
std::optional<int> take_option(int choice, const char* value, Options* options) {
    // Switches are only set to true here, so giving one twice changes nothing and no later
    // argument turns one off. Help and version print to standard output and end the run at once
    // with success, before later arguments are read or any combination is checked.
    switch (choice) {
        case kNoAudio: options->input.no_audio = true; break;
        case kRequireAudio: options->input.require_audio = true; break;
        case kRealtime: options->realtime = true; break;
        case kDeleteSegments: options->output.delete_segments = true; break;
        case kContinue: options->output.continue_presentation = true; break;
        case kReconnect: options->reconnect.enabled = true; break;
        case kProgramDateTime: options->output.program_date_time = true; break;
        case 'v': options->verbose = true; break;
        case 'q': options->quiet = true; break;
        case 'h': std::fputs(kUsage, stdout); return kExitOk;
        case kVersion: std::printf("vxhls-segment %s\n", VXHLS_VERSION); return kExitOk;
        default:
            // By default getopt_long prints its own message for a bad option, so only a hint
            // follows.
            if (!is_value_option(choice)) {
                std::fprintf(stderr, "vxhls-segment: try --help\n");
                return kExitUsage;
            }
            // Reached only for options marked required_argument, for which getopt_long has set
            // optarg, so take_value() can dereference `value` without a null test.
            if (!take_value(choice, value, options)) return kExitUsage;
    }
    return std::nullopt;
}

// What --keep-for, --keep-size, --archive-playlist, --list-size and --delete-segments cannot mean
// together, in one line; null when they can.
const char* retention_contradiction(const OutputOptions& output) {
    // A limit of 0 means none was given. The texts returned below are string literals, so the
    // pointer stays valid for the caller; the first contradiction found is the one reported.
    const bool limits = output.keep_for > 0 || output.keep_size > 0;
    const bool archive = !output.archive_playlist.empty();
    if (archive && output.list_size == 0) {
        return "--archive-playlist needs --list-size: without a window the playlist lists "
               "everything kept";
    }
    if (archive && output.delete_segments) {
        return "--archive-playlist and --delete-segments exclude each other: the archive lists "
               "the files the window lets go";
    }
    // With a window of 10 and --keep-for 15m alone, segments past the window but within the limit
    // would be listed nowhere, so one of the two other options has to say what becomes of them.
    // Without a window a limit is enough by itself, and the result is null.
    if (limits && output.list_size > 0 && !archive && !output.delete_segments) {
        return "--keep-for and --keep-size with --list-size need --archive-playlist (the files "
               "kept beyond the window listed there) or --delete-segments (the window is all "
               "that is kept)";
    }
    return nullptr;
}

// The options that exclude or need each other, and the two arguments.
std::optional<int> check_options(int argc, const Options* options) {
    // The checks stop at the first failure, so one problem is reported per attempt. None of them
    // changes the options, which arrive as a pointer to const.
    if (options->input.no_audio && options->input.require_audio) {
        std::fprintf(stderr, "vxhls-segment: --no-audio and --require-audio exclude each other\n");
        return kExitUsage;
    }
    // Without an archive, retention_contradiction() lets --delete-segments pass when there is no
    // window, so the pair is tested here.
    if (options->output.delete_segments && options->output.list_size == 0) {
        std::fprintf(stderr,
                     "vxhls-segment: --delete-segments needs --list-size: without a window every "
                     "segment stays listed\n");
        return kExitUsage;
    }
    if (!options->output.encrypt_key_info.empty() && options->output.encrypt_rotate > 0) {
        std::fprintf(stderr,
                     "vxhls-segment: --encrypt and --encrypt-rotate exclude each other: the keys "
                     "come from the key-info file or the tool makes them\n");
        return kExitUsage;
    }
    // An encrypt_rotate of 0 covers both the case with --encrypt and the one with no encryption at
    // all; the URI pattern has a use only for keys made by the tool.
    if (!options->output.encrypt_key_uri.empty() && options->output.encrypt_rotate == 0) {
        std::fprintf(stderr,
                     "vxhls-segment: --encrypt-key-uri needs --encrypt-rotate (with --encrypt the "
                     "key-info file names the URI)\n");
        return kExitUsage;
    }
    if (const char* contradiction = retention_contradiction(options->output)) {
        std::fprintf(stderr, "vxhls-segment: %s\n", contradiction);
        return kExitUsage;
    }
    // INPUT and OUTPUT.m3u8 from a config file (already in *options) unless the command line
    // names them.
    const bool from_config =
        argc == optind && !options->input.url.empty() && !options->output.playlist_path.empty();
    // After the loop optind stands at the first argument that is no option, so argc - optind
    // counts what is left: with argc 5 and optind 3, two remain, as needed. A single argument is
    // refused even when a config file has given both names, because from_config wants none on the
    // command line.
    if (!from_config && argc - optind != 2) {
        std::fprintf(stderr, "%s",
                     argc - optind < 2 ? "vxhls-segment: INPUT and OUTPUT.m3u8 are needed\n"
                                       : "vxhls-segment: too many arguments\n");
        std::fprintf(stderr,
                     "usage: vxhls-segment [options] INPUT OUTPUT.m3u8 (--help for more)\n");
        return kExitUsage;
    }
    return std::nullopt;
}

}  // namespace

// Works in stages whose order matters: each option in turn, then the combinations, then the fields
// and checks that depend on the final paths. getopt_long keeps its position in the global optind,
// which check_options() and the lines after it read, so they must come after the loop has seen -1.
std::optional<int> parse_options(int argc, char** argv, Options* options) {
    int choice;
    while ((choice = getopt_long(argc, argv, "qvh", kLongOptions, nullptr)) != -1) {
        // optarg is null for a switch; take_option() hands it on only for options with a value.
        // Options apply from left to right, so of two values for the same field the later stands.
        if (const std::optional<int> code = take_option(choice, optarg, options)) return code;
    }
    if (const std::optional<int> code = check_options(argc, options)) return code;
    // Copied once all options are read, so that --reconnect and --reconnect-for have the same
    // effect wherever they stand.
    options->output.reconnect = options->reconnect.enabled;
    options->output.reports_segments =
        !options->events.file.empty() || !options->events.on_segment.empty();
    options->output.show_requests = options->verbose;
    // Without them on the command line, a config file's INPUT and OUTPUT.m3u8 stand.
    if (argc - optind == 2) {
        // GNU getopt_long by default moves the arguments that are no options to the end of argv,
        // so the two names are found here even when options stood between or after them.
        // check_options() has let through either two arguments or none.
        options->input.url = argv[optind];
        options->output.playlist_path = argv[optind + 1];
    }
    // A reference, not a copy, used after the paths are set: the checks below must see the output
    // path that will be used, whether it came from the command line or a config file.
    const OutputOptions& output = options->output;
    // compare() from position 0 over 5 characters also works on a shorter path: it compares what
    // there is and finds it unequal.
    if ((!output.s3_endpoint.empty() || !output.s3_region.empty()) &&
        output.playlist_path.compare(0, 5, "s3://") != 0) {
        std::fprintf(stderr, "vxhls-segment: --s3-endpoint and --s3-region need an s3:// OUTPUT\n");
        return kExitUsage;
    }
    // rfind() with position 0 can match only at the start, so this asks whether the path begins
    // with one of the three schemes, in exactly this lower-case spelling.
    const bool url_output = output.playlist_path.rfind("http://", 0) == 0 ||
                            output.playlist_path.rfind("https://", 0) == 0 ||
                            output.playlist_path.rfind("s3://", 0) == 0;
    if (url_output && output.encrypt_rotate > 0) {
        // Keys made here would travel to the origin beside the segments they open.
        std::fprintf(stderr,
                     "vxhls-segment: --encrypt-rotate writes its keys beside a folder OUTPUT; with "
                     "a URL, --encrypt takes a key-info file whose key a key server hands out\n");
        return kExitUsage;
    }
    const std::string& playlist = options->output.playlist_path;
    // Without a slash find_last_of() gives npos, and adding 1 wraps it to 0, so `live.m3u8` is
    // taken whole; `out/live.m3u8` gives `live.m3u8` as well.
    const std::string playlist_name = playlist.substr(playlist.find_last_of('/') + 1);
    // The archive goes into the playlist's folder, so an equal name would mean one file written as
    // both.
    if (options->output.archive_playlist == playlist_name) {
        std::fprintf(stderr,
                     "vxhls-segment: --archive-playlist names the playlist itself: give the "
                     "archive a name of its own\n");
        return kExitUsage;
    }
    return std::nullopt;
}

}  // namespace vxhls_segment
