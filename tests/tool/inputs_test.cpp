// vxhls-segment end to end on files: clips made with the ffmpeg command-line tool, the output read
// back through the playlist by FFmpeg's HLS demuxer, every segment decoded by ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

// 3-4 s, 160x120 clips. Audio comes from lavfi, encoded by FFmpeg's native AAC encoder.
const char kVideo[] = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
const char kAudio[] = "-f lavfi -i sine=frequency=440:sample_rate=44100 ";
// Half a second of tone at the start of every second: where audio sits is visible when decoded.
const char kPulses[] =
    "-f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.5),0.2*sin(2*PI*440*t),0)':s=44100\" ";

struct Case {
    const char* name;
    const char* file;
    const char* ffmpeg_args;  // after the inputs
    const char* audio_input;  // kAudio, kPulses or "" (and what goes before it)
    bool audio_kept;
    const char* warning;  // a piece of the one warning line, or ""
    bool same_audio;      // every source frame from the video's start comes back, nothing added
};

const Case kCases[] = {
    {"Mp4H264Aac", "h264_aac.mp4", "-c:v libx264 -g 25 -bf 0 -c:a aac -b:a 64k -t 3", kAudio, true,
     "", true},
    {"MkvH264BFrames", "h264_bframes.mkv", "-c:v libx264 -g 25 -bf 3 -c:a aac -t 3", kAudio, true,
     "", true},
    // Video from 10.5 s, audio from 10 s: the first half second of audio comes before any video.
    {"MkvFrom10sAudioFirst", "h264_from_10s.mkv",
     "-c:v libx264 -g 25 -c:a aac -t 3 -output_ts_offset 10", kAudio, true, "", true},
    {"MkvHevc", "hevc.mkv", "-c:v libx265 -x265-params log-level=error -g 25 -t 3", "", false, "",
     false},
    {"TsH264AdtsAudio", "h264_adts.ts", "-c:v libx264 -g 25 -bf 2 -c:a aac -t 3", kAudio, true, "",
     true},
    // The VOL header lives only in the container's extradata.
    {"Mp4Mpeg4Part2", "mpeg4.mp4", "-c:v mpeg4 -g 25 -t 3", "", false, "", false},
    {"MkvMpeg4Part2", "mpeg4.mkv", "-c:v mpeg4 -g 25 -t 3", "", false, "", false},
    {"Mjpeg", "mjpeg.mkv", "-c:v mjpeg -t 3", "", false, "", false},
    {"Mkv51Audio", "h264_51.mkv", "-c:v libx264 -g 25 -c:a aac -ac 6 -t 3", kAudio, true, "", true},
    // Channel configuration 7: eight channels.
    {"Mkv71Audio", "h264_71.mkv",
     "-af aformat=channel_layouts=7.1 -c:v libx264 -g 25 -c:a aac -t 3", kAudio, true, "", true},
    // Audio 3 s after the video: silence before it, so every segment has audio.
    {"AudioThreeSecondsLate", "late_audio.mkv", "-c:v libx264 -g 25 -bf 2 -c:a aac -t 8",
     "-itsoffset 3 ", true, "", false},
    // No audio from 4 s to 8 s: silence fills the gap, the audio after it stays in place.
    {"AudioGapOfFourSeconds", "audio_gap.mkv",
     "-af \"aselect='not(between(t,4,8))'\" -c:v libx264 -g 25 -bf 2 -c:a aac -t 12", "", true, "",
     false},
    // FFmpeg's encoder describes 2.1 and quad with a program config element.
    {"Audio21LeftOut", "h264_21.mkv",
     "-af aformat=channel_layouts=2.1 -c:v libx264 -g 25 -c:a aac -t 3", kAudio, false,
     "needs a program config element", false},
    {"AudioQuadLeftOut", "h264_quad.mkv",
     "-af aformat=channel_layouts=quad -c:v libx264 -g 25 -c:a aac -t 3", kAudio, false,
     "needs a program config element", false},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string inputs_of(const Case& c) {
    const std::string name = c.name;
    std::string args = name == "MkvFrom10sAudioFirst" ? "-itsoffset 0.5 " : "";
    args += kVideo;
    if (name == "AudioThreeSecondsLate") {
        args += std::string(c.audio_input) + kPulses;
    } else if (name == "AudioGapOfFourSeconds") {
        args += kPulses;
    } else {
        args += c.audio_input;
    }
    return args;
}

// Lines of standard error other than the expected warning.
std::vector<std::string> other_lines(const std::string& err, const std::string& warning) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(start, end - start);
        if (warning.empty() || line.find(warning) == std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

class ToolInput : public ::testing::TestWithParam<Case> {};

TEST_P(ToolInput, EveryPacketReachesAPlayablePresentation) {
    SKIP_WITHOUT_TOOL();
    const Case& c = GetParam();
    const std::string name = c.name;
    const std::string input = clip(c.file, inputs_of(c) + c.ffmpeg_args);
    ASSERT_NE(input, "") << "ffmpeg could not make " << c.file;
    const Reading source = read_media(input);
    ASSERT_EQ(source.error, "");

    const std::string folder = fresh_folder(name);
    const ToolRun run = run_tool({input, folder + "/live.m3u8"}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("refused packets: 0\n"), std::string::npos) << run.out;
    // Nothing on standard error but the one warning expected, on a line of its own.
    EXPECT_EQ(other_lines(run.err, c.warning), std::vector<std::string>{}) << run.err;
    if (c.warning[0] != '\0') {
        EXPECT_NE(run.err.find("vxhls-segment: warning: audio stream #1 (aac) "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    }

    const bool player_video = name != "Mjpeg";
    const Reading output = check_presentation(folder, c.audio_kept, player_video);
    ASSERT_EQ(output.error, "");
    if (!player_video) {
        EXPECT_NE(run.out.find("no HLS player shows it"), std::string::npos) << run.out;
    }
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
    EXPECT_EQ(output.audio.present, c.audio_kept);
    if (!c.audio_kept) return;
    EXPECT_EQ(output.audio.channels, source.audio.channels);
    EXPECT_EQ(decoded_audio_channels(folder + "/live.m3u8"), source.audio.channels);

    // The audio sits where the source has it against the video, to within an AAC frame.
    // Of the source's sound, what lies from the video's start on.
    std::vector<Span> in_spans;
    for (Span span : sound_spans(input)) {
        if (span.end_ms <= 0) continue;
        span.start_ms = std::max<int64_t>(span.start_ms, 0);
        in_spans.push_back(span);
    }
    const auto out_spans = sound_spans(folder + "/live.m3u8");
    ASSERT_FALSE(in_spans.empty());
    const auto text = [](const std::vector<Span>& spans) {
        std::string out;
        for (const auto& span : spans) {
            out += "[" + std::to_string(span.start_ms) + ", " + std::to_string(span.end_ms) + ") ";
        }
        return out;
    };
    ASSERT_EQ(out_spans.size(), in_spans.size()) << text(in_spans) << "\n" << text(out_spans);
    for (size_t i = 0; i < in_spans.size(); ++i) {
        EXPECT_NEAR(out_spans[i].start_ms, in_spans[i].start_ms, 25) << "sound span " << i;
        EXPECT_NEAR(out_spans[i].end_ms, in_spans[i].end_ms, 25) << "sound span " << i;
    }
    // Audio from the video's start to its end, without holes: one frame after another.
    const auto audio_times = relative_times(output.audio);
    for (size_t i = 1; i < audio_times.size(); ++i) {
        ASSERT_LE(audio_times[i] - audio_times[i - 1], 24) << "a hole in the audio at " << i;
    }
    if (!c.same_audio) return;
    // Raw frames reach the library (it adds the ADTS headers of MPEG-TS itself): the same AAC
    // bytes come back, whether the input had ADTS headers or none, from the video's start on.
    const int64_t video_start =
        *std::min_element(source.video.pts_ms.begin(), source.video.pts_ms.end());
    size_t first_kept = 0;
    while (first_kept < source.audio.pts_ms.size() &&
           source.audio.pts_ms[first_kept] + 12 < video_start) {
        ++first_kept;
    }
    EXPECT_EQ(output.audio.pts_ms.size(), source.audio.pts_ms.size() - first_kept);
    size_t in_bytes = 0;
    size_t out_bytes = 0;
    for (size_t i = first_kept; i < source.audio.raw_bytes.size(); ++i) {
        in_bytes += source.audio.raw_bytes[i];
    }
    for (size_t bytes : output.audio.raw_bytes) out_bytes += bytes;
    EXPECT_EQ(out_bytes, in_bytes);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ToolInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Two recordings joined into one file: the clock steps back at the join. The presentation plays
// through it with every packet, and the audio of each part stays with its video.
TEST(ToolJoinedRecordings, PlayThroughTheBackwardJump) {
    SKIP_WITHOUT_TOOL();
    const std::string part = clip(
        "pulses_4s.ts", std::string(kVideo) + kPulses + "-c:v libx264 -g 25 -bf 2 -c:a aac -t 4");
    ASSERT_NE(part, "");
    const std::string joined = std::string(VXHLS_TEST_DATA_DIR) + "/tool-joined.ts";
    {
        const std::string bytes = read_file(part);
        std::ofstream(joined, std::ios::binary) << bytes << bytes;
    }
    const Reading source = read_media(part);
    const std::string folder = fresh_folder("JoinedRecordings");
    const ToolRun run = run_tool({joined, folder + "/live.m3u8"}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("refused packets: 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("discontinuities: 1\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");

    const Reading output = check_presentation(folder, true);
    ASSERT_EQ(output.error, "");
    EXPECT_EQ(output.video.pts_ms.size(), 2 * source.video.pts_ms.size());
    // Eight seconds of media, the second part right after the first.
    const PlaylistCheck playlist = check_playlist(read_file(folder + "/live.m3u8"));
    EXPECT_NEAR(playlist.duration, 8.0, 0.1);
    const auto out_times = relative_times(output.video);
    for (size_t i = 1; i < out_times.size(); ++i) {
        ASSERT_NEAR(out_times[i] - out_times[i - 1], 40, 1) << "video packet " << i;
    }
    // A pulse at the start of every second, the second part's as the first's.
    const auto spans = sound_spans(folder + "/live.m3u8");
    ASSERT_EQ(spans.size(), 8u);
    for (size_t i = 0; i < spans.size(); ++i) {
        EXPECT_NEAR(spans[i].start_ms, 1000 * static_cast<int64_t>(i), 25) << "pulse " << i;
    }
}

// Inputs and outputs the tool refuses: exit code 1, one line on standard error, nothing written.
TEST(ToolRefuses, WithAOneLineReason) {
    SKIP_WITHOUT_TOOL();
    const std::string good =
        clip("h264_aac.mp4", std::string(kVideo) + kAudio + kCases[0].ffmpeg_args);
    const std::string audio_only = clip("audio_only.m4a", std::string(kAudio) + "-c:a aac -t 1");
    const std::string mpeg2 = clip("mpeg2.ts", std::string(kVideo) + "-c:v mpeg2video -t 1");
    const std::string video_only = clip("mpeg4.mp4", std::string(kVideo) + "-c:v mpeg4 -g 25 -t 3");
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
    SKIP_WITHOUT_TOOL();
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
        EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (r.exit_code != 0) continue;
        const Reading output = check_presentation(folder, r.audio_kept);
        ASSERT_EQ(output.error, "");
        const int video_index = r.args.empty() || r.args[0] != "--video-stream" ? -1 : 1;
        EXPECT_EQ(output.video.pts_ms.size(), read_media(r.input, video_index).video.pts_ms.size());
        EXPECT_EQ(output.audio.present, r.audio_kept);
    }
}

// SIGINT or SIGTERM in the middle of a paced run ends it cleanly (exit 0): a valid, closed,
// shorter presentation.
TEST(ToolInterrupted, LeavesAClosedPresentation) {
    SKIP_WITHOUT_TOOL();
    const std::string input =
        clip("h264_aac_6s.mkv", std::string(kVideo) + kAudio + "-c:v libx264 -g 25 -c:a aac -t 6");
    ASSERT_NE(input, "");
    const Reading source = read_media(input);
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const std::string name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
        SCOPED_TRACE(name);
        const std::string folder = fresh_folder("Interrupted" + name);
        Process tool = start_tool({"--realtime", input, folder + "/live.m3u8"}, folder + "-run");
        usleep(2500 * 1000);
        signal_process(tool, signal_number);
        const ToolRun run = finish_process(tool);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("ended: stopped by " + name), std::string::npos) << run.out;

        const Reading output = check_presentation(folder, true);
        ASSERT_EQ(output.error, "");
        EXPECT_GT(output.video.pts_ms.size(), 0u);
        EXPECT_LT(output.video.pts_ms.size(), source.video.pts_ms.size());
        // What the summary says was sent is what the presentation holds.
        const std::string sent =
            "video: h264 160x120, " + std::to_string(output.video.pts_ms.size()) + " packets";
        EXPECT_NE(run.out.find(sent), std::string::npos) << run.out;
    }
}

// Standard input as the input: "-" reads it to its end.
TEST(ToolStandardInput, DashReadsStandardInput) {
    SKIP_WITHOUT_TOOL();
    const std::string input =
        clip("h264_adts.ts", std::string(kVideo) + kAudio + kCases[4].ffmpeg_args);
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("StandardInput");
    const ToolRun run = run_tool({"-", folder + "/live.m3u8"}, folder + "-run", input);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("ended: end of input"), std::string::npos) << run.out;
    const Reading output = check_presentation(folder, true);
    EXPECT_EQ(output.video.pts_ms.size(), read_media(input).video.pts_ms.size());
}

// A '%' in the playlist's name reaches the segment names as written, whether the library names
// the segments or the tool does (with its own playlist, here --list-size).
TEST(ToolNames, PercentSignsReachTheSegmentNamesAsWritten) {
    SKIP_WITHOUT_TOOL();
    const std::string input =
        clip("h264_adts.ts", std::string(kVideo) + kAudio + kCases[4].ffmpeg_args);
    ASSERT_NE(input, "");
    const std::vector<std::vector<std::string>> option_sets = {{}, {"--list-size", "100"}};
    for (size_t i = 0; i < option_sets.size(); ++i) {
        const std::string folder = fresh_folder("PercentNames" + std::to_string(i));
        std::vector<std::string> args = option_sets[i];
        args.push_back(input);
        args.push_back(folder + "/100%d.m3u8");
        const ToolRun run = run_tool(args, folder + "-run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const PlaylistCheck check = check_playlist(read_file(folder + "/100%d.m3u8"));
        ASSERT_EQ(check.error, "");
        ASSERT_FALSE(check.segments.empty());
        for (size_t k = 0; k < check.segments.size(); ++k) {
            EXPECT_EQ(check.segments[k], "100%d" + std::to_string(k) + ".ts");
            EXPECT_TRUE(exists(folder + "/" + check.segments[k])) << check.segments[k];
        }
    }
}

}  // namespace
