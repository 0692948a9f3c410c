// The M3U8 playlist: its exact text after each split and at the trailer, the window of
// "hls_list_size", the target duration, the base url and entry names. Driven through FFmpeg's
// muxing calls, and through the playlist's own operations where a table of durations is clearer.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge/custom_io_factory.h"
#include "expected_playlist.h"
#include "format_harness.h"
#include "hls/playlist_window.h"

using vxhls_test::expected_playlist;
using vxhls_test::ExpectedEntry;
using vxhls_test::FormatRun;
using vxhls_test::last_playlist;
using vxhls_test::logged_messages;
using vxhls_test::LoggedMessage;
using vxhls_test::RecordedStream;
using vxhls_test::RecordingHost;

namespace {

using namespace vxhls;

constexpr int V = 0;

// The value of a "#TAG:" line, or "" when the text has none.
std::string tag_value(const std::string& text, const std::string& tag) {
    const size_t at = text.find(tag + ":");
    if (at == std::string::npos) return "";
    const size_t start = at + tag.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// "<media sequence>: <names...>" of one playlist text.
std::string window_of(const std::string& text) {
    std::string summary = tag_value(text, "#EXT-X-MEDIA-SEQUENCE") + ":";
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] != '#') summary += " " + line;
    }
    return summary;
}

// A window as the segmenter holds it, written through a recording host as the segmenter writes
// it after a split.
class HostedWindow {
public:
    explicit HostedWindow(int64_t media_sequence = 0, int32_t list_size = 0,
                          const char* base_url = nullptr)
        : host("live.m3u8") {
        window.start(media_sequence, list_size, base_url);
    }
    ~HostedWindow() { window.release(); }
    HostedWindow(const HostedWindow&) = delete;
    HostedWindow& operator=(const HostedWindow&) = delete;

    // Gives the text written.
    std::string write(int final) {
        AVIOContext* stream = open_stream(*host.factory(), "live.m3u8", IO_KIND_PLAYLIST);
        if (stream == nullptr) return "(no stream)";
        window.write(stream, final, nullptr);
        close_stream(*host.factory(), &stream, 0.0, IO_KIND_PLAYLIST, 0, 0, 0);
        return last_playlist(host);
    }

    RecordingHost host;
    PlaylistWindow window{};
};

TEST(Playlist, WorkedExampleTextAfterEachSplitAndAtTheTrailer) {
    FormatRun run("live.m3u8");
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.set("hls_time", "1"), 0);
    ASSERT_EQ(run.set("hls_list_size", "0"), 0);
    run.add_video(AVRational{1, 100});
    ASSERT_EQ(run.header(), 0);
    logged_messages().clear();
    for (const int64_t pts : {0, 50, 104, 150, 204, 250, 300}) {
        ASSERT_EQ(run.write(V, pts, pts % 100 == 4 || pts == 0), 0);
    }
    ASSERT_EQ(run.trailer(), 0);
    const std::vector<ExpectedEntry> entries = {
        {"1.040000", "live0.ts"}, {"1.000000", "live1.ts"}, {"0.970000", "live2.ts"}};
    EXPECT_EQ(run.host.playlists(),
              (std::vector<std::string>{expected_playlist(1, 0, {entries[0]}, false),
                                        expected_playlist(1, 0, {entries[0], entries[1]}, false),
                                        expected_playlist(1, 0, entries, true)}));
    EXPECT_EQ(last_playlist(run.host),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXTINF:1.040000,\nlive0.ts\n#EXTINF:1.000000,\nlive1.ts\n"
              "#EXTINF:0.970000,\nlive2.ts\n#EXT-X-ENDLIST\n");
    // Each writing logs its media sequence, verbosely, with the outer context as the source.
    std::vector<std::string> logged;
    for (const LoggedMessage& message : logged_messages()) {
        logged.push_back(std::to_string(message.level) + " " + message.source + " " + message.text);
    }
    EXPECT_EQ(logged, std::vector<std::string>(3, "40 vxhls EXT-X-MEDIA-SEQUENCE:0\n"));
    // Each writing is its own stream under the playlist's name, closed with zeros.
    for (const RecordedStream& stream : run.host.streams()) {
        if (stream.kind != IO_KIND_PLAYLIST) continue;
        EXPECT_EQ(stream.name, "live.m3u8");
        EXPECT_EQ(stream.closes, 1);
    }
}

struct WindowCase {
    const char* list_size;
    std::vector<std::string> windows;  // every writing: "<media sequence>: <names>"
    std::vector<int> targets;          // and its target duration
};

