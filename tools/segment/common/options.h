// The command line of vxhls-segment: what a run is asked to do, and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/dict.h>
}

namespace vxhls_segment {

// What the input side is asked for.
struct InputOptions {
    std::string url;                  // "-" reads standard input
    std::string format;               // forced input format; empty: probe
    AVDictionary* options = nullptr;  // for avformat_open_input; the opening consumes what it takes
    int video_stream = -1;            // input stream index; -1: the first video stream
    bool no_audio = false;
    bool require_audio = false;
    double stall_timeout = 10.0;  // seconds without data before a read gives up; 0: never
};

// --reconnect: what the run does when a live input stalls or breaks off.
struct ReconnectOptions {
    bool enabled = false;
    double give_up_after = 0;  // seconds without a source before giving up; 0: never
};

// What the output side is asked for.
struct OutputOptions {
    std::string playlist_path;  // the OUTPUT argument
    int32_t list_size = 0;      // 0: every segment
    bool delete_segments = false;
    bool continue_presentation = false;  // --continue: go on from the playlist already there
    bool reconnect = false;              // a layout change may start a new muxer mid-run
    bool program_date_time = false;      // #EXT-X-PROGRAM-DATE-TIME before every segment
    bool reports_segments = false;       // --events or --on-segment: the host's playlist tells
    std::string encrypt_key_info;        // --encrypt: the key-info file; empty: none
    int32_t encrypt_rotate = 0;          // --encrypt-rotate: a new key every N segments; 0: none
    std::string encrypt_key_uri;         // --encrypt-key-uri: the rotated keys' URI template
    // An OUTPUT URL's: its requests, where segments wait while the origin is away, and how long
    // the run's end waits for what is queued.
    std::string http_header_file;  // --http-header-file; empty: none
    std::string ca_file;           // --ca-file; empty: the system's certificates
    // --s3-endpoint (an S3-compatible store's URL; empty: AWS's) and --s3-region (empty:
    // AWS_REGION, else AWS_DEFAULT_REGION, else us-east-1).
    std::string s3_endpoint;
    std::string s3_region;
    std::string spool;                        // --spool; empty: the default folder
    uint64_t spool_size = uint64_t{1} << 30;  // --spool-size, in bytes
    double upload_drain = 30;                 // --upload-drain, in seconds
    bool show_requests = false;               // -v: each request to the origin, one line
    double keep_for = 0;                      // --keep-for, seconds of media kept; 0: no limit
    uint64_t keep_size = 0;        // --keep-size, bytes of segment files kept; 0: no limit
    std::string archive_playlist;  // --archive-playlist, a file name beside the playlist
};

// --events, --on-segment: word of each listed segment and of the run's other events.
struct EventOptions {
    std::string file;                // JSON Lines appended; "-" standard output; empty: none
    std::string on_segment;          // the program run for each listed segment; empty: none
    double on_segment_timeout = 30;  // seconds a run may take before it is stopped
    int on_segment_queue = 64;       // runs that may wait their turn; more are skipped
};

// --metrics-file, --metrics-listen, --camera: the run's figures for Prometheus.
struct MetricsOptions {
    std::string file;    // replaced at every segment; empty: none
    std::string listen;  // ADDRESS:PORT or PORT (on 127.0.0.1) serving /metrics; empty: none
    std::string camera;  // the `camera` label; empty: the config file's name, else the playlist's
};

struct Options {
    Options() = default;
    ~Options() { av_dict_free(&input.options); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    InputOptions input;
    OutputOptions output;
    ReconnectOptions reconnect;
    MetricsOptions metrics;
    EventOptions events;
    bool realtime = false;
    bool quiet = false;
    bool verbose = false;
};

// Reads the command line into *options. Gives the exit code when the run ends here (--help,
// --version, or bad usage with its message already on standard error), else nothing. An input URL
// and playlist path already in *options (a config file's) stay unless the command line names both.
std::optional<int> parse_options(int argc, char** argv, Options* options);

}  // namespace vxhls_segment
