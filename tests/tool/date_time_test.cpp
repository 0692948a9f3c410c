// vxhls-segment --program-date-time: every segment's #EXT-X-PROGRAM-DATE-TIME is its
// presentation's start on the wall clock plus the media time of its first picture as FFmpeg reads
// it from the segment; the start is a file's creation_time, the clock when a live input was opened,
// or an RTSP camera's RTCP sender reports; a reconnect dates the segments after it from the time
// the source came back, and a --continue join keeps the earlier run's times and starts anew from
// its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "tcp_test_source.h"
#include "tool_harness.h"

namespace {

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "YYYY-MM-DDTHH:MM:SS.mmm+00:00" in ms since 1970; INT64_MIN when it is not in that form.
int64_t date_time_ms(const std::string& text) {
    std::tm civil{};
    int ms = 0;
    char tail[16] = {};
    if (text.size() != 29 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%15s", &civil.tm_year, &civil.tm_mon,
                    &civil.tm_mday, &civil.tm_hour, &civil.tm_min, &civil.tm_sec, &ms, tail) != 8 ||
        std::string(tail) != "+00:00") {
        return INT64_MIN;
    }
    civil.tm_year -= 1900;
    civil.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&civil)) * 1000 + ms;
}

// Checks that every entry from `from` on has a date-time and that each one is the date-time of
// `from` plus the media time between their first pictures, within a millisecond. Gives the
// date-time of entry `from`.
int64_t check_media_time_dates(const std::string& folder, const PlaylistCheck& check, size_t from) {
    int64_t first_date = INT64_MIN;
    int64_t first_video = 0;
    for (size_t i = from; i < check.segments.size(); ++i) {
        SCOPED_TRACE(check.segments[i]);
        const int64_t date = date_time_ms(check.date_times[i]);
        EXPECT_NE(date, INT64_MIN) << "'" << check.date_times[i] << "'";
        int64_t video_ms = 0;
        check_segment(folder + "/" + check.segments[i], true, &video_ms);
        if (i == from) {
            first_date = date;
            first_video = video_ms;
        } else {
            EXPECT_NEAR(static_cast<double>(date - first_date),
                        static_cast<double>(video_ms - first_video), 1.0);
        }
    }
    return first_date;
}

std::string clip_created(const std::string& name, const char* created, int seconds) {
    return clip(name, std::string("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine "
                                  "-c:v libx264 -g 25 -c:a aac -metadata creation_time=") +
                          created + " -t " + std::to_string(seconds));
}

// A file's creation_time is its start; a second run with --continue keeps the first run's lines
// byte for byte and dates its own segments from its own file's creation_time, after the join.
TEST(ToolProgramDateTime, FileCreationTimeAndAContinueJoin) {
    SKIP_WITHOUT_TOOL();
    const std::string first = clip_created("dated_a_5s.mp4", "2027-01-01T10:00:00Z", 5);
    const std::string second = clip_created("dated_b_4s.mp4", "2027-01-01T12:30:15Z", 4);
    ASSERT_NE(first, "");
    ASSERT_NE(second, "");
    const std::string folder = fresh_folder("DateTimeFile");
    const std::string playlist = folder + "/live.m3u8";

    const ToolRun run = run_tool({"--program-date-time", first, playlist}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("program date-time: from the input's creation_time"), std::string::npos)
        << run.out;
    const std::string first_text = read_file(playlist);
    const PlaylistCheck one = check_playlist(first_text);
    ASSERT_EQ(one.error, "") << first_text;
    ASSERT_EQ(one.segments.size(), 5u) << first_text;
    EXPECT_EQ(one.date_times[0], "2027-01-01T10:00:00.000+00:00");
    check_media_time_dates(folder, one, 0);
    // FFmpeg's HLS demuxer reads the presentation through the playlist with the tags in it.
    check_presentation(folder, true);

    const ToolRun joined =
        run_tool({"--program-date-time", "--continue", second, playlist}, folder + "-run");
    ASSERT_EQ(joined.exit_code, 0) << joined.err;
    const std::string text = read_file(playlist);
    const PlaylistCheck both = check_playlist(text);
    ASSERT_EQ(both.error, "") << text;
    ASSERT_EQ(both.segments.size(), 9u) << text;
    // The earlier run's entries as they were, up to its #EXT-X-ENDLIST.
    const std::string earlier_entries = first_text.substr(0, first_text.rfind("#EXT-X-ENDLIST"));
    EXPECT_EQ(text.substr(0, earlier_entries.size()), earlier_entries);
    ASSERT_EQ(both.discontinuities, std::vector<size_t>{5}) << text;
    EXPECT_EQ(both.date_times[5], "2027-01-01T12:30:15.000+00:00");
    check_media_time_dates(folder, both, 5);
    check_presentation(folder, true);
}