// Five segments of 2.6, 1.0, 1.0, 1.0 and 1.0 s.
TEST(Playlist, WindowKeepsTheNewestEntries) {
    const std::vector<WindowCase> cases = {
        {"3",
         {"0: live0.ts", "0: live0.ts live1.ts", "0: live0.ts live1.ts live2.ts",
          "1: live1.ts live2.ts live3.ts", "2: live2.ts live3.ts live4.ts"},
         {3, 3, 3, 1, 1}},
        {"1",
         {"0: live0.ts", "1: live1.ts", "2: live2.ts", "3: live3.ts", "4: live4.ts"},
         {3, 1, 1, 1, 1}},
        {"0",
         {"0: live0.ts", "0: live0.ts live1.ts", "0: live0.ts live1.ts live2.ts",
          "0: live0.ts live1.ts live2.ts live3.ts",
          "0: live0.ts live1.ts live2.ts live3.ts live4.ts"},
         {3, 3, 3, 3, 3}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(std::string("hls_list_size ") + c.list_size);
        FormatRun run("live.m3u8");
        ASSERT_TRUE(run.ok());
        ASSERT_EQ(run.set("hls_time", "1"), 0);
        ASSERT_EQ(run.set("hls_list_size", c.list_size), 0);
        run.add_video();
        ASSERT_EQ(run.header(), 0);
        for (const int64_t pts : {0, 26, 36, 46, 56}) ASSERT_EQ(run.write(V, pts, true), 0);
        ASSERT_EQ(run.write(V, 66, false), 0);
        ASSERT_EQ(run.trailer(), 0);
        std::vector<std::string> windows;
        std::vector<int> targets;
        for (const std::string& text : run.host.playlists()) {
            windows.push_back(window_of(text));
            targets.push_back(std::stoi(tag_value(text, "#EXT-X-TARGETDURATION")));
        }
        EXPECT_EQ(windows, c.windows);
        EXPECT_EQ(targets, c.targets);
    }
    // The whole text of the last writing with a window of 3.
    FormatRun run("live.m3u8");
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.set("hls_time", "1"), 0);
    ASSERT_EQ(run.set("hls_list_size", "3"), 0);
    run.add_video();
    ASSERT_EQ(run.header(), 0);
    for (const int64_t pts : {0, 10, 20, 30, 40}) ASSERT_EQ(run.write(V, pts, true), 0);
    ASSERT_EQ(run.write(V, 45, false), 0);
    ASSERT_EQ(run.trailer(), 0);
    EXPECT_EQ(
        last_playlist(run.host),
        expected_playlist(
            1, 2, {{"1.000000", "live2.ts"}, {"1.000000", "live3.ts"}, {"0.600000", "live4.ts"}},
            true));
}

struct TargetCase {
    const char* name;
    int32_t list_size;
    std::vector<double> durations;
    std::vector<int> targets;  // after each append
};

TEST(Playlist, TargetDurationIsTheLargestDurationRoundedHalfUp) {
    const std::vector<TargetCase> cases = {
        {"exactly 2.0", 0, {2.0}, {2}},
        {"2.5 rounds up", 0, {2.5}, {3}},
        {"2.49 rounds down", 0, {2.49}, {2}},
        {"0.5 rounds up to 1", 0, {0.5}, {1}},
        {"0.4 rounds down to 0", 0, {0.4}, {0}},
        {"zero and negative durations give 0", 0, {0.0, -1.0, -0.25}, {0, 0, 0}},
        {"a later shorter duration never lowers it", 0, {3.0, 1.0, 0.2}, {3, 3, 3}},
        {"a duration equal to the target leaves it", 0, {2.0, 2.0}, {2, 2}},
        {"a greater duration that rounds to the same", 0, {2.0, 2.4}, {2, 2}},
        {"rising durations", 0, {1.4, 1.6, 2.6}, {1, 2, 3}},
        {"over the window only: the long entry drops out", 2, {3.0, 1.0, 1.0, 0.3}, {3, 3, 1, 1}},
        {"a window of one follows the newest", 1, {2.6, 0.4, 1.5}, {3, 0, 2}},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostedWindow hosted(0, c.list_size);
        std::vector<int> targets;
        for (const double duration : c.durations) {
            ASSERT_EQ(hosted.window.append("live0.ts", duration), 0);
            targets.push_back(std::stoi(tag_value(hosted.write(0), "#EXT-X-TARGETDURATION")));
        }
        EXPECT_EQ(targets, c.targets);
    }
}

struct EmptyCase {
    int64_t start_number;
    int final;
    std::string text;
};

