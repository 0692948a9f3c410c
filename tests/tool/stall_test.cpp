// A video stall with the audio going on: the tool passes the audio on while the video is away, the
// library writes it, and the video comes back at its real time. The presentation lasts as long as
// the source, its audio covers it, its segments keep to the MPEG-TS timing model and decode; a
// stall longer than the library writes audio through is said in one warning.
#include <gtest/gtest.h>
#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_harness.h"
#include "ts_timing.h"
#include "vxhls.h"

using vxhls_test::check_ts_timing;
using vxhls_test::TsTimingCheck;

namespace {

// The number the summary gives after `label` ("audio: aac 44100 Hz 1 ch, 1025 packets").
uint64_t summary_count(const std::string& out, const std::string& line_start,
                       const std::string& before) {
    const size_t line = out.find(line_start);
    if (line == std::string::npos) return 0;
    const size_t at = out.find(before, line);
    if (at == std::string::npos) return 0;
    size_t start = at;
    while (start > line && out[start - 1] >= '0' && out[start - 1] <= '9') --start;
    return std::strtoull(out.c_str() + start, nullptr, 10);
}

// What a finished run left in `folder`, judged: its playlist, the audio in it against the audio
// the tool wrote, and the MPEG-TS timing of each segment and of all of them joined.
struct StallOutcome {
    PlaylistCheck playlist;
    double longest = 0;
    double audio_seconds = 0;  // the audio frames in the presentation
    size_t audio_frames = 0;
};

StallOutcome judge(const std::string& folder, int sample_rate) {
    StallOutcome outcome;
    outcome.playlist = check_playlist(read_file(folder + "/live.m3u8"));
    EXPECT_EQ(outcome.playlist.error, "");
    std::string all;
    for (size_t i = 0; i < outcome.playlist.segments.size(); ++i) {
        const std::string bytes = read_file(folder + "/" + outcome.playlist.segments[i]);
        const TsTimingCheck timing = check_ts_timing(bytes);
        EXPECT_EQ(timing.late_pes, 0) << outcome.playlist.segments[i];
        EXPECT_LE(timing.largest_pcr_gap, 9000) << outcome.playlist.segments[i];
        outcome.longest = std::max(outcome.longest, outcome.playlist.durations[i]);
        all += bytes;
    }
    const TsTimingCheck joined = check_ts_timing(all);
    EXPECT_EQ(joined.late_pes, 0) << "least margin " << joined.least_margin / 90 << " ms";
    EXPECT_LE(joined.largest_pcr_gap, 9000);
    EXPECT_EQ(outcome.playlist.target_duration, static_cast<int>(outcome.longest + 0.5));
    const Reading reading = check_presentation(folder, true);
    outcome.audio_frames = reading.audio.pts_ms.size();
    outcome.audio_seconds = static_cast<double>(outcome.audio_frames) * 1024 / sample_rate;
    return outcome;
}

// A camera whose video stops for 5 s and then for 15 s (a valve before its encoder) while its
// audio goes on, as in the field.
TEST(ToolVideoStall, AudioGoesOnThroughAVideoStallOfACamera) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("VideoStallRtsp");
    const int port = free_port();
    Process camera = start_process(
        {"/usr/bin/python3", std::string(VXHLS_SOURCE_DIR) + "/tests/tool/rtsp_camera.py",
         std::to_string(port), "320", "240", "90", "stall=3:5,11:15"},
        folder + "-camera");
    ASSERT_TRUE(wait_for_listener(port, 20)) << finish_process(camera, 10).err;
    Process tool =
        start_tool({"--stall-timeout", "5", "rtsp://127.0.0.1:" + std::to_string(port) + "/live",
                    folder + "/live.m3u8"},
                   folder + "-run");
    // About 3 segments before the first stall, one over it, 3 between, one over the second and
    // two after it.
    EXPECT_TRUE(wait_for_segments(folder + "/live.m3u8", 10, 75));
    signal_process(tool, SIGTERM);
    const ToolRun run = finish_process(tool, 30);
    signal_process(camera, SIGKILL);
    (void)finish_process(camera, 10);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("left out"), std::string::npos) << run.err;

    const StallOutcome outcome = judge(folder, 44100);
    // The stalls are in the timeline as the time they took, each in a segment of its own length.
    size_t long_entries = 0;
    for (const double seconds : outcome.playlist.durations) long_entries += seconds > 4.5;
    EXPECT_EQ(long_entries, 2u);
    EXPECT_GT(outcome.longest, 14.5);
    EXPECT_GT(outcome.playlist.duration, 25.0);
    // What the tool wrote is in the presentation, and covers it.
    const uint64_t written = summary_count(run.out, "  audio:", " packets");
    EXPECT_NEAR(static_cast<double>(outcome.audio_frames), static_cast<double>(written), 3.0)
        << run.out;
    EXPECT_NEAR(outcome.audio_seconds, outcome.playlist.duration, 1.0) << run.out;
    std::printf("[ camera ] %.1f s listed, %zu audio frames (%.1f s), of %" PRIu64 " written\n",
                outcome.playlist.duration, outcome.audio_frames, outcome.audio_seconds, written);
}

// A recording whose video stops for 35 s while its audio goes on: the library writes 30 s of it,
// and the tool says how much was left out.
TEST(ToolVideoStall, AStallBeyondTheLibrarysBoundIsSaid) {
    SKIP_WITHOUT_TOOL();
    const std::string input =
        clip("video_gap_35s.ts",
             "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate="
             "48000 -t 45 -vf \"select='not(between(t,4,39))'\" -fps_mode passthrough -c:v libx264 "
             "-preset veryfast -g 25 -bf 0 -c:a aac -b:a 96k");
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("VideoStallFile");
    const ToolRun run = run_tool({input, folder + "/live.m3u8"}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string said =
        "vxhls-segment: warning: the video stalled for longer than the library writes "
        "audio through (" +
        std::to_string(VXHLS_VIDEO_STALL_AUDIO_SECONDS) + " s): ";
    const size_t at = run.err.find(said);
    ASSERT_NE(at, std::string::npos) << run.err;
    const double left_out = std::atof(run.err.c_str() + at + said.size());
    EXPECT_NEAR(left_out, 35.0 - VXHLS_VIDEO_STALL_AUDIO_SECONDS, 1.0) << run.err;
    EXPECT_EQ(run.err.find(said, at + 1), std::string::npos) << "one warning: " << run.err;

    const StallOutcome outcome = judge(folder, 48000);
    EXPECT_NEAR(outcome.playlist.duration, 45.0 - left_out, 1.5);
    EXPECT_NEAR(outcome.audio_seconds, outcome.playlist.duration, 1.0);
    EXPECT_LT(outcome.longest, VXHLS_VIDEO_STALL_AUDIO_SECONDS + 2.0);
}

}  // namespace