// A live source without a time of its own: the start is the clock when the input was opened, and
// with the input paced as a live source the last segment ends about when the run does.
TEST(ToolProgramDateTime, LiveSourceFollowsTheWallClock) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip("h264_aac_6s.mp4",
                                   "-f lavfi -i testsrc2=size=160x120:rate=25 "
                                   "-f lavfi -i sine -c:v libx264 -g 25 -c:a aac -t 6");
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("DateTimeLive");
    const std::string playlist = folder + "/live.m3u8";
    const int64_t started = now_ms();
    const ToolRun run =
        run_tool({"--program-date-time", "--realtime", input, playlist}, folder + "-run");
    const int64_t ended = now_ms();
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("program date-time: from the clock when the input was opened"),
              std::string::npos)
        << run.out;
    const PlaylistCheck check = check_playlist(read_file(playlist));
    ASSERT_EQ(check.error, "") << read_file(playlist);
    ASSERT_EQ(check.segments.size(), 6u);
    const int64_t first = check_media_time_dates(folder, check, 0);
    EXPECT_GE(first, started);
    EXPECT_LE(first, started + 3000);
    const int64_t last_end =
        date_time_ms(check.date_times.back()) + static_cast<int64_t>(check.durations.back() * 1000);
    // Paced from its first packet on, the media ends with the run, within the opening's time.
    EXPECT_LE(last_end, ended + 1000);
    EXPECT_GE(last_end, ended - 3000);
}

// An RTSP camera's RTCP sender reports carry the NTP time of the stream's start (GStreamer's
// server takes it from the system clock): the date-times follow it from the first segment listed
// after the first report came, and stay within the run's time on the test's clock.
TEST(ToolProgramDateTime, RtspCameraDatesFromItsSenderReports) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("DateTimeRtsp");
    const std::string playlist = folder + "/live.m3u8";
    const int port = free_port();
    const int64_t camera_started = now_ms();
    Process camera = start_process(
        {"/usr/bin/python3", std::string(VXHLS_SOURCE_DIR) + "/tests/tool/rtsp_camera.py",
         std::to_string(port), "160", "120", "60"},
        folder + "-camera");
    ASSERT_TRUE(wait_for_listener(port, 20)) << finish_process(camera, 10).err;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";
    const int64_t started = now_ms();
    Process tool = start_tool({"--program-date-time", url, playlist}, folder + "-run");
    EXPECT_TRUE(wait_for_segments(playlist, 6, 40));
    signal_process(tool, SIGINT);
    const ToolRun run = finish_process(tool, 30);
    const int64_t ended = now_ms();
    signal_process(camera, SIGKILL);
    (void)finish_process(camera, 10);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("program date-time: from the source's RTCP sender reports"),
              std::string::npos)
        << run.out;
    const PlaylistCheck check = check_playlist(read_file(playlist));
    ASSERT_EQ(check.error, "") << read_file(playlist);
    ASSERT_GE(check.segments.size(), 6u);
    // GStreamer sends its first report within a few seconds: from the fifth segment on the dates
    // are the report's.
    const int64_t first = check_media_time_dates(folder, check, 4);
    EXPECT_GE(first, camera_started);
    EXPECT_LE(first, ended);
    EXPECT_GE(date_time_ms(check.date_times[0]), started - 1000);
}

// A TCP source killed mid-run and served again two seconds later, in the same muxer: the first
// segment after the gap is dated from when the source came back, the others follow on by their
// durations, and the jump is the outage, within the time the source was away as the summary says.
TEST(ToolProgramDateTime, AReconnectDatesFromTheSourcesReturn) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("DateTimeReconnect");
    const std::string playlist = folder + "/live.m3u8";
    const int port = free_port();
    Process first = serve_tcp_source(port, "160x120", 25, 30, folder + "-first");
    Process tool = start_tool({"--program-date-time", "--reconnect", "--stall-timeout", "3",
                               "tcp://127.0.0.1:" + std::to_string(port), playlist},
                              folder + "-run");
    ASSERT_TRUE(wait_for_segments(playlist, 3, 30));
    signal_process(first, SIGKILL);
    (void)finish_process(first, 10);
    sleep(2);  // the outage
    Process second = serve_tcp_source(port, "160x120", 25, 4, folder + "-second");
    EXPECT_EQ(finish_process(second, 30).exit_code, 0);
    ASSERT_TRUE(wait_for_segments(playlist, 6, 30));
    signal_process(tool, SIGTERM);
    const ToolRun run = finish_process(tool, 30);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    double away_s = 0;
    const size_t away_at = run.out.find("the source away for ");
    ASSERT_NE(away_at, std::string::npos) << run.out;
    ASSERT_EQ(std::sscanf(run.out.c_str() + away_at, "the source away for %lf", &away_s), 1);

    const PlaylistCheck check = check_playlist(read_file(playlist));
    ASSERT_EQ(check.error, "") << read_file(playlist);
    ASSERT_TRUE(check.discontinuities.empty()) << read_file(playlist);
    int jumps = 0;
    for (size_t i = 1; i < check.segments.size(); ++i) {
        SCOPED_TRACE(check.segments[i]);
        const int64_t date = date_time_ms(check.date_times[i]);
        const int64_t previous = date_time_ms(check.date_times[i - 1]);
        ASSERT_NE(date, INT64_MIN);
        ASSERT_NE(previous, INT64_MIN);
        const double step = static_cast<double>(date - previous) - check.durations[i - 1] * 1000;
        if (std::abs(step) <= 1) continue;
        ++jumps;
        // At least the outage; at most the time between the packets fed either side of it, which
        // also counts the reopening's probe.
        EXPECT_GE(step, 1500) << read_file(playlist);
        EXPECT_LE(step, away_s * 1000 + 500) << read_file(playlist);
    }
    EXPECT_EQ(jumps, 1) << read_file(playlist);
}

}  // namespace
