// vxhls-segment end to end: the built tool runs on clips made with the ffmpeg command-line tool,
// and FFmpeg's HLS demuxer reads what it wrote back through the playlist.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media.h"
#include "media/adts.h"

namespace {

#ifdef VXHLS_SEGMENT_TOOL
const char* const kTool = VXHLS_SEGMENT_TOOL;
#else
const char* const kTool = "";  // not built: the tests skip themselves
#endif

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A fresh, empty folder for one test's output.
std::string fresh_folder(const std::string& name) {
    const std::string folder = std::string(VXHLS_BINARY_DIR) + "/tool-test-out/" + name;
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (!std::filesystem::create_directories(folder, error)) {
        ADD_FAILURE() << "cannot make " << folder;
    }
    return folder;
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A clip cached under the test data folder, made once by the ffmpeg CLI.
std::string clip(const std::string& name, const std::string& ffmpeg_args) {
    return make_clip(VXHLS_TEST_DATA_DIR, "tool-" + name, ffmpeg_args);
}

struct ToolRun {
    int exit_code = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

// Starts the tool with `args`, its standard output and error going to files beside `scratch`.
pid_t start_tool(const std::vector<std::string>& args, const std::string& scratch) {
    const pid_t child = fork();
    if (child == 0) {
        const int out = open((scratch + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((scratch + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kTool));
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(kTool, argv.data());
        _exit(127);
    }
    return child;
}

ToolRun finish_tool(pid_t child, const std::string& scratch) {
    ToolRun run;
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child) return run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(scratch + ".stdout");
    run.err = read_file(scratch + ".stderr");
    std::remove((scratch + ".stdout").c_str());
    std::remove((scratch + ".stderr").c_str());
    return run;
}

// Runs the tool with `args`; with interrupt_after_ms >= 0 it gets `signal_number` after that long.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& scratch,
                 int interrupt_after_ms = -1, int signal_number = SIGINT) {
    const pid_t child = start_tool(args, scratch);
    if (child > 0 && interrupt_after_ms >= 0) {
        usleep(static_cast<useconds_t>(interrupt_after_ms) * 1000);
        kill(child, signal_number);
    }
    return finish_tool(child, scratch);
}

// The packets of one stream: presentation times in milliseconds, and the key frames.
struct Track {
    bool present = false;
    std::vector<int64_t> pts_ms;
    std::vector<int64_t> duration_ms;
    std::vector<size_t> raw_bytes;  // audio: the AAC frame without any ADTS header
    size_t key_frames = 0;
};

struct Reading {
    std::string error;
    Track video;
    Track audio;
    size_t audio_before_video = 0;  // of audio, the packets read before the first video packet
    int first_video_key = -1;       // flags of the first video packet: 1 for a key frame
};

// Reads `path` with libavformat. Video is the first video stream (or, with video_index >= 0, that
// stream); audio the first AAC stream, or with audio_index >= 0 that stream.
Reading read_media(const std::string& path, int video_index = -1, int audio_index = -1) {
    Reading reading;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        reading.error = "cannot open " + path;
        return reading;
    }
    if (avformat_find_stream_info(context, nullptr) < 0) {
        reading.error = "no stream info in " + path;
        avformat_close_input(&context);
        return reading;
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* par = context->streams[i]->codecpar;
        if (video_index < 0 && par->codec_type == AVMEDIA_TYPE_VIDEO)
            video_index = static_cast<int>(i);
        if (audio_index < 0 && par->codec_id == AV_CODEC_ID_AAC) audio_index = static_cast<int>(i);
    }
    if (audio_index >= static_cast<int>(context->nb_streams)) audio_index = -1;
    reading.video.present = video_index >= 0 && video_index < static_cast<int>(context->nb_streams);
    reading.audio.present = audio_index >= 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const int index = packet->stream_index;
        const AVRational time_base = context->streams[index]->time_base;
        const int64_t pts_ms = packet->pts == AV_NOPTS_VALUE
                                   ? INT64_MIN
                                   : av_rescale_q(packet->pts, time_base, {1, 1000});
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (index == video_index) {
            if (reading.first_video_key < 0) reading.first_video_key = key ? 1 : 0;
            reading.video.pts_ms.push_back(pts_ms);
            if (key) ++reading.video.key_frames;
        } else if (index == audio_index) {
            if (reading.video.pts_ms.empty()) ++reading.audio_before_video;
            reading.audio.pts_ms.push_back(pts_ms);
            reading.audio.duration_ms.push_back(
                av_rescale_q(packet->duration, time_base, {1, 1000}));
            reading.audio.raw_bytes.push_back(static_cast<size_t>(packet->size) -
                                              adts_header_size(packet->data, packet->size));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return reading;
}

// Presentation times from the stream's first one, in order: what a player sees of the stream.
std::vector<int64_t> relative_times(const Track& track) {
    std::vector<int64_t> times = track.pts_ms;
    std::sort(times.begin(), times.end());
    const int64_t start = times.empty() ? 0 : times.front();
    for (auto& time : times) time -= start;
    return times;
}

struct PlaylistCheck {
    std::string error;                  // empty when well formed
    std::vector<std::string> segments;  // the URIs, in order
    double duration = 0;
};

// A closed version-3 playlist: header, one #EXTINF per segment followed by its URI, each within
// the target duration, and #EXT-X-ENDLIST as the last line.
PlaylistCheck check_playlist(const std::string& text) {
    PlaylistCheck check;
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (text.empty() || text.back() != '\n') check.error = "the text does not end with a newline";
    if (lines.size() < 6 || lines[0] != "#EXTM3U" || lines[1] != "#EXT-X-VERSION:3" ||
        lines[2].rfind("#EXT-X-TARGETDURATION:", 0) != 0 ||
        lines[3].rfind("#EXT-X-MEDIA-SEQUENCE:", 0) != 0) {
        check.error = "bad header";
        return check;
    }
    const int target = std::atoi(lines[2].c_str() + 22);
    if (lines.back() != "#EXT-X-ENDLIST") check.error = "no #EXT-X-ENDLIST at the end";
    for (size_t i = 4; i + 1 < lines.size(); i += 2) {
        double seconds = 0;
        char comma = 0;
        if (std::sscanf(lines[i].c_str(), "#EXTINF:%lf%c", &seconds, &comma) != 2 || comma != ',' ||
            lines[i + 1].empty() || lines[i + 1][0] == '#') {
            check.error = "bad entry at line " + std::to_string(i + 1) + ": " + lines[i];
            return check;
        }
        if (std::lround(seconds) > target) check.error = "segment longer than the target duration";
        check.duration += seconds;
        check.segments.push_back(lines[i + 1]);
    }
    if ((lines.size() - 5) % 2 != 0) check.error = "entries and URIs do not pair up";
    return check;
}

// Everything a finished run must leave: a well-formed closed playlist, only its segments beside
// it (no temporary file), and segments that each start with a key frame. Gives the HLS reading.
Reading check_presentation(const std::string& folder) {
    const std::string playlist = folder + "/live.m3u8";
    const PlaylistCheck check = check_playlist(read_file(playlist));
    EXPECT_EQ(check.error, "") << read_file(playlist);
    EXPECT_FALSE(check.segments.empty());
    std::vector<std::string> expected = check.segments;
    expected.push_back("live.m3u8");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(folder), expected);
    for (const auto& segment : check.segments) {
        const Reading part = read_media(folder + "/" + segment, 0, 1);
        EXPECT_EQ(part.error, "");
        EXPECT_EQ(part.first_video_key, 1) << segment << " does not start with a key frame";
    }
    return read_media(playlist, 0, 1);
}

struct Case {
    const char* name;
    const char* file;
    const char* ffmpeg_args;
};

// 3-4 s, 160x120 clips. Audio comes from lavfi's sine, encoded by FFmpeg's native AAC encoder.
const char kVideo[] = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
const char kAudio[] = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";

const Case kCases[] = {
    {"Mp4H264Aac", "h264_aac.mp4", "-c:v libx264 -g 25 -bf 0 -c:a aac -b:a 64k -t 3"},
    {"MkvH264BFrames", "h264_bframes.mkv", "-c:v libx264 -g 25 -bf 3 -c:a aac -t 3"},
    // Video from 10.5 s, audio from 10 s: the first half second of audio comes before any video.
    {"MkvFrom10sAudioFirst", "h264_from_10s.mkv",
     "-c:v libx264 -g 25 -c:a aac -t 3 -output_ts_offset 10"},
    {"MkvHevc", "hevc.mkv", "-c:v libx265 -x265-params log-level=error -g 25 -an -t 3"},
    {"TsH264AdtsAudio", "h264_adts.ts", "-c:v libx264 -g 25 -bf 2 -c:a aac -t 3"},
    {"Mpeg4VideoOnly", "mpeg4.mp4", "-c:v mpeg4 -g 25 -an -t 3"},
    {"Mjpeg", "mjpeg.mkv", "-c:v mjpeg -an -t 3"},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class ToolInput : public ::testing::TestWithParam<Case> {};

TEST_P(ToolInput, EveryPacketReachesThePresentation) {
    if (kTool[0] == '\0') GTEST_SKIP() << "vxhls-segment is not built";
    const Case& c = GetParam();
    const std::string name = c.name;
    std::string args = name == "MkvFrom10sAudioFirst" ? "-itsoffset 0.5 " : "";
    args += kVideo;
    if (std::string(c.ffmpeg_args).find("-an") == std::string::npos) args += kAudio;
    const std::string input = clip(c.file, args + c.ffmpeg_args);
    ASSERT_NE(input, "") << "ffmpeg could not make " << c.file;
    const Reading source = read_media(input);
    ASSERT_EQ(source.error, "");
    if (name == "MkvFrom10sAudioFirst") {
        ASSERT_GT(source.audio_before_video, 0u);
    }

    const std::string folder = fresh_folder(name);
    const ToolRun run = run_tool({input, folder + "/live.m3u8"}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("refused packets: 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("libvxhls:"), std::string::npos) << run.err;

    const Reading output = check_presentation(folder);
    ASSERT_EQ(output.error, "");
    // Every video packet, at the times the input gave them.
    EXPECT_EQ(output.video.pts_ms.size(), source.video.pts_ms.size());
    EXPECT_EQ(output.video.key_frames, source.video.key_frames);
    const auto in_times = relative_times(source.video);
    const auto out_times = relative_times(output.video);
    if (in_times.size() == out_times.size()) {
        for (size_t i = 0; i < in_times.size(); ++i) {
            ASSERT_NEAR(out_times[i], in_times[i], 1) << "video packet " << i;
        }
    }
    // Every audio packet from the video's start on (the library drops audio written before any
    // video, having nothing to place it by), at its place against the video.
    EXPECT_EQ(output.audio.present, source.audio.present);
    if (source.audio.present) {
        const int64_t video_start = source.video.pts_ms.front();  // the first in file order
        size_t first_kept = 0;
        while (first_kept < source.audio.pts_ms.size() &&
               2 * source.audio.pts_ms[first_kept] + source.audio.duration_ms[first_kept] <
                   2 * video_start) {
            ++first_kept;
        }
        EXPECT_EQ(output.audio.pts_ms.size(), source.audio.pts_ms.size() - first_kept);
        // Raw frames reach the library (it adds the ADTS headers of MPEG-TS itself): the same
        // AAC bytes come back, whether the input had ADTS headers or none.
        const auto sum = [](const std::vector<size_t>& sizes, size_t from) {
            size_t total = 0;
            for (size_t i = from; i < sizes.size(); ++i) total += sizes[i];
            return total;
        };
        EXPECT_EQ(sum(output.audio.raw_bytes, 0), sum(source.audio.raw_bytes, first_kept));
        ASSERT_FALSE(output.audio.pts_ms.empty());
        ASSERT_LT(first_kept, source.audio.pts_ms.size());
        const auto first = [](const Track& track) {
            return *std::min_element(track.pts_ms.begin(), track.pts_ms.end());
        };
        // The library stamps audio from the video packet written before it: the tool puts it
        // after the one nearest in time, which is at most half a frame (20 ms) off.
        const int64_t source_offset = source.audio.pts_ms[first_kept] - first(source.video);
        EXPECT_NEAR(first(output.audio) - first(output.video), source_offset, 21);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ToolInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

struct FailureCase {
    const char* name;
    const char* reason;  // a piece of the one-line reason
};

// Inputs and outputs the tool refuses: exit code 1, one line on standard error, nothing written.
TEST(ToolRefuses, WithAOneLineReason) {
    if (kTool[0] == '\0') GTEST_SKIP() << "vxhls-segment is not built";
    const std::string good =
        clip("h264_aac.mp4", std::string(kVideo) + kAudio + kCases[0].ffmpeg_args);
    const std::string audio_only = clip("audio_only.m4a", std::string(kAudio) + "-c:a aac -t 1");
    const std::string mpeg2 = clip("mpeg2.ts", std::string(kVideo) + "-c:v mpeg2video -t 1");
    const std::string video_only = clip("mpeg4.mp4", std::string(kVideo) + kCases[5].ffmpeg_args);
    ASSERT_NE(good, "");
    ASSERT_NE(video_only, "");
    ASSERT_NE(audio_only, "");
    ASSERT_NE(mpeg2, "");
    const std::string root = fresh_folder("Refusals");
    // Root writes anywhere, but no one makes a folder under a regular file.
    const std::string blocker = root + "/a-file";
    std::ofstream(blocker) << "x";

    struct Run {
        const char* name;
        std::vector<std::string> args;
        const char* reason;
        std::string folder;
    };
    const std::vector<Run> runs = {
        {"missing input",
         {root + "/missing.mp4", root + "/missing/live.m3u8"},
         "cannot open",
         root + "/missing"},
        {"no video",
         {audio_only, root + "/novideo/live.m3u8"},
         "has no video stream",
         root + "/novideo"},
        {"unsupported codec",
         {mpeg2, root + "/mpeg2/live.m3u8"},
         "video codec mpeg2video of stream #0 is not supported; supported: h264, hevc, mpeg4, "
         "mjpeg, mxpeg",
         root + "/mpeg2"},
        {"unwritable output",
         {good, blocker + "/out/live.m3u8"},
         "is not a folder",
         blocker + "/out"},
        {"audio required",
         {"--require-audio", video_only, root + "/noaudio/live.m3u8"},
         "the input has no audio (--require-audio)",
         root + "/noaudio"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        const ToolRun run = run_tool(r.args, root + "/run");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("vxhls-segment: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        if (!r.folder.empty()) {
            EXPECT_FALSE(exists(r.folder)) << r.folder << " was left behind";
        }
    }
}

// Which streams are kept: the first video stream unless --video-stream says, the first AAC stream
// unless --no-audio; other audio is left out with a warning, or refused with --require-audio.
TEST(ToolStreams, ChoiceOfVideoAndAudio) {
    if (kTool[0] == '\0') GTEST_SKIP() << "vxhls-segment is not built";
    const std::string aac =
        clip("h264_aac.mp4", std::string(kVideo) + kAudio + kCases[0].ffmpeg_args);
    const std::string mp3 = clip(
        "h264_mp3.mkv", std::string(kVideo) + kAudio + "-c:v libx264 -g 25 -c:a libmp3lame -t 2");
    const std::string two_videos =
        clip("mpeg2_then_h264.mkv", std::string(kVideo) + kVideo +
                                        "-map 0:v -map 1:v -c:v:0 mpeg2video -c:v:1 libx264 -t 2");
    ASSERT_NE(aac, "");
    ASSERT_NE(mp3, "");
    ASSERT_NE(two_videos, "");
    const std::string root = fresh_folder("Streams");

    struct Run {
        const char* name;
        std::vector<std::string> args;  // before INPUT OUTPUT
        std::string input;
        int exit_code;
        const char* message;  // a piece of standard error
        bool audio_kept;
    };
    const std::vector<Run> runs = {
        {"first video stream unsupported",
         {},
         two_videos,
         1,
         "video codec mpeg2video of stream #0 is not supported",
         false},
        {"--video-stream picks the second", {"--video-stream", "1"}, two_videos, 0, "", false},
        {"--video-stream on audio", {"--video-stream", "1"}, aac, 1, "stream #1 (aac)", false},
        {"MP3 left out", {}, mp3, 0, "warning: audio stream #1 (mp3) is not AAC", false},
        {"MP3 refused", {"--require-audio"}, mp3, 1, "is not AAC (--require-audio)", false},
        {"--no-audio", {"--no-audio"}, aac, 0, "", false},
        {"AAC kept", {"--require-audio"}, aac, 0, "", true},
    };
    int n = 0;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        const std::string folder = root + "/run" + std::to_string(n++);
        std::vector<std::string> args = r.args;
        args.push_back(r.input);
        args.push_back(folder + "/live.m3u8");
        const ToolRun run = run_tool(args, folder);
        ASSERT_EQ(run.exit_code, r.exit_code) << run.err;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        if (r.exit_code != 0) continue;
        const Reading output = check_presentation(folder);
        ASSERT_EQ(output.error, "");
        const int video_index = r.args.empty() || r.args[0] != "--video-stream" ? -1 : 1;
        EXPECT_EQ(output.video.pts_ms.size(), read_media(r.input, video_index).video.pts_ms.size());
        EXPECT_EQ(output.audio.present, r.audio_kept);
    }
}

// SIGINT in the middle of a paced run ends it cleanly: a valid, closed, shorter presentation.
TEST(ToolInterrupted, LeavesAClosedPresentation) {
    if (kTool[0] == '\0') GTEST_SKIP() << "vxhls-segment is not built";
    const std::string input =
        clip("h264_aac_6s.mkv", std::string(kVideo) + kAudio + "-c:v libx264 -g 25 -c:a aac -t 6");
    ASSERT_NE(input, "");
    const Reading source = read_media(input);
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const std::string name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
        SCOPED_TRACE(name);
        const std::string folder = fresh_folder("Interrupted" + name);
        const ToolRun run = run_tool({"--realtime", input, folder + "/live.m3u8"}, folder + "-run",
                                     1500, signal_number);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("ended: stopped by " + name), std::string::npos) << run.out;

        const Reading output = check_presentation(folder);
        ASSERT_EQ(output.error, "");
        EXPECT_GT(output.video.pts_ms.size(), 0u);
        EXPECT_LT(output.video.pts_ms.size(), source.video.pts_ms.size());
        // What the summary says was sent is what the presentation holds.
        const std::string sent =
            "video: h264 160x120, " + std::to_string(output.video.pts_ms.size()) + " packets";
        EXPECT_NE(run.out.find(sent), std::string::npos) << run.out;
    }
}

// A live TCP source that sends part of a clip and then goes silent (the tool reports the stall
// and exits with 3) or closes the connection (reported as the source's end): either way what was
// written is a closed presentation.
TEST(ToolLiveInput, StallOrDropIsReportedAndThePresentationClosed) {
    if (kTool[0] == '\0') GTEST_SKIP() << "vxhls-segment is not built";
    const std::string input =
        clip("h264_adts.ts", std::string(kVideo) + kAudio + kCases[4].ffmpeg_args);
    ASSERT_NE(input, "");
    const std::string bytes = read_file(input);
    const size_t input_video = read_media(input).video.pts_ms.size();

    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "drop" : "stall");
        const std::string folder = fresh_folder(drop ? "LiveDrop" : "LiveStall");
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(server, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(server, 1), 0);
        ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

        const pid_t child =
            start_tool({"--stall-timeout", "1", url, folder + "/live.m3u8"}, folder + "-run");
        ASSERT_GT(child, 0);
        pollfd waiting{server, POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, 10000), 1) << "the tool did not connect";
        const int connection = accept(server, nullptr, nullptr);
        ASSERT_GE(connection, 0);
        // Whole TS packets, about two thirds of the clip.
        const size_t sent = bytes.size() * 2 / 3 / 188 * 188;
        ASSERT_EQ(send(connection, bytes.data(), sent, MSG_NOSIGNAL), static_cast<ssize_t>(sent));
        if (drop) close(connection);
        const ToolRun run = finish_tool(child, folder + "-run");
        if (!drop) close(connection);
        close(server);

        if (drop) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_NE(run.err.find("the source closed the input"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.exit_code, 3) << run.err;
            EXPECT_NE(run.err.find("input stalled: no data for 1 s"), std::string::npos) << run.err;
        }
        const Reading output = check_presentation(folder);
        ASSERT_EQ(output.error, "");
        EXPECT_GT(output.video.pts_ms.size(), 25u);
        EXPECT_LT(output.video.pts_ms.size(), input_video);
    }
}

// Help names every option.
TEST(ToolHelp, DocumentsEveryOption) {
    if (kTool[0] == '\0') GTEST_SKIP() << "vxhls-segment is not built";
    const std::string folder = fresh_folder("Help");
    const ToolRun run = run_tool({"--help"}, folder + "/run");
    EXPECT_EQ(run.exit_code, 0);
    for (const char* option :
         {"--video-stream", "--no-audio", "--require-audio", "--realtime", "--stall-timeout",
          "--input-format", "--input-option", "--quiet", "--help", "--version", "exit status"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run_tool({}, folder + "/run").exit_code, 2);
}

}  // namespace
