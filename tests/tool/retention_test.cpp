// --list-size and --delete-segments on a 30-second run paced as a live source: the playlist never
// lists more than the window or a file that is missing, and old files go once no client that
// loaded an older playlist can still need them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

int segment_number(const std::string& name) {
    return std::atoi(name.c_str() + 4);  // "liveN.ts"
}

TEST(ToolRetention, WindowOfFiveWithDeletion) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip("h264_aac_30s.mp4",
                                   "-f lavfi -i testsrc2=size=160x120:rate=25 "
                                   "-f lavfi -i sine -c:v libx264 -g 25 "
                                   "-c:a aac -t 30");
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("Retention");
    const std::string playlist = folder + "/live.m3u8";
    Process tool = start_tool(
        {"--realtime", "--list-size", "5", "--delete-segments", input, playlist}, folder + "-run");
    // While it runs: at most five entries, numbered from the media sequence on, all present.
    int checks = 0;
    std::string last_text;
    for (int i = 0; i < 400; ++i) {
        usleep(100000);
        const std::string text = read_file(playlist);
        if (text.empty() || text == last_text) continue;
        last_text = text;
        const PlaylistCheck check = check_playlist(text, false);
        ASSERT_EQ(check.error, "") << text;
        ASSERT_LE(check.segments.size(), 5u) << text;
        for (size_t k = 0; k < check.segments.size(); ++k) {
            EXPECT_EQ(segment_number(check.segments[k]),
                      check.media_sequence + static_cast<int64_t>(k))
                << text;
            EXPECT_TRUE(exists(folder + "/" + check.segments[k]))
                << check.segments[k] << " is listed but missing";
        }
        ++checks;
        if (check.ended) break;
    }
    const ToolRun run = finish_process(tool, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_GT(checks, 20);

    const PlaylistCheck last = check_playlist(read_file(playlist));
    ASSERT_EQ(last.error, "");
    ASSERT_EQ(last.segments.size(), 5u);
    const int total = 30;
    EXPECT_EQ(last.media_sequence, total - 5);
    EXPECT_EQ(last.segments.back(), "live" + std::to_string(total - 1) + ".ts");
    for (const auto& segment : last.segments) check_segment(folder + "/" + segment, true);
    // Files out of the playlist for longer than their own duration plus the playlist's (about
    // 6 s) are gone; no playlist temporary is left.
    for (const auto& name : folder_entries(folder)) {
        if (name == "live.m3u8") continue;
        ASSERT_EQ(name.rfind("live", 0), 0u) << name;
        ASSERT_EQ(name.substr(name.size() - 3), ".ts") << name;
        EXPECT_GE(segment_number(name), total - 5 - 7) << name << " should have been removed";
    }
    EXPECT_FALSE(exists(folder + "/live0.ts"));
    EXPECT_NE(run.out.find("30 segments"), std::string::npos) << run.out;
}

}  // namespace
