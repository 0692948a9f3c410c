// vxhls-segment --continue: runs into the same folder joined into one presentation, the segment
// numbers and the media sequence counting on and each join marked as a discontinuity, also after
// a run that was killed and in a sliding window with deletion; an earlier playlist that cannot be
// continued refused; and the warning of a run that overwrites an earlier presentation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

std::string clip_of(int seconds) {
    return clip("continue_" + std::to_string(seconds) + "s.mp4",
                "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine "
                "-c:v libx264 -g 25 -c:a aac -t " +
                    std::to_string(seconds));
}

void write_file(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

std::vector<std::string> names(int from, int to) {
    std::vector<std::string> list;
    for (int i = from; i < to; ++i) list.push_back("live" + std::to_string(i) + ".ts");
    return list;
}

TEST(ToolContinue, TwoRunsJoinIntoOnePresentation) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(3);
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("Continue");
    const std::string playlist = folder + "/live.m3u8";
    // Nothing there yet: --continue starts a new presentation, without a word.
    const ToolRun first = run_tool({"--continue", input, playlist}, folder + "-run");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const ToolRun second = run_tool({"--continue", input, playlist}, folder + "-run");
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_NE(second.out.find("continued: an earlier run's presentation, from live3.ts on"),
              std::string::npos)
        << second.out;

    const PlaylistCheck joined = check_playlist(read_file(playlist));
    EXPECT_EQ(joined.segments, names(0, 6)) << read_file(playlist);
    EXPECT_EQ(joined.media_sequence, 0);
    EXPECT_EQ(joined.discontinuities, std::vector<size_t>{3});
    const std::string text = read_file(playlist);
    EXPECT_EQ(text.find("#EXT-X-ENDLIST"), text.size() - 15) << "one #EXT-X-ENDLIST, at the end";
    // FFmpeg's HLS demuxer reads both runs through the playlist.
    const Reading output = check_presentation(folder, true);
    EXPECT_EQ(output.video.pts_ms.size(), 150u);

    // A run without --continue says it overwrites what is there.
    const ToolRun fresh = run_tool({input, playlist}, folder + "-run");
    EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
    EXPECT_NE(fresh.err.find("holds an earlier presentation, which this run overwrites"),
              std::string::npos)
        << fresh.err;
    EXPECT_EQ(std::count(fresh.err.begin(), fresh.err.end(), '\n'), 1) << fresh.err;
}

// A supervisor's restart: the earlier run was killed mid-way (its playlist not closed, its last
// segment half written and not listed); the next run overwrites that file and goes on.
TEST(ToolContinue, GoesOnAfterARunThatWasKilled) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(5);
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("ContinueKilled");
    const std::string playlist = folder + "/live.m3u8";
    Process killed = start_tool({"--realtime", input, playlist}, folder + "-run");
    EXPECT_TRUE(wait_for_segments(playlist, 2, 30));
    signal_process(killed, SIGKILL);
    EXPECT_EQ(finish_process(killed, 10).exit_code, 128 + SIGKILL);
    const PlaylistCheck before = check_playlist(read_file(playlist), false);
    ASSERT_GE(before.segments.size(), 2u);
    ASSERT_FALSE(before.ended);

    const ToolRun run = run_tool({"--continue", input, playlist}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const PlaylistCheck after = check_playlist(read_file(playlist));
    const size_t earlier = before.segments.size();
    EXPECT_EQ(after.segments, names(0, static_cast<int>(earlier) + 5));
    EXPECT_EQ(after.discontinuities, std::vector<size_t>{earlier});
    check_presentation(folder, true);
}

// Three runs of five seconds into a window of two: the window and the deletion go on across the
// joins, and the discontinuity sequence counts the joins that have left the window.
TEST(ToolContinue, SlidingWindowAcrossJoins) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(5);
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("ContinueWindow");
    const std::string playlist = folder + "/live.m3u8";
    for (int run = 0; run < 3; ++run) {
        const ToolRun ran =
            run_tool({"--continue", "--list-size", "2", "--delete-segments", input, playlist},
                     folder + "-run");
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }
    const PlaylistCheck last = check_playlist(read_file(playlist));
    ASSERT_EQ(last.error, "") << read_file(playlist);
    EXPECT_EQ(last.segments, names(13, 15));
    EXPECT_EQ(last.media_sequence, 13);
    EXPECT_EQ(last.discontinuity_sequence, 2) << read_file(playlist);
    EXPECT_TRUE(last.discontinuities.empty());
    for (const auto& segment : last.segments) check_segment(folder + "/" + segment, true);
    // Out of the window for longer than their own second plus the playlist's two seconds, in
    // this run's media time: gone, also those the earlier runs had not removed yet.
    std::vector<std::string> kept = names(9, 15);
    kept.push_back("live.m3u8");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(folder_entries(folder), kept);
}

TEST(ToolContinue, RefusesAnEarlierPlaylistItCannotGoOnFrom) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(3);
    ASSERT_NE(input, "");
    const std::string head =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> files;  // segment files in the folder
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"cut off in an entry",
         head + "#EXTINF:1.000000,\nlive0.ts\n#EXTINF:1.0",
         {"live0.ts"},
         "line 7: a bad #EXTINF duration"},
        {"not a playlist", "\x89PNG\r\n", {}, "no #EXTM3U"},
        {"a path out of the folder",
         head + "#EXTINF:1.000000,\n../live0.ts\n",
         {},
         "'../live0.ts' is not a plain file name in the playlist's folder"},
        {"a segment that is gone",
         head + "#EXTINF:1.000000,\nlive0.ts\n",
         {},
         "it lists live0.ts, which is not in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = fresh_folder("ContinueRefused");
        const std::string playlist = folder + "/live.m3u8";
        write_file(playlist, c.text);
        for (const auto& file : c.files) write_file(folder + "/" + file, "");
        const ToolRun run = run_tool({"--continue", input, playlist}, folder + "-run");
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("cannot continue " + playlist + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("run without --continue"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(read_file(playlist), c.text) << "the earlier playlist is left as it was";
        EXPECT_EQ(folder_entries(folder).size(), c.files.size() + 1) << "nothing was written";
    }
    // A pipe where the playlist was is not read at all: nothing waits for a writer.
    const std::string folder = fresh_folder("ContinueRefused");
    ASSERT_EQ(mkfifo((folder + "/live.m3u8").c_str(), 0644), 0);
    const ToolRun run = run_tool({"--continue", input, folder + "/live.m3u8"}, folder + "-run");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
}

}  // namespace
