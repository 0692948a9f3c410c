// What the tool tests share: running the built vxhls-segment and the ffmpeg CLI, clips made once
// with ffmpeg, free loopback ports, and the checks of a presentation: a closed playlist read by
// FFmpeg's HLS demuxer, every segment decoded by ffmpeg without an error line, and audio and video
// starting together in every segment.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The built tool; empty when it is not built (the tests skip themselves).
extern const char* const kTool;

#define SKIP_WITHOUT_TOOL() \
    if (kTool[0] == '\0') GTEST_SKIP() << "vxhls-segment is not built"

std::string read_file(const std::string& path);
// Writes `text` as the whole file at `path`; a file that cannot be made fails the test.
void write_file(const std::string& path, const std::string& text);
bool exists(const std::string& path);
std::vector<std::string> folder_entries(const std::string& folder);

// A fresh, empty folder for one test's output, under the build folder.
std::string fresh_folder(const std::string& name);

// A clip cached in the test data folder, made once by `ffmpeg <ffmpeg_args> FILE`; "" on failure.
std::string clip(const std::string& name, const std::string& ffmpeg_args);

// A process started with its standard output and error in files; standard input from `input`
// when given (a file), else /dev/null.
struct Process {
    pid_t pid = -1;
    std::string scratch;  // the prefix of its .stdout/.stderr files
};
Process start_process(const std::vector<std::string>& argv, const std::string& scratch,
                      const std::string& input = "");
Process start_tool(const std::vector<std::string>& args, const std::string& scratch,
                   const std::string& input = "");

struct ToolRun {
    int exit_code = -1;  // 128 + signal when killed; -1 when it did not end in time
    std::string out;
    std::string err;
};

// Waits for the process (killing it after `timeout_s`) and collects what it printed.
ToolRun finish_process(Process& process, double timeout_s = 120);

// Runs the tool with `args` to the end.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& scratch,
                 const std::string& input = "");

// Whether a process started here is still running (one that has ended is reaped: its pid is -1).
bool process_running(Process& process);

// Sends `signal_number` to a process started here.
void signal_process(const Process& process, int signal_number);

// A loopback port free for UDP and TCP at the moment of asking.
int free_port();

// A TCP socket listening on a free loopback port (`backlog` connections), with that port; -1 and
// port 0 when none could be made.
int listen_loopback(int backlog, int* port);

// Waits until a TCP socket listens on the loopback `port` (a server started as a process), up to
// `seconds`; false when none does by then.
bool wait_for_listener(int port, double seconds);

// The packets of one stream as libavformat reads them.
struct Track {
    bool present = false;
    std::vector<int64_t> pts_ms;
    std::vector<size_t> raw_bytes;  // audio: the AAC frame without any ADTS header
    size_t key_frames = 0;
    int channels = 0;
};

struct Reading {
    std::string error;
    Track video;
    Track audio;
    size_t audio_before_video = 0;  // audio packets read before the first video packet
    int first_video_key = -1;       // 1 when the first video packet is a key frame
};

// Reads `path` with libavformat: video is the first video stream (or stream video_index), audio
// the first AAC stream (or stream audio_index).
Reading read_media(const std::string& path, int video_index = -1, int audio_index = -1);

// Presentation times from the stream's first one, sorted: what a player sees of the stream.
std::vector<int64_t> relative_times(const Track& track);

struct PlaylistCheck {
    std::string error;                  // empty when well formed
    std::vector<std::string> segments;  // the URIs, in order
    std::vector<double> durations;
    int64_t media_sequence = -1;
    int64_t discontinuity_sequence = 0;
    std::vector<size_t> discontinuities;  // the entries an #EXT-X-DISCONTINUITY comes before
    std::vector<std::string> date_times;  // each entry's #EXT-X-PROGRAM-DATE-TIME, "" for none
    std::vector<std::string> keys;        // each entry's #EXT-X-KEY attributes in force, "" none
    std::vector<size_t> key_tags;         // the entries an #EXT-X-KEY comes before
    int target_duration = 0;
    bool ended = false;
    double duration = 0;
};

// A version-3 playlist: header (with an optional #EXT-X-DISCONTINUITY-SEQUENCE), #EXTINF with
// URI pairs within the target duration, each perhaps after an #EXT-X-KEY, an
// #EXT-X-DISCONTINUITY and an #EXT-X-PROGRAM-DATE-TIME, and with
// `closed` #EXT-X-ENDLIST as its last line.
PlaylistCheck check_playlist(const std::string& text, bool closed = true);

// Waits until the playlist at `path` lists `count` segments or more, up to `seconds`.
bool wait_for_segments(const std::string& path, size_t count, double seconds);

// The lines ffmpeg prints at its error level while decoding all of `path`: empty when it decodes.
std::string decode_errors(const std::string& path);

// The channel count of the first audio frame ffprobe decodes from `path`, 0 when none decodes.
int decoded_audio_channels(const std::string& path);

// Everything a finished run leaves in `folder`: a closed playlist live.m3u8, only its segments
// beside it, each one starting with a key frame and decoding without an error, and, when the
// presentation has audio, audio in every segment starting within 100 ms of the video. Gives the
// reading of the whole presentation through the playlist.
// MJPEG and MxPEG go into MPEG-TS as private data, which no demuxer reads as video: for them
// (`player_video` false) the segments are not decoded.
Reading check_presentation(const std::string& folder, bool expect_audio, bool player_video = true);

// Checks one segment file as check_presentation does; gives its first video and audio times in
// ms (INT64_MIN when a stream is missing).
void check_segment(const std::string& path, bool expect_audio, int64_t* video_ms = nullptr,
                   int64_t* audio_ms = nullptr);

// Where the decoded audio of `path` is sound rather than silence: [start, end) in ms from the
// first video presentation time, each span a run of AAC frames with a sample above -40 dBFS.
struct Span {
    int64_t start_ms;
    int64_t end_ms;
};
std::vector<Span> sound_spans(const std::string& path);
