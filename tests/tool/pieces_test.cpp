// The pieces vxhls-segment is made of, on their own: the retention window (also continued from an
// earlier run, with discontinuities leaving it, with program date-times and with the key tags of
// encrypted segments), the reading of an
// earlier playlist, the reconnect schedule, the summary's layouts as they changed, the clock joined
// across reconnects, the AAC carriage check, the silent AAC frame (decoded by FFmpeg's AAC
// decoder), the output file's buffer, the frame assembler on frames in parts, and the interleaver
// on synthetic feeds with late audio, gaps, overlaps and clock jumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "segment/input/audio_carriage.h"
#include "segment/input/frame_assembler.h"
#include "segment/input/interleaver.h"
#include "segment/input/reconnect_schedule.h"
#include "segment/input/silent_aac_frame.h"
#include "segment/output/earlier_playlist.h"
#include "segment/output/program_date_time.h"
#include "segment/output/retention_window.h"
#include "segment/output/window_playlist.h"
#include "segment/run/joined_clock.h"
#include "segment/run/stream_layout.h"
#include "segment/run/summary.h"
#include "segment/store/output_failure.h"
#include "segment/store/output_file.h"
#include "segment/store/output_store.h"

namespace {

using vxhls_segment::aac_carriage_problem;
using vxhls_segment::EarlierPlaylist;
using vxhls_segment::FrameAssembler;
using vxhls_segment::HostPacket;
using vxhls_segment::Interleaver;
using vxhls_segment::JoinedClock;
using vxhls_segment::leave_out_absent;
using vxhls_segment::make_silent_aac_frame;
using vxhls_segment::OutputFile;
using vxhls_segment::read_aac_config;
using vxhls_segment::read_earlier_playlist;
using vxhls_segment::RetentionWindow;

TEST(RetentionWindow, ListsTheLastSegmentsAndFreesOldOnesLate) {
    RetentionWindow window(3, true, false);
    std::vector<std::string> removed_at;  // "segment added:removed"
    for (int i = 0; i < 12; ++i) {
        window.add_segment("live" + std::to_string(i) + ".ts", 1.0);
        for (const auto& name : window.take_removable()) {
            removed_at.push_back(std::to_string(i) + ":" + name);
        }
    }
    EXPECT_EQ(window.playlist(false),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:9\n"
              "#EXTINF:1.000000,\nlive9.ts\n#EXTINF:1.000000,\nlive10.ts\n"
              "#EXTINF:1.000000,\nlive11.ts\n");
    EXPECT_EQ(window.playlist(true).substr(window.playlist(false).size()), "#EXT-X-ENDLIST\n");
    // live0 leaves the playlist when live3 comes (4 s); it goes once it has been out for longer
    // than its own second plus the 3 s of the playlists that listed it: at live8 (9 s).
    const std::vector<std::string> expected = {"8:live0.ts", "9:live1.ts", "10:live2.ts",
                                               "11:live3.ts"};
    EXPECT_EQ(removed_at, expected);
}

TEST(RetentionWindow, WithoutDeletionNothingIsRemovedAndTheTargetNeverShrinks) {
    RetentionWindow window(2, false, false);
    window.add_segment("a0.ts", 3.4);
    window.add_segment("a1.ts", 1.0);
    window.add_segment("a2.ts", 1.0);
    window.add_segment("a3.ts", 1.0);
    EXPECT_TRUE(window.take_removable().empty());
    EXPECT_NE(window.playlist(false).find("#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:2\n"),
              std::string::npos);
    EXPECT_EQ(window.listed(), 2u);
}

std::string entries(int from, int to, const char* stem = "live") {
    std::string text;
    for (int i = from; i < to; ++i) {
        text += "#EXTINF:1.000000,\n" + std::string(stem) + std::to_string(i) + ".ts\n";
    }
    return text;
}

const char kHead[] = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";

// A window of three continued from a run that listed live4..live6 after two earlier joins: the
// numbers and the sequence go on, the join is marked, and each mark that leaves the window counts
// in the discontinuity sequence; old files go late, as without the join.
TEST(RetentionWindow, ContinuedAcrossJoinsCountsTheDiscontinuitiesThatLeave) {
    EarlierPlaylist earlier;
    std::string error;
    ASSERT_TRUE(read_earlier_playlist(std::string(kHead) +
                                          "#EXT-X-MEDIA-SEQUENCE:4\n#EXT-X-DISCONTINUITY-SEQUENCE:"
                                          "1\n#EXTINF:1.000000,\nlive4.ts\n#EXT-X-DISCONTINUITY\n" +
                                          entries(5, 7) + "#EXT-X-ENDLIST\n",
                                      "live", &earlier, &error))
        << error;
    EXPECT_TRUE(earlier.ended);
    EXPECT_EQ(earlier.next_number, 7);
    RetentionWindow window(3, true, false);
    window.continue_from(earlier, 3.0);
    EXPECT_EQ(window.playlist(false), std::string(kHead) +
                                          "#EXT-X-MEDIA-SEQUENCE:4\n#EXT-X-DISCONTINUITY-SEQUENCE:"
                                          "1\n#EXTINF:1.000000,\nlive4.ts\n#EXT-X-DISCONTINUITY\n" +
                                          entries(5, 7));
    std::vector<std::string> removed;
    for (int i = 7; i < 13; ++i) {
        window.add_segment("live" + std::to_string(i) + ".ts", 1.0);
        for (const auto& name : window.take_removable()) removed.push_back(name);
        if (i == 7) {
            // live4 left; the join before live5 is at the top, the new one before live7.
            EXPECT_EQ(window.playlist(false),
                      std::string(kHead) +
                          "#EXT-X-MEDIA-SEQUENCE:5\n#EXT-X-DISCONTINUITY-SEQUENCE:1\n"
                          "#EXT-X-DISCONTINUITY\n" +
                          entries(5, 7) + "#EXT-X-DISCONTINUITY\n" + entries(7, 8));
        }
        if (i == 8) {
            EXPECT_NE(window.playlist(false).find("SEQUENCE:6\n#EXT-X-DISCONTINUITY-SEQUENCE:2\n"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(window.playlist(true), std::string(kHead) +
                                         "#EXT-X-MEDIA-SEQUENCE:10\n#EXT-X-DISCONTINUITY-SEQUENCE:"
                                         "3\n" +
                                         entries(10, 13) + "#EXT-X-ENDLIST\n");
    // live4 left at live7 (4 s of media); it goes once it has been out for longer than its own
    // second plus the 3 s of the playlists that listed it: at live12 (9 s).
    const std::vector<std::string> expected = {"live4.ts"};
    EXPECT_EQ(removed, expected);
}

// Encrypted segments: each key's tag before the first entry listed of it, also when the entry that
// brought it in has left the window; the keys of a continued playlist kept as they were written,
// and METHOD=NONE before segments that are not encrypted after ones that are.
TEST(RetentionWindow, EachListedSegmentFollowsItsKeysTag) {
    const std::string key_a =
        "#EXT-X-KEY:METHOD=AES-128,URI=\"a.key\",IV=0x" + std::string(31, '0') + "1\n";
    const std::string key_b =
        "#EXT-X-KEY:METHOD=AES-128,URI=\"b.key\",IV=0x" + std::string(31, '0') + "2\n";
    EarlierPlaylist earlier;
    std::string error;
    ASSERT_TRUE(read_earlier_playlist(std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:0\n" + key_a +
                                          entries(0, 2) + "#EXT-X-ENDLIST\n",
                                      "live", &earlier, &error))
        << error;
    ASSERT_EQ(earlier.segments.size(), 2u);
    EXPECT_EQ(earlier.segments[1].key_tag, key_a);
    RetentionWindow window(2, false, false);
    window.continue_from(earlier, 2.0);
    EXPECT_EQ(window.next_sequence(), 2);
    window.use_key(key_b);
    window.add_segment("live2.ts", 1.0);
    EXPECT_EQ(window.playlist(false), std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:1\n" + key_a +
                                          entries(1, 2) + key_b + "#EXT-X-DISCONTINUITY\n" +
                                          entries(2, 3));
    window.add_segment("live3.ts", 1.0);
    EXPECT_EQ(window.playlist(false), std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:2\n" + key_b +
                                          "#EXT-X-DISCONTINUITY\n" + entries(2, 4));
    window.use_key("");
    window.add_segment("live4.ts", 1.0);
    EXPECT_EQ(window.playlist(true),
              std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:3\n#EXT-X-DISCONTINUITY-SEQUENCE:1\n" +
                  key_b + entries(3, 4) + "#EXT-X-KEY:METHOD=NONE\n" + entries(4, 5) +
                  "#EXT-X-ENDLIST\n");
}

// A segment a remote store gave up is listed no more and the gap is marked once, wherever it was;
// one that had left the playlist is not given to be removed: it never reached the origin.
TEST(RetentionWindow, ASegmentLeftOutIsMarkedAsAGap) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;  // "+N" adds liveN.ts, "-N" leaves it out, "|" a join
        std::string listed;              // the playlist's entries, '|' for a discontinuity
    };
    const Case cases[] = {
        {"in the middle", {"+0", "+1", "+2", "+3", "-1"}, "0 | 2 3"},
        {"the latest, before the next comes", {"+0", "+1", "+2", "-2", "+3"}, "0 1 | 3"},
        {"the oldest", {"+0", "+1", "+2", "-0"}, "| 1 2"},
        {"before a join", {"+0", "+1", "|", "+2", "-1"}, "0 | 2"},
        {"two in a row", {"+0", "+1", "+2", "+3", "-1", "-2"}, "0 | 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RetentionWindow window(0, false, false);
        for (const std::string& step : c.steps) {
            if (step == "|") {
                window.mark_discontinuity();
            } else if (step[0] == '+') {
                window.add_segment("live" + step.substr(1) + ".ts", 1.0);
            } else {
                window.leave_out("live" + step.substr(1) + ".ts");
            }
        }
        std::string listed;
        std::istringstream lines(window.playlist(false));
        for (std::string line; std::getline(lines, line);) {
            if (line == "#EXT-X-DISCONTINUITY") listed += "| ";
            if (line.rfind("live", 0) == 0) listed += line.substr(4, line.size() - 7) + " ";
        }
        EXPECT_EQ(listed, c.listed + " ");
    }
    RetentionWindow window(1, true, false);
    window.add_segment("live0.ts", 1.0);
    window.add_segment("live1.ts", 1.0);
    window.leave_out("live0.ts");
    std::vector<std::string> removed;
    for (int i = 2; i < 12; ++i) {
        window.add_segment("live" + std::to_string(i) + ".ts", 1.0);
        for (const auto& name : window.take_removable()) removed.push_back(name);
    }
    EXPECT_TRUE(std::find(removed.begin(), removed.end(), "live0.ts") == removed.end());
    EXPECT_FALSE(removed.empty());
}

// A window of two with an archive of four seconds: each playlist counts the media sequence and
// the discontinuities that left it on its own; a file goes once out of the archive for its own
// second plus the window's two (the live window listed it last), and a full disk takes the oldest
// at once, listed or not.
TEST(RetentionWindow, AnArchiveCountsItsOwnSequences) {
    RetentionWindow window(2, false, false);
    window.keep_within(vxhls_segment::RetentionLimits(4, 0), true);
    std::vector<std::string> removed;
    for (int i = 0; i < 6; ++i) {
        if (i == 2) window.mark_discontinuity();
        window.add_segment("live" + std::to_string(i) + ".ts", 1.0, 100);
        for (const auto& name : window.take_removable()) removed.push_back(name);
    }
    EXPECT_EQ(window.playlist(false),
              std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:4\n#EXT-X-DISCONTINUITY-SEQUENCE:1\n" +
                  entries(4, 6));
    EXPECT_EQ(window.archive(true), std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:2\n" +
                                        "#EXT-X-DISCONTINUITY\n" + entries(2, 6) +
                                        "#EXT-X-ENDLIST\n");
    EXPECT_EQ(window.kept_bytes(), 400u);
    for (int i = 6; i < 12; ++i) {
        window.add_segment("live" + std::to_string(i) + ".ts", 1.0, 100);
        for (const auto& name : window.take_removable()) removed.push_back(name);
    }
    EXPECT_NE(window.archive(false).find("SEQUENCE:8\n#EXT-X-DISCONTINUITY-SEQUENCE:1\n"),
              std::string::npos);
    // live0 left the archive at live4 (5 s of media) and goes after 1 + 2 s more: at live8.
    const std::vector<std::string> expected = {"live0.ts", "live1.ts", "live2.ts", "live3.ts"};
    EXPECT_EQ(removed, expected);
    const RetentionWindow::Removal held = window.take_oldest();
    EXPECT_EQ(held.name, "live4.ts");
    EXPECT_TRUE(held.in_hold);
    for (int i = 5; i < 8; ++i) EXPECT_FALSE(window.take_oldest().listed);
    const RetentionWindow::Removal listed = window.take_oldest();
    EXPECT_EQ(listed.name, "live8.ts");
    EXPECT_TRUE(listed.listed);
    EXPECT_EQ(window.kept(), 3u);
}

// Without a window the playlist is the whole record: a file it lets go is held for its own second
// plus three target durations, not for as long as the record. The size counts the files in their
// hold: what is kept plus what is held stays within it.
TEST(RetentionWindow, TheWholeRecordHoldsWhatItLetsGoBriefly) {
    RetentionWindow by_age(0, false, false);
    by_age.keep_within(vxhls_segment::RetentionLimits(10, 0), false);
    std::vector<std::string> removed_at;  // "segment added:removed"
    for (int i = 0; i < 20; ++i) {
        by_age.add_segment("live" + std::to_string(i) + ".ts", 1.0, 100);
        for (const auto& name : by_age.take_removable()) {
            removed_at.push_back(std::to_string(i) + ":" + name);
        }
    }
    EXPECT_EQ(by_age.kept(), 10u);
    // live0 leaves at live10 (11 s of media) and goes once out for more than 1 + 3 s: at live15.
    ASSERT_FALSE(removed_at.empty());
    EXPECT_EQ(removed_at.front(), "15:live0.ts");
    EXPECT_EQ(removed_at.back(), "19:live4.ts");

    RetentionWindow by_size(0, false, false);
    by_size.keep_within(vxhls_segment::RetentionLimits(0, 1000), false);
    size_t on_disk = 0;
    for (int i = 0; i < 30; ++i) {
        by_size.add_segment("live" + std::to_string(i) + ".ts", 1.0, 100);
        on_disk += 1;
        EXPECT_LE(on_disk, 11u) << "at live" << i;  // the size and at most one segment
        on_disk -= by_size.take_removable().size();
    }
    // A file out for four seconds goes at the fifth segment after it: five kept and five held.
    EXPECT_EQ(by_size.kept(), 5u);
    EXPECT_EQ(on_disk, 10u);
}

// A window of five with deletion and a size: the files leaving the window keep their full hold,
// and with those listed stay within the size and at most one segment, the window shorter for it.
TEST(RetentionWindow, AWindowWithDeletionKeepsItsFilesWithinTheSize) {
    RetentionWindow window(5, true, false);
    window.keep_within(vxhls_segment::RetentionLimits(0, 1000), false);
    size_t on_disk = 0;
    for (int i = 0; i < 40; ++i) {
        window.add_segment("live" + std::to_string(i) + ".ts", 1.0, 100);
        on_disk += 1;
        EXPECT_LE(on_disk, 11u) << "at live" << i;
        on_disk -= window.take_removable().size();
    }
    EXPECT_GE(window.listed(), 2u);
    EXPECT_LT(window.listed(), 5u);
    EXPECT_GE(on_disk, 9u) << "no more given up than the size asks";
}

TEST(ProgramDateTime, UtcWithMillisecondsAndAnExplicitOffset) {
    const std::vector<std::pair<int64_t, const char*>> cases = {
        {0, "1970-01-01T00:00:00.000+00:00"},
        {-1, "1969-12-31T23:59:59.999+00:00"},
        {951782400000, "2000-02-29T00:00:00.000+00:00"},   // a leap day of a 400th year
        {1709251199999, "2024-02-29T23:59:59.999+00:00"},  // the last millisecond of one
        {1798378875123, "2026-12-27T13:41:15.123+00:00"},
        {4102444800000, "2100-01-01T00:00:00.000+00:00"},  // 2100 is no leap year
        {253402300799999, "9999-12-31T23:59:59.999+00:00"},
    };
    for (const auto& [unix_ms, text] : cases) {
        EXPECT_EQ(vxhls_segment::program_date_time(unix_ms), text) << unix_ms;
    }
}

TEST(EarlierPlaylist, TakesOnlyTheToolsOwnPlaylists) {
    const std::string seq0 = std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:0\n";
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // a piece of the reason; "" when taken
    };
    const std::vector<Case> cases = {
        {"the library's, closed", seq0 + entries(0, 3) + "#EXT-X-ENDLIST\n", ""},
        {"a run that was killed: not closed", seq0 + entries(0, 3), ""},
        {"CRLF, blank lines and comments",
         "#EXTM3U\r\n#EXT-X-VERSION:3\r\n\r\n# written by hand\r\n#EXT-X-TARGETDURATION:1\r\n"
         "#EXT-X-MEDIA-SEQUENCE:0\r\n#EXTINF:1,\r\nlive0.ts\r\n",
         ""},
        {"a number skipped (a segment that failed)",
         seq0 + entries(0, 2) + entries(3, 4) + "#EXT-X-ENDLIST\n", ""},
        {"empty", "", "empty"},
        {"not a playlist", "<html>\n", "no #EXTM3U"},
        {"a path upwards", seq0 + "#EXTINF:1.0,\n../live0.ts\n", "not a plain file name"},
        {"an absolute path", seq0 + "#EXTINF:1.0,\n/tmp/live0.ts\n", "not a plain file name"},
        {"a URL", seq0 + "#EXTINF:1.0,\nhttp://example.invalid/live0.ts\n",
         "not a plain file name"},
        {"a Windows path", seq0 + "#EXTINF:1.0,\nsub\\live0.ts\n", "not a plain file name"},
        {"another playlist's segments", seq0 + entries(0, 2, "cam"), "not one of this playlist's"},
        {"a name with leading zeros", seq0 + "#EXTINF:1.0,\nlive01.ts\n", "not one of"},
        {"numbers going back", seq0 + entries(3, 4) + entries(1, 2), "do not grow"},
        {"a bad duration", seq0 + "#EXTINF:soon,\nlive0.ts\n", "bad #EXTINF"},
        {"a negative duration", seq0 + "#EXTINF:-1,\nlive0.ts\n", "bad #EXTINF"},
        {"longer than the target", seq0 + "#EXTINF:3.0,\nlive0.ts\n", "target duration"},
        {"version 7", "#EXTM3U\n#EXT-X-VERSION:7\n", "version 7"},
        {"a tag the tool does not write", seq0 + "#EXT-X-KEY:METHOD=AES-128\n" + entries(0, 1),
         "a tag this tool does not write"},
        {"the tool's key tags",
         seq0 + "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k-0.key\",IV=0x" +
             std::string(31, '0') + "A\n" + entries(0, 1) + "#EXT-X-KEY:METHOD=NONE\n" +
             entries(1, 2),
         ""},
        {"another key method",
         seq0 + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.key\",IV=0x" + std::string(32, '0') + "\n" +
             entries(0, 1),
         "a tag this tool does not write"},
        {"a key with a short IV",
         seq0 + "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x00\n" + entries(0, 1),
         "a tag this tool does not write"},
        {"a master playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n",
         "a tag this tool does not write"},
        {"more after the end", seq0 + entries(0, 1) + "#EXT-X-ENDLIST\n" + entries(1, 2),
         "after #EXT-X-ENDLIST"},
        {"a bad media sequence", std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:-3\n",
         "media sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlierPlaylist earlier;
        std::string error;
        const bool taken = read_earlier_playlist(c.text, "live", &earlier, &error);
        if (c.error[0] == '\0') {
            EXPECT_TRUE(taken) << error;
        } else {
            EXPECT_FALSE(taken);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    EarlierPlaylist skipped;
    std::string error;
    ASSERT_TRUE(
        read_earlier_playlist(seq0 + entries(0, 2) + entries(5, 6), "live", &skipped, &error));
    EXPECT_EQ(skipped.next_number, 6);
    EXPECT_EQ(skipped.segments.size(), 3u);
}

// --reconnect's schedule: an attempt a second (start to start) for the first minute after the
// loss, then one second longer each minute up to 5 s; after an attempt that lasted longer than
// that (a stall timeout on a frozen source), the next at once.
TEST(ReconnectSchedule, EverySecondForAMinuteThenSlowerUpToFiveSeconds) {
    using vxhls_segment::next_attempt_us;
    using vxhls_segment::reconnect_interval_us;
    constexpr int64_t kSecond = 1000000;
    const std::vector<std::pair<double, double>> intervals = {
        {0, 1},   {0.5, 1}, {59.9, 1}, {60, 2},   {119.9, 2}, {120, 3},
        {180, 4}, {240, 5}, {300, 5},  {3600, 5}, {86400, 5}, {-1, 1},
    };
    for (const auto& [away, interval] : intervals) {
        SCOPED_TRACE(away);
        EXPECT_EQ(reconnect_interval_us(static_cast<int64_t>(away * kSecond)),
                  static_cast<int64_t>(interval * kSecond));
    }
    const int64_t lost = 100 * kSecond;
    // A refused connection fails at once: the next a second after the last one started.
    EXPECT_EQ(next_attempt_us(lost, lost + 10 * kSecond, lost + 10 * kSecond + 2000),
              lost + 11 * kSecond);
    // An attempt that waited out a stall timeout of 3 s: the next at once.
    EXPECT_EQ(next_attempt_us(lost, lost + 10 * kSecond, lost + 13 * kSecond), lost + 13 * kSecond);
    // After a minute away, two seconds between the starts.
    EXPECT_EQ(next_attempt_us(lost, lost + 61 * kSecond, lost + 61 * kSecond + 2000),
              lost + 63 * kSecond);
    // An hour away: five.
    EXPECT_EQ(next_attempt_us(lost, lost + 3600 * kSecond, lost + 3600 * kSecond),
              lost + 3605 * kSecond);
}

// The summary's layouts: one as it is; as they changed across reconnects, each repeat in a row
// once, the video's codec said again only where it changed; a long run of changes cut short.
TEST(SummaryLayouts, SaysEveryLayoutAsItChanged) {
    using vxhls_segment::audio_changes;
    using vxhls_segment::StreamLayout;
    using vxhls_segment::video_changes;
    const auto layout = [](const char* codec, int32_t width, int32_t height, int32_t rate) {
        StreamLayout made;
        made.video_codec = codec;
        made.width = width;
        made.height = height;
        made.has_audio = rate > 0;
        made.audio_sample_rate = rate;
        made.audio_channels = rate > 0 ? 2 : 0;
        return made;
    };
    const StreamLayout big = layout("h264", 320, 240, 44100);
    const StreamLayout small = layout("h264", 160, 120, 44100);
    const StreamLayout hevc = layout("hevc", 1920, 1080, 48000);
    const StreamLayout mute = layout("h264", 320, 240, 0);
    EXPECT_EQ(video_changes({big}), "h264 320x240");
    EXPECT_EQ(audio_changes({big}), "aac 44100 Hz 2 ch");
    EXPECT_EQ(audio_changes({mute}), "none");
    EXPECT_EQ(video_changes({big, small}), "h264 320x240, then 160x120");
    EXPECT_EQ(audio_changes({big, small}), "aac 44100 Hz 2 ch");
    EXPECT_EQ(video_changes({big, hevc, small}),
              "h264 320x240, then hevc 1920x1080, then h264 160x120");
    EXPECT_EQ(audio_changes({big, hevc, small}),
              "aac 44100 Hz 2 ch, then aac 48000 Hz 2 ch, then aac 44100 Hz 2 ch");
    // The audio alone changed: the video is said once.
    EXPECT_EQ(video_changes({big, mute, big}), "h264 320x240");
    EXPECT_EQ(audio_changes({big, mute, big}),
              "aac 44100 Hz 2 ch, then none, then aac 44100 Hz 2 ch");
    // Six changes are said whole; of more, the first three and the last two.
    EXPECT_EQ(video_changes({big, small, big, small, big, small}),
              "h264 320x240, then 160x120, then 320x240, then 160x120, then 320x240, then 160x120");
    EXPECT_EQ(video_changes({big, small, big, small, hevc, big, small}),
              "h264 320x240, then 160x120, then 320x240, then 2 more, then h264 320x240, then "
              "160x120");
}

// A playlist of the tool's cut off (at a line's end or inside one) keeps what is whole of it, and
// says by line what it left out; one that lists files no longer there keeps the others, every one
// at its own sequence number, and marks the hole in time.
TEST(EarlierPlaylist, KeepsWhatIsWholeOfADamagedOne) {
    const std::string seq3 = std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:3\n";
    struct Case {
        const char* name;
        std::string text;
        size_t kept;
        int64_t next_number;
        std::vector<std::string> left_out;
    };
    const std::vector<Case> cases = {
        {"whole", seq3 + entries(3, 6) + "#EXT-X-ENDLIST\n", 3, 6, {}},
        {"cut at a line's end, entries gone", seq3 + entries(3, 5), 2, 5, {}},
        {"cut after an #EXTINF",
         seq3 + entries(3, 5) + "#EXTINF:1.000000,\n",
         2,
         5,
         {"line 9: #EXTINF without its segment"}},
        {"cut inside a name",
         seq3 + entries(3, 5) + "#EXTINF:1.000000,\nlive5.t",
         2,
         5,
         {"line 9: #EXTINF without its segment", "line 10 is cut off ('live5.t')"}},
        {"cut inside an #EXTINF",
         seq3 + entries(3, 5) + "#EXTINF:1.0",
         2,
         5,
         {"line 9 is cut off ('#EXTINF:1.0')"}},
        {"cut inside #EXT-X-ENDLIST",
         seq3 + entries(3, 6) + "#EXT-X-END",
         3,
         6,
         {"line 11 is cut off ('#EXT-X-END')"}},
        {"cut in its header",
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDUR",
         0,
         0,
         {"the playlist ends at line 2, in its header: nothing of it is listed",
          "line 3 is cut off ('#EXT-X-TARGETDUR')"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EarlierPlaylist earlier;
        std::string error;
        ASSERT_TRUE(read_earlier_playlist(c.text, "live", &earlier, &error)) << error;
        EXPECT_EQ(earlier.segments.size(), c.kept);
        EXPECT_EQ(earlier.next_number, c.next_number);
        EXPECT_EQ(earlier.left_out, c.left_out);
        EXPECT_EQ(earlier.sequence_unknown, c.kept == 0);
        const std::string end = "#EXT-X-ENDLIST\n";
        EXPECT_EQ(earlier.ended,
                  c.text.size() > end.size() &&
                      c.text.compare(c.text.size() - end.size(), end.size(), end) == 0);
    }

    // live3 (after a join), live5 and live7 are gone: the playlist starts at live4 with the join
    // counted as left, and the holes before live6 and after it are marked.
    EarlierPlaylist earlier;
    std::string error;
    ASSERT_TRUE(read_earlier_playlist(seq3 + "#EXT-X-DISCONTINUITY\n" + entries(3, 9), "live",
                                      &earlier, &error))
        << error;
    leave_out_absent(&earlier, [](const std::string& name) {
        return name != "live3.ts" && name != "live5.ts" && name != "live7.ts";
    });
    std::vector<std::string> kept;
    std::vector<bool> marked;
    for (const auto& segment : earlier.segments) {
        kept.push_back(segment.name);
        marked.push_back(segment.after_discontinuity);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"live4.ts", "live6.ts", "live8.ts"}));
    EXPECT_EQ(marked, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(earlier.media_sequence, 4);
    EXPECT_EQ(earlier.discontinuity_sequence, 1);
    EXPECT_EQ(earlier.next_number, 9);
    EXPECT_EQ(earlier.left_out, (std::vector<std::string>{"line 7: live3.ts is not there",
                                                          "line 11: live5.ts is not there",
                                                          "line 15: live7.ts is not there"}));
}

// The clock across reconnects: whatever the new session's clock does, its first packet follows
// the last one by a frame, decoded after it and shown after everything shown before.
TEST(JoinedClock, EachSessionFollowsTheLastPacket) {
    struct Case {
        const char* name;
        int64_t second_start;  // the new session's first dts, in its time base
        AVRational second_time_base;
    };
    const std::vector<Case> cases = {
        {"starts at 0 again", 0, {1, 90000}},
        {"resumes 3 s ahead", 10 * 90000 + 3 * 90000, {1, 90000}},
        {"an hour away", 3600 * 90000LL, {1, 90000}},
        {"far below, near the 33-bit wrap", (int64_t{1} << 33) - 90000, {1, 90000}},
        {"in milliseconds", 500, {1, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinedClock clock({1, 90000});
        std::vector<HostPacket> written;
        const auto feed = [&](int64_t dts, int64_t step, int64_t delay, int count) {
            for (int n = 0; n < count; ++n) {
                HostPacket packet;
                packet.video = true;
                packet.dts = dts + n * step;
                packet.pts = packet.dts + delay;  // B-frames: shown later than decoded
                packet.duration = step;
                clock.place(&packet);
                written.push_back(packet);
            }
        };
        feed(10 * 90000, 3600, 7200, 25);  // a second from 10 s, B-frames two frames deep
        clock.next_session(c.second_time_base);
        const int64_t step = av_rescale_q(3600, {1, 90000}, c.second_time_base);
        feed(c.second_start, step, 2 * step, 25);
        for (size_t i = 1; i < written.size(); ++i) {
            ASSERT_GT(written[i].dts, written[i - 1].dts) << i;
            ASSERT_LE(written[i].dts - written[i - 1].dts, 3600) << i;
        }
        EXPECT_EQ(written[25].pts, written[24].pts + 3600);
        EXPECT_EQ(written[25].duration, 3600);
    }
    // Audio passes as it is.
    JoinedClock clock({1, 90000});
    HostPacket audio;
    audio.pts = 5;
    clock.next_session({1, 1000});
    clock.place(&audio);
    EXPECT_EQ(audio.pts, 5);
}

// A --continue run's clock: its first packet is shown where the earlier presentation ended (three
// 90 kHz ticks on, rounded up into a coarser time base), unless it would then be decoded before
// the earlier last video; an end not known leaves the clock as the source gives it.
TEST(JoinedClock, FollowsOnFromAnEarlierPresentation) {
    struct Case {
        const char* name;
        int64_t end;             // 90 kHz
        int64_t last_video_dts;  // 90 kHz
        AVRational time_base;
        int64_t first_pts;  // in time_base
    };
    const std::vector<Case> cases = {
        {"just after the end", 90000 * 118, 90000 * 118 - 10800, {1, 90000}, 90000 * 118 + 3},
        {"rounded up into milliseconds", 90000 * 118 - 3, AV_NOPTS_VALUE, {1, 1000}, 118000},
        {"rounded up into milliseconds, past a tick",
         90000 * 118 + 1,
         AV_NOPTS_VALUE,
         {1, 1000},
         118001},
        {"decoded after the last video",
         90000 * 118,
         90000 * 118,
         {1, 90000},
         90000 * 118 + 3600 + 7200},
        {"not known", AV_NOPTS_VALUE, AV_NOPTS_VALUE, {1, 90000}, 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinedClock clock(c.time_base);
        vxhls_segment::PresentationEnd end;
        end.end = c.end;
        end.last_video_dts = c.last_video_dts;
        clock.follow_on_from(end);
        const int64_t frame = av_rescale_q(3600, {1, 90000}, c.time_base);
        for (int n = 0; n < 3; ++n) {
            HostPacket packet;
            packet.video = true;
            packet.dts = n * frame;
            packet.pts = packet.dts + 2 * frame;  // B-frames two deep
            packet.duration = frame;
            clock.place(&packet);
            if (n == 0) {
                EXPECT_EQ(packet.pts, c.first_pts);
            }
            if (n == 0 && c.last_video_dts != AV_NOPTS_VALUE) {
                EXPECT_GT(av_rescale_q(packet.dts, c.time_base, {1, 90000}), c.last_video_dts);
            }
        }
    }
}

TEST(AacCarriage, ConfigurationsTheLibraryCanSignal) {
    struct Case {
        const char* name;
        std::vector<uint8_t> config;
        int channels;
        const char* problem;  // a piece of the reason, "" when carried
    };
    const std::vector<Case> cases = {
        {"AAC-LC stereo 44.1 kHz", {0x12, 0x10}, 2, ""},
        {"as the library writes it", {0x11, 0x90, 0x56, 0xE5, 0x00}, 2, ""},
        {"5.1", {0x11, 0xB0, 0x56, 0xE5, 0x00}, 6, ""},
        {"2.1 by FFmpeg's encoder",
         {0x11, 0x80, 0x04, 0xC4, 0x01, 0x00, 0x20, 0x00},
         3,
         "program config element"},
        {"HE-AAC by object type", {0x29, 0x93, 0x08, 0x00}, 2, "HE-AAC"},
        {"HE-AAC by sync extension", {0x12, 0x10, 0x56, 0xE5, 0x80}, 2, "HE-AAC"},
        {"960-sample frames", {0x12, 0x14}, 2, "960-sample frames"},
        {"7.1", {0x11, 0xB8, 0x56, 0xE5, 0x00}, 8, ""},
        {"configuration 7 with 7 channels", {0x11, 0xB8}, 7, "channel configuration 7"},
        {"count and configuration differ", {0x12, 0x10}, 1, "channel configuration 2"},
        {"no configuration", {}, 2, "no readable"},
        {"AAC Main", {0x0A, 0x10}, 2, "object type 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = aac_carriage_problem(
            read_aac_config(c.config.data(), static_cast<int>(c.config.size())), c.channels);
        if (c.problem[0] == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

// What the library writes as the stream's configuration: AAC-LC, the rate's index, the count.
std::vector<uint8_t> library_config(int sample_rate, int channels) {
    const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                         24000, 22050, 16000, 12000, 11025, 8000};
    int index = 0;
    while (rates[index] != sample_rate) ++index;
    return {static_cast<uint8_t>(0x10 | (index >> 1)),
            static_cast<uint8_t>(((index & 1) << 7) |
                                 (vxhls_segment::channel_configuration_of(channels) << 3))};
}

TEST(SilentAacFrame, DecodesToSilenceUnderTheLibrarysConfiguration) {
    av_log_set_level(AV_LOG_ERROR);  // the encoder reports its quantiser on closing
    for (const int sample_rate : {44100, 48000, 16000}) {
        for (const int channels : {1, 2, 3, 4, 5, 6, 8}) {
            SCOPED_TRACE(std::to_string(sample_rate) + " Hz, " + std::to_string(channels) + " ch");
            std::string error;
            const std::vector<uint8_t> frame = make_silent_aac_frame(sample_rate, channels, &error);
            ASSERT_FALSE(frame.empty()) << error;

            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
            AVCodecContext* decoder = avcodec_alloc_context3(codec);
            const std::vector<uint8_t> config = library_config(sample_rate, channels);
            decoder->extradata =
                static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(config.begin(), config.end(), decoder->extradata);
            decoder->extradata_size = static_cast<int>(config.size());
            ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
            AVPacket* packet = av_packet_alloc();
            ASSERT_EQ(av_new_packet(packet, static_cast<int>(frame.size())), 0);
            std::copy(frame.begin(), frame.end(), packet->data);
            AVFrame* decoded = av_frame_alloc();
            int frames = 0;
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(avcodec_send_packet(decoder, packet), 0);
                while (avcodec_receive_frame(decoder, decoded) == 0) {
                    ++frames;
                    EXPECT_EQ(decoded->nb_samples, 1024);
                    EXPECT_EQ(decoded->ch_layout.nb_channels, channels);
                    float peak = 0;
                    for (int c = 0; c < decoded->ch_layout.nb_channels; ++c) {
                        const auto* samples =
                            reinterpret_cast<const float*>(decoded->extended_data[c]);
                        for (int s = 0; s < decoded->nb_samples; ++s)
                            peak = std::max(peak, std::fabs(samples[s]));
                    }
                    EXPECT_EQ(peak, 0.0f);
                    av_frame_unref(decoded);
                }
            }
            EXPECT_EQ(frames, 3);
            av_frame_free(&decoded);
            av_packet_free(&packet);
            avcodec_free_context(&decoder);
        }
    }
    std::string error;
    EXPECT_TRUE(make_silent_aac_frame(44100, 7, &error).empty());
    EXPECT_NE(error, "");
}

// Writes of the library's 4096 bytes, odd sizes and more than a buffer at once all reach the file
// in order; a file that cannot take them (a full disk) says so, at the latest when it is closed.
TEST(OutputFile, EveryByteInOrderAndAFullDiskReported) {
    std::vector<uint8_t> bytes(3 * OutputFile::kBufferSize + 12345);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::string path = ::testing::TempDir() + "output_file_test.bin";
    OutputFile file;
    ASSERT_TRUE(file.create(path));
    size_t at = 0;
    for (const size_t size : {size_t{4096}, size_t{4096}, size_t{1}, size_t{5000},
                              OutputFile::kBufferSize + 3, size_t{4096}}) {
        ASSERT_TRUE(file.write(bytes.data() + at, size));
        at += size;
    }
    while (at < bytes.size()) {
        const size_t size = std::min<size_t>(4096, bytes.size() - at);
        ASSERT_TRUE(file.write(bytes.data() + at, size));
        at += size;
    }
    ASSERT_TRUE(file.close());
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == bytes) << written.size() << " bytes of " << bytes.size();
    std::remove(path.c_str());

    OutputFile full;
    ASSERT_TRUE(full.create("/dev/full"));
    bool written_all = true;
    for (int i = 0; i < 4 && written_all; ++i) written_all = full.write(bytes.data(), 4096);
    const bool closed = written_all && full.close();
    EXPECT_FALSE(closed);
    EXPECT_EQ(errno, ENOSPC);
}

// H.264 NAL units, start code included: parameter sets, and slices that begin a picture
// (first_mb_in_slice 0: the header's first bit set) or continue one.
const std::vector<uint8_t> kSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9};
const std::vector<uint8_t> kPps = {0, 0, 0, 1, 0x68, 0xCB, 0x8C, 0xB2};
const std::vector<uint8_t> kFirstSlice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
const std::vector<uint8_t> kLaterSlice = {0, 0, 0, 1, 0x65, 0x01, 0xE2, 0x22};
const std::vector<uint8_t> kNextPicture = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
const std::vector<uint8_t> kDelimiter = {0, 0, 0, 1, 0x09, 0xF0};

struct Part {
    std::vector<std::vector<uint8_t>> units;
    int64_t pts;
    int64_t dts;
    bool key;
};

// The frames the assembler gives for `parts`, as their bytes, pts and key flag.
struct Frame {
    std::vector<uint8_t> bytes;
    int64_t pts;
    bool key;
    bool operator==(const Frame& other) const {
        return bytes == other.bytes && pts == other.pts && key == other.key;
    }
};

std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& units) {
    std::vector<uint8_t> bytes;
    for (const auto& unit : units) bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
}

std::vector<Frame> assemble(AVCodecID codec, const std::vector<Part>& parts, bool annex_b = true) {
    FrameAssembler assembler;
    assembler.start(codec, annex_b);
    std::vector<Frame> frames;
    const auto take = [&](AVPacket* frame) {
        if (frame == nullptr) return;
        frames.push_back({std::vector<uint8_t>(frame->data, frame->data + frame->size), frame->pts,
                          (frame->flags & AV_PKT_FLAG_KEY) != 0});
    };
    AVPacket* packet = av_packet_alloc();
    for (const Part& part : parts) {
        const std::vector<uint8_t> bytes = join(part.units);
        EXPECT_EQ(av_new_packet(packet, static_cast<int>(bytes.size())), 0);
        std::copy(bytes.begin(), bytes.end(), packet->data);
        packet->pts = part.pts;
        packet->dts = part.dts;
        packet->flags = part.key ? AV_PKT_FLAG_KEY : 0;
        take(assembler.push(packet));
        EXPECT_EQ(packet->data, nullptr) << "the part's reference is taken";
    }
    take(assembler.finish());
    av_packet_free(&packet);
    return frames;
}

TEST(FrameAssembler, JoinsThePartsOfAFrame) {
    const int64_t none = AV_NOPTS_VALUE;
    struct Case {
        const char* name;
        AVCodecID codec;
        std::vector<Part> parts;
        std::vector<Frame> frames;
    };
    const std::vector<Case> cases = {
        {"frames that come whole pass as they are",
         AV_CODEC_ID_H264,
         {{{kSps, kPps, kFirstSlice}, 0, 0, true}, {{kNextPicture}, 3600, 3600, false}},
         {{join({kSps, kPps, kFirstSlice}), 0, true}, {join({kNextPicture}), 3600, false}}},
        // What FFmpeg's RTSP input gives for a payloader that repeats the parameter sets before
        // every slice: the repeats inside the picture are left out.
        {"slices behind their own parameter sets",
         AV_CODEC_ID_H264,
         {{{kSps, kPps, kFirstSlice}, 0, 0, true},
          {{kSps, kPps, kLaterSlice}, 0, 0, true},
          {{kSps, kPps, kLaterSlice}, 0, 0, true},
          {{kNextPicture}, 3600, 3600, false}},
         {{join({kSps, kPps, kFirstSlice, kLaterSlice, kLaterSlice}), 0, true},
          {join({kNextPicture}), 3600, false}}},
        // The first slice of a stream's first frame without timestamps, the rest with them.
        {"a later slice joins a first one without timestamps",
         AV_CODEC_ID_H264,
         {{{kSps, kPps, kFirstSlice}, none, none, true}, {{kLaterSlice}, 524, 524, true}},
         {{join({kSps, kPps, kFirstSlice, kLaterSlice}), 524, true}}},
        {"parameter sets alone join the picture after them, which gives the key flag",
         AV_CODEC_ID_H264,
         {{{kSps, kPps}, none, none, false}, {{kFirstSlice}, 0, 0, true}},
         {{join({kSps, kPps, kFirstSlice}), 0, true}}},
        {"the key flag is the first part's",
         AV_CODEC_ID_H264,
         {{{kFirstSlice}, 0, 0, false}, {{kLaterSlice}, 0, 0, true}},
         {{join({kFirstSlice, kLaterSlice}), 0, false}}},
        // Timestamps that differ say the parts are frames of their own, whatever the slices say.
        {"a later slice with other timestamps stays apart",
         AV_CODEC_ID_H264,
         {{{kFirstSlice}, 0, 0, true}, {{kLaterSlice}, 3600, 3600, false}},
         {{join({kFirstSlice}), 0, true}, {join({kLaterSlice}), 3600, false}}},
        // A camera stopped after the delimiter of a frame whose slices never came.
        {"a delimiter left at the end without its picture is dropped",
         AV_CODEC_ID_H264,
         {{{kDelimiter, kFirstSlice}, 0, 0, true}, {{kDelimiter}, 3600, 3600, false}},
         {{join({kDelimiter, kFirstSlice}), 0, true}}},
        {"other codecs: the same timestamps",
         AV_CODEC_ID_MJPEG,
         {{{{0xFF, 0xD8, 1}}, 0, 0, true},
          {{{2, 3}}, 0, 0, true},
          {{{0xFF, 0xD8, 4}}, 3600, 3600, true},
          {{{5}}, none, none, true}},
         {{{0xFF, 0xD8, 1, 2, 3}, 0, true}, {{0xFF, 0xD8, 4}, 3600, true}, {{5}, none, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assemble(c.codec, c.parts), c.frames);
    }
}

// Length-prefixed H.264 (MP4, Matroska): a unit of 265 to 511 bytes has a length that reads as
// a start code, here one of a delimiter. The last frame still comes out, and parts join by their
// timestamps only.
TEST(FrameAssembler, LengthPrefixedFramesAreNotReadAsStartCodes) {
    std::vector<uint8_t> unit = {0, 0, 1, 0x09, 0x41};
    unit.resize(4 + 0x109, 0x9A);
    const std::vector<Part> parts = {
        {{unit}, 0, 0, true}, {{unit}, 0, 0, true}, {{unit}, 3600, 3600, false}};
    const std::vector<Frame> frames = {{join({unit, unit}), 0, true}, {unit, 3600, false}};
    EXPECT_EQ(assemble(AV_CODEC_ID_H264, parts, false), frames);
}

// Frames of a growing size in two parts: every byte arrives, through the pool's larger buffers.
TEST(FrameAssembler, FramesLargerThanThePoolsBuffers) {
    std::vector<Part> parts;
    std::vector<Frame> frames;
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> later = kLaterSlice;
        later.resize(later.size() + (size_t{40000} << i), 0x55);
        parts.push_back({{kFirstSlice}, i * 3600, i * 3600, true});
        parts.push_back({{later}, i * 3600, i * 3600, true});
        frames.push_back({join({kFirstSlice, later}), i * 3600, true});
    }
    EXPECT_EQ(assemble(AV_CODEC_ID_H264, parts), frames);
}

// A synthetic feed: 25 fps video (1/90000) with a key frame every second, AAC at 44.1 kHz
// (1/44100), handed to the interleaver in the order a demuxer gives them (by time).
constexpr int64_t kFrameTicks = 3600;  // one video frame at 90 kHz
constexpr int kRate = 44100;

struct Event {
    bool video;
    int64_t stamp;  // video pts = dts (no B-frames), or audio pts
    bool key;
};

AVPacket* make_packet(const Event& event) {
    AVPacket* packet = av_packet_alloc();
    (void)av_new_packet(packet, 4);
    packet->pts = event.stamp;
    packet->dts = event.stamp;
    packet->duration = event.video ? kFrameTicks : 1024;
    if (event.key) packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

// Video from `from_s` for `seconds`, with timestamps starting at `start_ticks`.
void add_video(std::vector<Event>* events, int64_t start_ticks, double seconds) {
    for (int64_t n = 0; n < static_cast<int64_t>(seconds * 25); ++n) {
        events->push_back(Event{true, start_ticks + n * kFrameTicks, n % 25 == 0});
    }
}
void add_audio(std::vector<Event>* events, int64_t start_samples, double seconds) {
    for (int64_t n = 0; n < static_cast<int64_t>(seconds * kRate / 1024); ++n) {
        events->push_back(Event{false, start_samples + n * 1024, false});
    }
}
// Orders by time on one clock (the demuxer's order); `ranges` keep stretches apart.
void sort_by_time(std::vector<Event>::iterator begin, std::vector<Event>::iterator end) {
    std::stable_sort(begin, end, [](const Event& a, const Event& b) {
        const int64_t ta = a.video ? a.stamp * 1000000 / 90000 : a.stamp * 1000000 / kRate;
        const int64_t tb = b.video ? b.stamp * 1000000 / 90000 : b.stamp * 1000000 / kRate;
        return ta < tb;
    });
}

struct Output {
    int video = 0;
    int audio = 0;   // real frames written
    int silent = 0;  // silent frames written
    bool first_is_key_video = false;
    std::vector<int64_t> video_pts;
    Interleaver::Counts counts;
    // For each audio slot written: the latest video presentation time written before it (90 kHz).
    std::vector<int64_t> video_pts_before_slot;
};

// `stopped`: the feed ends with a stop signal rather than at the end of the input.
Output run_interleaver(const std::vector<Event>& events, bool stopped = false) {
    Interleaver::Settings settings;
    settings.video_time_base = {1, 90000};
    settings.audio_time_base = {1, kRate};
    settings.has_audio = true;
    settings.sample_rate = kRate;
    settings.silent_frame = {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c};
    Interleaver interleaver(settings);
    Output output;
    int64_t latest_pts = INT64_MIN;
    const auto drain = [&]() {
        bool video = false;
        bool silent = false;
        while (AVPacket* packet = interleaver.pop(&video, &silent)) {
            if (video) {
                if (output.video == 0)
                    output.first_is_key_video = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                ++output.video;
                output.video_pts.push_back(packet->pts);
                latest_pts = packet->pts;
            } else {
                if (output.video == 0) ADD_FAILURE() << "audio before any video";
                silent ? ++output.silent : ++output.audio;
                output.video_pts_before_slot.push_back(latest_pts);
            }
            av_packet_free(&packet);
        }
    };
    for (const Event& event : events) {
        if (event.video) {
            interleaver.push_video(make_packet(event));
        } else {
            interleaver.push_audio(make_packet(event));
        }
        drain();
    }
    stopped ? interleaver.stop() : interleaver.finish();
    drain();
    output.counts = interleaver.counts();
    return output;
}

struct InterleaverCase {
    const char* name;
    std::vector<Event> events;
    int silent_min, silent_max;  // silent frames written
    int overlapping;             // source frames dropped for overlap
    int discontinuities;
};

std::vector<InterleaverCase> interleaver_cases() {
    std::vector<InterleaverCase> cases;
    {
        InterleaverCase c{"clean", {}, 0, 0, 0, 0};
        add_video(&c.events, 0, 6);
        add_audio(&c.events, 0, 6);
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    {
        InterleaverCase c{"audio 3 s late", {}, 128, 130, 0, 0};
        add_video(&c.events, 0, 6);
        add_audio(&c.events, 3 * kRate, 3);
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    {
        InterleaverCase c{"audio gap of 4 s", {}, 171, 173, 0, 0};
        add_video(&c.events, 0, 12);
        add_audio(&c.events, 0, 4);
        add_audio(&c.events, 8 * kRate, 4);
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    {
        InterleaverCase c{"audio frames repeated", {}, 0, 0, 10, 0};
        add_video(&c.events, 0, 4);
        add_audio(&c.events, 0, 4);
        add_audio(&c.events, 2 * kRate, 10.0 * 1024 / kRate);  // ten frames over again
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    {
        // Two recordings joined: both clocks start again from 1.4 s.
        InterleaverCase c{"joined recordings", {}, 0, 2, 0, 1};
        add_video(&c.events, 126000, 4);
        add_audio(&c.events, 1.4 * kRate, 4);
        sort_by_time(c.events.begin(), c.events.end());
        const size_t first = c.events.size();
        add_video(&c.events, 126000, 4);
        add_audio(&c.events, 1.4 * kRate, 4);
        sort_by_time(c.events.begin() + first, c.events.end());
        cases.push_back(c);
    }
    {
        // The audio of the second recording starts two frames before its video and comes first
        // at the join: it waits for the video's jump, and what overlaps the first's end goes.
        InterleaverCase c{"joined, audio first", {}, 0, 3, 1, 1};
        add_video(&c.events, 126000, 4);
        add_audio(&c.events, 1.4 * kRate, 4);
        sort_by_time(c.events.begin(), c.events.end());
        std::vector<Event> second;
        add_video(&second, 126000, 4);
        add_audio(&second, 1.4 * kRate - 2048, 4);
        sort_by_time(second.begin(), second.end());
        c.events.insert(c.events.end(), second.begin(), second.end());
        cases.push_back(c);
    }
    {
        InterleaverCase c{"clock jumps an hour forward", {}, 0, 2, 0, 1};
        add_video(&c.events, 0, 3);
        add_audio(&c.events, 0, 3);
        sort_by_time(c.events.begin(), c.events.end());
        const size_t first = c.events.size();
        add_video(&c.events, 3603 * 90000, 3);
        add_audio(&c.events, int64_t{3603} * kRate, 3);
        sort_by_time(c.events.begin() + first, c.events.end());
        cases.push_back(c);
    }
    {
        // Joined mid-GOP: the second before the first key frame is not written, nor its audio.
        InterleaverCase c{"starts between key frames", {}, 0, 0, 0, 0};
        add_video(&c.events, 0, 4);
        add_audio(&c.events, 0, 4);
        for (auto& event : c.events) {
            if (event.video && event.stamp < 25 * kFrameTicks) event.key = false;
        }
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    return cases;
}

TEST(Interleaver, AudioFollowsItsVideoWithoutHoles) {
    for (const auto& c : interleaver_cases()) {
        SCOPED_TRACE(c.name);
        int source_video = 0;
        for (const auto& event : c.events) source_video += event.video ? 1 : 0;
        const Output output = run_interleaver(c.events);
        EXPECT_TRUE(output.first_is_key_video);
        EXPECT_EQ(output.video + static_cast<int>(output.counts.video_before_key_frame),
                  source_video);
        EXPECT_GE(output.silent, c.silent_min);
        EXPECT_LE(output.silent, c.silent_max);
        EXPECT_EQ(static_cast<int>(output.counts.overlapping_frames), c.overlapping);
        EXPECT_EQ(static_cast<int>(output.counts.discontinuities), c.discontinuities);
        // The video's pts come back as they went in: only the order changes.
        if (c.discontinuities == 0) {
            for (size_t i = 1; i < output.video_pts.size(); ++i) {
                ASSERT_GT(output.video_pts[i], output.video_pts[i - 1]);
            }
        }
        // Slot k of the audio is at k frames from the video's start on the continuous timeline,
        // and it is written right after the video of its time: its slot is within a video frame
        // and a half of the latest video presentation time written before it.
        if (c.discontinuities != 0) continue;
        const int64_t start = output.video_pts.front();
        for (size_t k = 0; k < output.video_pts_before_slot.size(); ++k) {
            const double slot = start + k * 1024.0 * 90000 / kRate;
            const int64_t video = output.video_pts_before_slot[k];
            if (video >= output.video_pts.back()) break;  // after the last video: the tail
            ASSERT_NEAR(slot, static_cast<double>(video), 1.5 * kFrameTicks) << "slot " << k;
        }
    }
}

// A stop signal in the middle of a feed: what is written ends with audio and video together, within
// half an audio frame, whether the audio comes with its video or half a second behind it (then the
// held video the audio does not reach is left out).
TEST(Interleaver, AStopEndsAudioAndVideoTogether) {
    struct Case {
        const char* name;
        int64_t audio_lag_us;  // how much later than its video the audio arrives
    };
    for (const Case& c : {Case{"in step", 0}, Case{"audio 0.5 s behind", 500000}}) {
        SCOPED_TRACE(c.name);
        std::vector<Event> events;
        add_video(&events, 0, 6);
        add_audio(&events, 0, 6);
        sort_by_time(events.begin(), events.end());
        // The audio of each time comes where the video of `audio_lag_us` later comes.
        for (Event& event : events) {
            if (!event.video) event.stamp -= c.audio_lag_us * kRate / 1000000;
        }
        // Stopped 3.5 s into the video, mid-segment and between two audio frames.
        std::vector<Event> before_stop;
        for (const Event& event : events) {
            if (event.video && event.stamp >= 3.5 * 90000) break;
            before_stop.push_back(event);
        }
        const Output output = run_interleaver(before_stop, true);
        ASSERT_FALSE(output.video_pts.empty());
        const int64_t video_end =
            *std::max_element(output.video_pts.begin(), output.video_pts.end()) + kFrameTicks;
        const double audio_end =
            output.video_pts.front() + (output.audio + output.silent) * 1024.0 * 90000 / kRate;
        EXPECT_NEAR(audio_end, static_cast<double>(video_end), 512.0 * 90000 / kRate);
        EXPECT_LE(output.silent, 1);
        if (c.audio_lag_us > 0) {
            EXPECT_LT(output.video, 3.5 * 25 - 5) << "the video the audio does not reach";
        }
    }
}

// A store that keeps what the playlist did to it, in order: "replace NAME" with the bytes, and
// "remove NAME".
class RecordingStore : public vxhls_segment::OutputStore {
public:
    std::unique_ptr<vxhls_segment::StoredObject> open(const std::string& name,
                                                      std::string* /*error*/) override {
        steps.push_back("open " + name);
        return nullptr;
    }
    std::unique_ptr<vxhls_segment::StoredObject> open_replacing(const std::string& name,
                                                                std::string* /*error*/) override {
        steps.push_back("open_replacing " + name);
        return nullptr;
    }
    bool replace(const std::string& name, const std::string& bytes,
                 std::string* /*error*/) override {
        steps.push_back("replace " + name);
        texts.push_back(bytes);
        return true;
    }
    void remove(const std::string& name) override { steps.push_back("remove " + name); }

    std::vector<std::string> steps;
    std::vector<std::string> texts;
};

// The library writes its last playlist before it closes the last segment: the host's playlist
// waits for the release to return, and then lists that segment, ended or going on into the next
// muxer. A muxer that wrote no last playlist (its header failed) ends none.
TEST(WindowPlaylist, TheLastPlaylistFollowsTheRelease) {
    RecordingStore store;
    vxhls_segment::OutputFailure failure;
    vxhls_segment::WindowPlaylist playlist(store, "live.m3u8", 0, false, false, failure);
    EXPECT_EQ(playlist.segment_name("live0.ts"), "live0.ts");
    EXPECT_EQ(playlist.open_library_playlist(nullptr), nullptr);  // the library's text is dropped
    playlist.segment_closed("live0.ts", 1.0, 0);
    playlist.library_playlist_closed();
    ASSERT_EQ(store.steps, std::vector<std::string>{"replace live.m3u8"});

    // Released as not the last: the next muxer's segments follow a discontinuity and count on.
    playlist.muxer_releasing();
    playlist.library_playlist_closed();
    playlist.segment_closed("live1.ts", 0.5, 0);
    EXPECT_EQ(store.steps.size(), 1u) << "written while HlsMuxerRelease runs";
    playlist.muxer_released(false);
    ASSERT_EQ(store.texts.size(), 2u);
    EXPECT_NE(store.texts[1].find("live1.ts\n"), std::string::npos) << store.texts[1];
    EXPECT_EQ(store.texts[1].find("#EXT-X-ENDLIST"), std::string::npos) << store.texts[1];
    playlist.next_muxer();
    EXPECT_EQ(playlist.segment_name("live0.ts"), "live1.ts");

    // A segment that got no media is removed, not listed; the final playlist ends the
    // presentation.
    playlist.segment_closed("live2.ts", 1.0, 0);
    playlist.library_playlist_closed();
    playlist.muxer_releasing();
    playlist.library_playlist_closed();
    playlist.segment_closed("live3.ts", 0, 0);
    playlist.muxer_released(true);
    const std::vector<std::string> steps = {"replace live.m3u8", "replace live.m3u8",
                                            "replace live.m3u8", "remove live3.ts",
                                            "replace live.m3u8"};
    EXPECT_EQ(store.steps, steps);
    EXPECT_EQ(store.texts.back(),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXTINF:1.000000,\nlive0.ts\n#EXTINF:0.500000,\nlive1.ts\n"
              "#EXT-X-DISCONTINUITY\n#EXTINF:1.000000,\nlive2.ts\n#EXT-X-ENDLIST\n");

    // Released again without a last playlist from the library: nothing more is written.
    playlist.muxer_releasing();
    playlist.muxer_released(true);
    EXPECT_EQ(store.steps.size(), steps.size());
}

// Each segment's date-time is its presentation's start plus its media time; a new start (a new
// muxer, a source back mid-segment) holds from the next segment opened, and a --continue join keeps
// the earlier presentation's times as they were written.
TEST(RetentionWindow, ProgramDateTimesFollowTheMediaTimeAndEachNewStart) {
    const std::string seq0 = std::string(kHead) + "#EXT-X-MEDIA-SEQUENCE:0\n";
    const std::string earlier_entries =
        "#EXT-X-PROGRAM-DATE-TIME:2026-12-31T23:59:59.500+00:00\n#EXTINF:1.000000,\nlive0.ts\n"
        "#EXT-X-PROGRAM-DATE-TIME:2027-01-01T00:00:00.500+00:00\n#EXTINF:0.960000,\nlive1.ts\n";
    EarlierPlaylist earlier;
    std::string error;
    ASSERT_TRUE(read_earlier_playlist(seq0 + earlier_entries + "#EXT-X-ENDLIST\n", "live", &earlier,
                                      &error))
        << error;
    EarlierPlaylist refused;
    EXPECT_FALSE(read_earlier_playlist(
        seq0 + "#EXT-X-PROGRAM-DATE-TIME:yesterday\n" + entries(0, 1), "live", &refused, &error));
    EXPECT_NE(error.find("program date-time"), std::string::npos) << error;

    RecordingStore store;
    vxhls_segment::OutputFailure failure;
    vxhls_segment::WindowPlaylist playlist(store, "live.m3u8", 0, false, true, failure);
    playlist.window().continue_from(earlier, 1.96);
    playlist.number_on_from(earlier.next_number);
    const int64_t start = 1798761600000;  // 2027-01-01T00:00:00.000Z
    playlist.date_from(start);
    playlist.segment_closed(playlist.segment_name("live0.ts"), 1.04, 0);  // live2
    playlist.segment_closed(playlist.segment_name("live1.ts"), 1.0, 0);   // live3
    // The source came back 50 s later while live4 was open: live4 still follows on from live3;
    // the first segment of the new session starts from the new start. The empty one (live5) hands
    // the start on to live6.
    const std::string live4 = playlist.segment_name("live2.ts");
    playlist.date_from(start + 52040);
    playlist.segment_closed(live4, 0.5, 0);
    playlist.segment_closed(playlist.segment_name("live3.ts"), 0, 0);
    playlist.segment_closed(playlist.segment_name("live4.ts"), 1.0, 0);
    playlist.segment_closed(playlist.segment_name("live5.ts"), 1.0, 0);
    playlist.library_playlist_closed();
    // Another muxer: a discontinuity, and the date-time anew from its input's start.
    playlist.muxer_releasing();
    playlist.muxer_released(false);
    playlist.next_muxer();
    playlist.date_from(start + 3600000);
    playlist.segment_closed(playlist.segment_name("live0.ts"), 1.0, 0);  // live8
    playlist.library_playlist_closed();
    ASSERT_FALSE(store.texts.empty());
    EXPECT_EQ(store.texts.back(), seq0 + earlier_entries +
                                      "#EXT-X-DISCONTINUITY\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2027-01-01T00:00:00.000+00:00\n"
                                      "#EXTINF:1.040000,\nlive2.ts\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2027-01-01T00:00:01.040+00:00\n"
                                      "#EXTINF:1.000000,\nlive3.ts\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2027-01-01T00:00:02.040+00:00\n"
                                      "#EXTINF:0.500000,\nlive4.ts\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2027-01-01T00:00:52.040+00:00\n"
                                      "#EXTINF:1.000000,\nlive6.ts\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2027-01-01T00:00:53.040+00:00\n"
                                      "#EXTINF:1.000000,\nlive7.ts\n"
                                      "#EXT-X-DISCONTINUITY\n"
                                      "#EXT-X-PROGRAM-DATE-TIME:2027-01-01T01:00:00.000+00:00\n"
                                      "#EXTINF:1.000000,\nlive8.ts\n");
}

// Two hours of segments whose durations are not exact in binary nor as printed in #EXTINF: the
// date-times are the start plus the media time to the millisecond all the way, not a sum of
// rounded or printed durations (which would be 3 ms off by the end at 0.834167 s a segment).
TEST(RetentionWindow, ProgramDateTimesHoldOverTwoHours) {
    struct Case {
        const char* what;
        int64_t segment_ticks;  // at 90 kHz
    };
    const std::vector<Case> cases = {
        {"25 fps, 26 frames a segment", 26 * 3600},
        {"30000/1001 fps, 25 frames a segment", 25 * 3003},  // printed, 0.834167 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RetentionWindow window(1, false, true);
        const int64_t start = 1798761600000;  // 2027-01-01T00:00:00.000Z
        window.date_from(start);
        const int segments = static_cast<int>(7200 * 90000 / c.segment_ticks);
        for (int i = 0; i < segments; ++i) {
            window.add_segment("live" + std::to_string(i) + ".ts",
                               static_cast<double>(c.segment_ticks) / 90000.0);
        }
        const int64_t last_start_ms = (segments - 1) * c.segment_ticks / 90;
        const std::string text = window.playlist(false);
        EXPECT_NE(text.find("#EXT-X-PROGRAM-DATE-TIME:" +
                            vxhls_segment::program_date_time(start + last_start_ms) + "\n"),
                  std::string::npos)
            << text;
    }
}

}  // namespace