TEST(Playlist, EmptyListWritesTheHeaderLinesOnly) {
    // No entry bounds the target duration: it is 1, as players refuse 0.
    const std::string head = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
    const std::vector<EmptyCase> cases = {
        {0, 0, head + "#EXT-X-MEDIA-SEQUENCE:0\n"},
        {0, 1, head + "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-ENDLIST\n"},
        {7, 0, head + "#EXT-X-MEDIA-SEQUENCE:7\n"},
        // A plain 64-bit decimal, beyond 32 bits and without any fill.
        {5000000000, 1, head + "#EXT-X-MEDIA-SEQUENCE:5000000000\n#EXT-X-ENDLIST\n"},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.start_number) + (c.final ? " final" : ""));
        HostedWindow hosted(c.start_number);
        logged_messages().clear();
        EXPECT_EQ(hosted.write(c.final), c.text);
        // The media sequence is also logged, verbosely.
        ASSERT_EQ(logged_messages().size(), 1u);
        EXPECT_EQ(logged_messages()[0].level, AV_LOG_VERBOSE);
        EXPECT_EQ(logged_messages()[0].text,
                  "EXT-X-MEDIA-SEQUENCE:" + std::to_string(c.start_number) + "\n");
    }
}

TEST(Playlist, MediaSequenceCountsFromStartNumberAndKeepsAdvancingWhenPruned) {
    HostedWindow hosted(4294967296LL, 2);
    for (int i = 0; i < 5; ++i) {
        const std::string name = "live" + std::to_string(4294967296LL + i) + ".ts";
        ASSERT_EQ(hosted.window.append(name.c_str(), 1.0), 0);
    }
    EXPECT_EQ(hosted.window.count(), 2);
    EXPECT_EQ(hosted.window.media_sequence(), 4294967296LL + 3);
    EXPECT_EQ(hosted.write(1),
              expected_playlist(
                  1, 4294967299LL,
                  {{"1.000000", "live4294967299.ts"}, {"1.000000", "live4294967300.ts"}}, true));
}

// The stored text stays byte for byte what a writing from scratch gives, across many entries,
// pruning, and texts larger than the stream's 4096-byte buffer.
TEST(Playlist, LongRunsMatchTheTextWrittenFromScratch) {
    for (const char* list_size : {"0", "7", "50"}) {
        SCOPED_TRACE(std::string("hls_list_size ") + list_size);
        const int limit = std::atoi(list_size);
        HostedWindow hosted(0, limit, "https://cdn.example/a/");
        std::vector<std::pair<double, std::string>> all;
        for (int i = 0; i < 300; ++i) {
            const double duration = (i * 37 % 101) / 25.0;
            const std::string name = "segment-" + std::string(static_cast<size_t>(i % 13), 'n') +
                                     std::to_string(i) + ".ts";
            all.emplace_back(duration, name);
            ASSERT_EQ(hosted.window.append(name.c_str(), duration), 0);
            if (i % 23 != 0 && i != 299) continue;
            const std::string text = hosted.write(i == 299);

            const size_t first = limit == 0 || static_cast<int>(all.size()) <= limit
                                     ? 0
                                     : all.size() - static_cast<size_t>(limit);
            int target = 0;
            std::vector<ExpectedEntry> entries;
            for (size_t k = first; k < all.size(); ++k) {
                if (all[k].first > target) target = static_cast<int>(all[k].first + 0.5);
                char text[64];
                std::snprintf(text, sizeof text, "%f", all[k].first);
                entries.push_back(ExpectedEntry{text, all[k].second});
            }
            ASSERT_EQ(text, expected_playlist(target, static_cast<int64_t>(first), entries,
                                              i == 299, "https://cdn.example/a/"))
                << "after entry " << i;
        }
    }
}

TEST(Playlist, BaseUrlStandsDirectlyBeforeEachName) {
    FormatRun run("out/live.m3u8");
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.set("hls_time", "1"), 0);
    ASSERT_EQ(run.set("hls_base_url", "http://cdn.example/live/"), 0);
    run.add_video();
    ASSERT_EQ(run.header(), 0);
    ASSERT_EQ(run.write(V, 0, true), 0);
    ASSERT_EQ(run.write(V, 12, true), 0);
    ASSERT_EQ(run.trailer(), 0);
    EXPECT_EQ(last_playlist(run.host),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXTINF:1.200000,\nhttp://cdn.example/live/live0.ts\n"
              "#EXTINF:0.100000,\nhttp://cdn.example/live/live1.ts\n#EXT-X-ENDLIST\n");
}

// An entry keeps at most 1023 characters of the segment's name.
// The header refuses urls whose segment names an entry could not keep whole; the window itself
// still cuts a longer name at 1023 characters rather than overrun its entry.
TEST(Playlist, EntryNamesAreCutAt1023Characters) {
    const std::vector<std::pair<size_t, std::string>> cases = {
        {1023, std::string(1023, 'x')},  // kept whole
        {1024, std::string(1023, 'x')},  // the last one goes
        {1500, std::string(1023, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        HostedWindow run;
        const std::string name = "dir/" + std::string(c.first, 'x');
        ASSERT_EQ(run.window.append(name.c_str(), 0.0), 0);
        EXPECT_EQ(run.write(1), expected_playlist(0, 0, {{"0.000000", c.second}}, true));
    }
}

}  // namespace
