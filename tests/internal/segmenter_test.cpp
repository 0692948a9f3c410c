// The segmenter driven through FFmpeg's generic muxing calls: which packet splits, what the host
// sees at each step, the segment names, and what happens when the host or FFmpeg fails. Every
// segment is read back with libavformat's MPEG-TS demuxer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expected_playlist.h"
#include "format_harness.h"
#include "ts_reader.h"
#include "worked_example.h"

using vxhls_test::expected_playlist;
using vxhls_test::FormatRun;
using vxhls_test::HostEvent;
using vxhls_test::HostFaults;
using vxhls_test::kShiftFromZero;
using vxhls_test::kWorkedExampleFrames;
using vxhls_test::last_playlist;
using vxhls_test::leading_pids;
using vxhls_test::logged_messages;
using vxhls_test::logged_up_to;
using vxhls_test::LoggedMessage;
using vxhls_test::read_ts;
using vxhls_test::RecordedStream;
using vxhls_test::RecordingHost;
using vxhls_test::TsContents;
using vxhls_test::TsPacket;
using vxhls_test::worked_example_key;
using vxhls_test::worked_example_playlists;
using vxhls_test::worked_example_steps;
using vxhls_test::WorkedExampleStep;

namespace {

using namespace vxhls;

constexpr int64_t kNoPts = AV_NOPTS_VALUE;
const std::string kNoPtsText = "-9223372036854775808";
const std::vector<int> kTablesFirst = {0x11, 0x00, 0x1000};  // SDT, PAT, PMT

std::vector<std::string> new_lines(const RecordingHost& host, size_t* seen) {
    const std::vector<std::string> lines = host.event_lines();
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(*seen), lines.end());
    *seen = lines.size();
    return fresh;
}

std::vector<std::string> segment_closes(const RecordingHost& host) {
    std::vector<std::string> closes;
    for (const std::string& line : host.event_lines()) {
        if (line.rfind("close 2 ", 0) == 0) closes.push_back(line.substr(8));
    }
    return closes;
}

std::vector<std::string> segment_names(const RecordingHost& host) {
    std::vector<std::string> names;
    for (const RecordedStream* segment : host.segments()) names.push_back(segment->name);
    return names;
}

// The pts of every video packet of a segment, in the stream's own 1/10 time base.
std::vector<int64_t> video_pts_in_tenths(const std::string& bytes) {
    std::vector<int64_t> pts;
    for (const TsPacket& packet : read_ts(bytes).packets) {
        // Each feed here starts at 0, which the segments move on by the mux delay.
        if (packet.codec_type == AVMEDIA_TYPE_VIDEO) {
            pts.push_back((packet.pts - kShiftFromZero) / 9000);
        }
    }
    return pts;
}

// The format alone opens no kind-0 stream: that is the muxer's own, around everything else.
std::vector<std::string> without_output_stream(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (line.rfind("open 0 ", 0) != 0 && line.rfind("close 0 ", 0) != 0) kept.push_back(line);
    }
    return kept;
}

// Every stream that the host really gave was closed exactly once; a failed open (nothing stored,
// or a CustomIO without a stream) gets no close.
void expect_closed_once(const RecordingHost& host, int failed_segment_opens,
                        int failed_playlist_opens = 0) {
    EXPECT_EQ(host.closes(IO_KIND_SEGMENT), host.opens(IO_KIND_SEGMENT) - failed_segment_opens);
    EXPECT_EQ(host.closes(IO_KIND_PLAYLIST), host.opens(IO_KIND_PLAYLIST) - failed_playlist_opens);
    for (const RecordedStream& stream : host.streams()) EXPECT_LE(stream.closes, 1) << stream.name;
}

std::vector<const RecordedStream*> segments_with_bytes(const RecordingHost& host) {
    std::vector<const RecordedStream*> list;
    for (const RecordedStream* segment : host.segments()) {
        if (!segment->bytes.empty()) list.push_back(segment);
    }
    return list;
}

// A run as most cases start it: hls_time 1 and the H.264 stream 0 in 1/10, then the header unless
// the case adds something first. `ready` tells that every step went well.
class StartedRun : public FormatRun {
public:
    enum Header { kWritten, kLater };
    explicit StartedRun(const char* url = "live.m3u8", Header header = kWritten) : FormatRun(url) {
        if (!ok() || set("hls_time", "1") != 0) return;
        add_video();
        ready = header == kLater || this->header() == 0;
    }
    bool ready = false;
};

// Everything the header built is released (or was never built).
void expect_header_state_released(FormatRun& run) {
    EXPECT_EQ(run.mux().writer.context, nullptr);
    EXPECT_EQ(run.mux().writer.format, nullptr);
    EXPECT_EQ(run.mux().segments.names.name_template, nullptr);
}

TEST(Segmenter, WorkedExampleCallbackByCallback) {
    StartedRun run("live.m3u8", StartedRun::kLater);
    ASSERT_TRUE(run.ready);
    ASSERT_EQ(run.set("hls_list_size", "0"), 0);
    const std::vector<WorkedExampleStep>& steps = worked_example_steps();
    const std::vector<std::string> playlists = worked_example_playlists();
    size_t seen = 0;
    ASSERT_EQ(run.header(), 0);
    EXPECT_EQ(new_lines(run.host, &seen), without_output_stream(steps.front().lines));
    EXPECT_EQ(run.mux().segments.sequence, 0);

    // Host callbacks made while each packet is written, and the playlist written then.
    size_t rewrites = 0;
    for (int64_t pts = 0; pts < kWorkedExampleFrames; ++pts) {
        ASSERT_EQ(run.write(0, pts, worked_example_key(pts)), 0) << "pts " << pts;
        const auto step = std::find_if(steps.begin(), steps.end(), [pts](const auto& s) {
            return s.moment == WorkedExampleStep::kPacket && s.pts == pts;
        });
        if (step == steps.end()) {
            EXPECT_TRUE(new_lines(run.host, &seen).empty()) << "pts " << pts;
            continue;
        }
        EXPECT_EQ(new_lines(run.host, &seen), step->lines) << "pts " << pts;
        // The rewrite lists the finished segments only, not the one just opened.
        EXPECT_EQ(last_playlist(run.host), playlists[rewrites++]) << "pts " << pts;
    }
    EXPECT_EQ(run.mux().segments.sequence, 3);

    ASSERT_EQ(run.trailer(), 0);
    EXPECT_EQ(new_lines(run.host, &seen), without_output_stream(steps.back().lines));
    EXPECT_EQ(run.host.playlists(), playlists);
    EXPECT_TRUE(run.host.opens_match_closes());
    // Every segment is named in the one name buffer of the inner context; every playlist under
    // the outer url.
    for (const HostEvent& e : run.host.events()) {
        if (e.type != HostEvent::kOpen) continue;
        const void* expected = e.kind == IO_KIND_SEGMENT ? run.host.events()[0].name_pointer
                                                         : static_cast<const void*>(run.ctx->url);
        EXPECT_EQ(e.name_pointer, expected) << e.name;
    }

    // Each segment holds exactly its frames, the splitting key frame first, and begins with the
    // MPEG-TS tables (from the second segment on because the muxer is told to resend them).
    const std::vector<std::vector<int64_t>> expected = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
        {14, 15, 16, 17, 18, 19, 20},
        {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34},
        {35, 36, 37, 38, 39}};
    const std::vector<const RecordedStream*> segments = run.host.segments();
    ASSERT_EQ(segments.size(), expected.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const TsContents contents = read_ts(segments[i]->bytes);
        ASSERT_TRUE(contents.opened) << segments[i]->name;
        EXPECT_EQ(video_pts_in_tenths(segments[i]->bytes), expected[i]) << segments[i]->name;
        ASSERT_FALSE(contents.packets.empty());
        EXPECT_TRUE(contents.packets.front().key) << segments[i]->name;
        EXPECT_EQ(leading_pids(segments[i]->bytes, 3), kTablesFirst) << segments[i]->name;
    }
}

// One packet of a split case, written through av_write_frame; dts is pts unless given.
struct Feed {
    int stream;
    int64_t pts;
    bool key;
    int64_t dts = kNoPts;
};

struct SplitCase {
    const char* name;
    bool video;  // stream 0 is H.264 in 1/10, else AAC; with both, AAC is stream 1
    bool audio;
    const char* hls_time;
    std::vector<Feed> feed;
    std::vector<std::string> closes;  // each segment's close: name, duration, first, last, flags
};

constexpr int V = 0;

TEST(Segmenter, SplitRule) {
    const std::vector<SplitCase> cases = {
        {"no video stream: every timed packet may split, key flag or not",
         false,
         true,
         "1",
         {{0, 0, false},
          {0, 22050, false},
          {0, 44100, false},
          {0, 66150, false},
          {0, 88200, false}},
         {"live0.ts 1.000000 0 22050 128", "live1.ts 1.000000 44100 66150 128",
          "live2.ts 0.500000 88200 88200 128"}},
        {"a non-key video frame never splits, however late",
         true,
         false,
         "1",
         {{V, 0, true}, {V, 15, false}, {V, 30, false}, {V, 45, false}},
         {"live0.ts 4.600000 0 45 128"}},
        {"another stream never splits nor measures; its pts still ends a segment",
         true,
         true,
         "1",
         {{V, 0, true},
          {1, 0, false},
          {V, 5, false},
          {1, 44100, false},
          {1, 88200, false},
          {V, 8, false},
          {V, 15, true},
          {1, 132300, false}},
         {"live0.ts 1.500000 0 8 128", "live1.ts 0.100000 15 132300 128"}},
        {"a key frame exactly on the split point splits",
         true,
         false,
         "1",
         {{V, 0, true}, {V, 9, true}, {V, 10, true}, {V, 19, false}, {V, 20, true}},
         {"live0.ts 1.000000 0 9 128", "live1.ts 1.000000 10 19 128",
          "live2.ts 0.100000 20 20 128"}},
        {"split points stay on the grid from the first packet",
         true,
         false,
         "1",
         {{V, 3, true}, {V, 15, true}, {V, 22, true}, {V, 23, true}, {V, 24, false}},
         {"live0.ts 1.200000 3 3 128", "live1.ts 0.800000 15 22 128",
          "live2.ts 0.200000 23 24 128"}},
        {"a key frame before the first pts never splits",
         true,
         false,
         "1",
         {{V, 20, true, 0}, {V, 5, true, 1}, {V, 30, true, 2}},
         {"live0.ts 1.000000 20 5 128", "live1.ts 0.100000 30 30 128"}},
        {"hls_time 0: every key frame splits but the first, whose segment would span no time",
         true,
         false,
         "0",
         {{V, 0, true}, {V, 1, false}, {V, 2, false}, {V, 3, true}, {V, 4, false}, {V, 6, true}},
         {"live0.ts 0.300000 0 2 128", "live1.ts 0.300000 3 4 128", "live2.ts 0.100000 6 6 128"}},
        {"further slices of a key frame (its dts again) never split, whatever their flags",
         true,
         false,
         "1",
         {{V, 0, true, 0},
          {V, 0, true, 0},
          {V, 10, false, 10},
          {V, 20, true, 20},
          {V, 20, true, 20},
          {V, 20, false, 20},
          {V, 30, false, 30},
          {V, 40, true, 40},
          {V, 40, true, 40}},
         {"live0.ts 2.000000 0 10 128", "live1.ts 2.000000 20 30 128",
          "live2.ts 0.100000 40 40 128"}},
        {"a key frame at the pts its segment began never splits: no segment spans no time",
         true,
         false,
         "1",
         {{V, 0, true, 0}, {V, 50, true, 1}, {V, 50, true, 2}, {V, 60, true, 3}},
         {"live0.ts 5.000000 0 0 128", "live1.ts 1.000000 50 50 128",
          "live2.ts 0.100000 60 60 128"}},
        {"repeated timestamps are accepted by both muxers",
         true,
         true,
         "1",
         {{V, 0, true}, {V, 0, false}, {1, 0, false}, {1, 0, false}, {V, 10, true}, {V, 10, false}},
         {"live0.ts 1.000000 0 0 128", "live1.ts 0.100000 10 10 128"}},
        {"hls_time 2.5 sets the grid at 2.5 s steps",
         true,
         false,
         "2.5",
         {{V, 0, true}, {V, 20, true}, {V, 25, true}, {V, 45, true}, {V, 50, true}},
         {"live0.ts 2.500000 0 20 128", "live1.ts 2.500000 25 45 128",
          "live2.ts 0.100000 50 50 128"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        FormatRun run("live.m3u8");
        ASSERT_TRUE(run.ok());
        ASSERT_EQ(run.set("hls_time", c.hls_time), 0);
        if (c.video) run.add_video();
        if (c.audio) run.add_audio();
        ASSERT_EQ(run.header(), 0);
        for (const Feed& f : c.feed) ASSERT_EQ(run.write(f.stream, f.pts, f.key, f.dts), 0);
        ASSERT_EQ(run.trailer(), 0);
        EXPECT_EQ(segment_closes(run.host), c.closes);
        EXPECT_TRUE(run.host.opens_match_closes());

        // No packet is lost on the way: the segments, read back as MPEG-TS, hold them all.
        size_t packets = 0;
        for (const RecordedStream* segment : run.host.segments()) {
            const TsContents contents = read_ts(segment->bytes);
            EXPECT_TRUE(contents.opened) << segment->name;
            packets += contents.packets.size();
        }
        EXPECT_EQ(packets, c.feed.size());
    }
}

// Packets without pts, given to the packet callback as FFmpeg would if it did not invent one.
TEST(Segmenter, PacketsWithoutPtsNeitherSplitNorMeasureNorStartTheClock) {
    StartedRun run;
    ASSERT_TRUE(run.ready);
    ASSERT_EQ(run.write_direct(V, kNoPts, false), 0);
    ASSERT_EQ(run.write_direct(V, kNoPts, true), 0);
    EXPECT_EQ(run.mux().measure.grid.origin_pts, kNoPts);
    // The inner muxer makes up small timestamps for those; the timed ones start later.
    ASSERT_EQ(run.write_direct(V, 10, true), 0);
    EXPECT_EQ(run.mux().measure.grid.origin_pts, 10);
    ASSERT_EQ(run.write_direct(V, 15, false), 0);
    ASSERT_EQ(run.write_direct(V, kNoPts, true), 0);  // a late key frame without pts
    EXPECT_EQ(run.mux().segments.current.duration, 0.5);
    ASSERT_EQ(run.write_direct(V, 22, true), 0);
    ASSERT_EQ(run.write_direct(V, 30, false), 0);
    ASSERT_EQ(run.write_direct(V, kNoPts, false), 0);
    ASSERT_EQ(run.trailer(), 0);
    // The first segment starts at its first timed packet and ends on one without pts; so does
    // the last.
    EXPECT_EQ(segment_closes(run.host),
              (std::vector<std::string>{"live0.ts 1.200000 10 " + kNoPtsText + " 128",
                                        "live1.ts 1.600000 22 " + kNoPtsText + " 128"}));
    EXPECT_TRUE(run.host.opens_match_closes());
    for (const RecordedStream* segment : run.host.segments()) {
        EXPECT_TRUE(read_ts(segment->bytes).opened) << segment->name;
    }
}

// hls_time 1, key frames every 0.5 s, no frames from 0.5 s to 10.0 s: every key frame splits
// until the grid has caught up at 19.5 s.
TEST(Segmenter, GapIsCaughtUpOneKeyFrameAtATime) {
    StartedRun run;
    ASSERT_TRUE(run.ready);
    std::vector<int64_t> keys = {0, 5};
    for (int64_t pts = 100; pts <= 220; pts += 5) keys.push_back(pts);
    std::vector<int64_t> splits;
    for (const int64_t pts : keys) {
        const size_t closes = segment_closes(run.host).size();
        ASSERT_EQ(run.write(V, pts, true), 0);
        if (segment_closes(run.host).size() != closes) splits.push_back(pts);
    }
    ASSERT_EQ(run.trailer(), 0);
    std::vector<int64_t> expected;
    for (int64_t pts = 100; pts <= 190; pts += 5) expected.push_back(pts);
    expected.insert(expected.end(), {200, 210, 220});
    EXPECT_EQ(splits, expected);

    const std::vector<std::string> closes = segment_closes(run.host);
    ASSERT_EQ(closes.size(), expected.size() + 1);
    EXPECT_EQ(closes[0], "live0.ts 10.000000 0 5 128");
    for (size_t i = 1; i < 19; ++i) {
        const std::string pts = std::to_string(95 + 5 * i);  // a segment of one key frame
        EXPECT_EQ(closes[i],
                  "live" + std::to_string(i) + ".ts 0.500000 " + pts + " " + pts + " 128");
    }
    EXPECT_EQ(closes[19], "live19.ts 1.000000 190 195 128");
    EXPECT_EQ(closes[20], "live20.ts 1.000000 200 205 128");
    EXPECT_EQ(closes[21], "live21.ts 1.000000 210 215 128");
}

// Each packet reaches the inner stream at its own position, its timestamps rescaled from the
// outer stream's time base to the MPEG-TS muxer's 1/90000.
TEST(Segmenter, AudioAndVideoAreRescaledIntoEachSegment) {
    StartedRun run("live.m3u8", StartedRun::kLater);
    ASSERT_TRUE(run.ready);
    run.add_audio();
    ASSERT_EQ(run.header(), 0);
    ASSERT_EQ(run.ctx->streams[1]->time_base.den, 44100);
    for (int frame = 0; frame < 15; ++frame) {
        ASSERT_EQ(run.write(V, frame, frame % 10 == 0), 0);
        ASSERT_EQ(run.write(1, frame * 4410, false), 0);
    }
    ASSERT_EQ(run.trailer(), 0);
    const std::vector<const RecordedStream*> segments = run.host.segments();
    ASSERT_EQ(segments.size(), 2u);
    for (size_t i = 0; i < segments.size(); ++i) {
        const TsContents contents = read_ts(segments[i]->bytes);
        ASSERT_TRUE(contents.opened);
        EXPECT_EQ(contents.video_streams, 1);
        EXPECT_EQ(contents.audio_streams, 1);
        std::vector<int64_t> video;
        std::vector<int64_t> video_dts;
        std::vector<int64_t> audio;
        for (const TsPacket& packet : contents.packets) {
            (packet.codec_type == AVMEDIA_TYPE_VIDEO ? video : audio).push_back(packet.pts);
            if (packet.codec_type == AVMEDIA_TYPE_VIDEO) video_dts.push_back(packet.dts);
        }
        const int first = i == 0 ? 0 : 10;
        const int end = i == 0 ? 10 : 15;
        std::vector<int64_t> expected;
        for (int frame = first; frame < end; ++frame) {
            expected.push_back(frame * 9000 + kShiftFromZero);
        }
        EXPECT_EQ(video, expected);
        EXPECT_EQ(video_dts, expected);
        EXPECT_EQ(audio, expected);  // 4410 in 1/44100 is 9000 in 1/90000
    }
}

// The inner context takes the outer metadata: the MPEG-TS service tables carry its names.
TEST(Segmenter, OuterMetadataReachesEverySegment) {
    StartedRun run("live.m3u8", StartedRun::kLater);
    ASSERT_TRUE(run.ready);
    ASSERT_EQ(av_dict_set(&run.ctx->metadata, "service_name", "camera-north-7", 0), 0);
    ASSERT_EQ(av_dict_set(&run.ctx->metadata, "service_provider", "yard-ops", 0), 0);
    ASSERT_EQ(run.header(), 0);
    for (int64_t pts = 0; pts < 25; ++pts) ASSERT_EQ(run.write(V, pts, pts % 10 == 0), 0);
    ASSERT_EQ(run.trailer(), 0);
    ASSERT_EQ(run.host.segments().size(), 3u);
    for (const RecordedStream* segment : run.host.segments()) {
        EXPECT_NE(segment->bytes.find("camera-north-7"), std::string::npos) << segment->name;
        EXPECT_NE(segment->bytes.find("yard-ops"), std::string::npos) << segment->name;
    }
}

struct NumberingCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> options;
    std::vector<std::string> segments;
    std::string last_playlist_entries;  // the names, in order, joined by spaces
    std::string media_sequence;
};

TEST(Segmenter, SegmentNumbering) {
    const std::vector<NumberingCase> cases = {
        {"start_number 5 names the first segment",
         {{"start_number", "5"}},
         {"live5.ts", "live6.ts", "live7.ts", "live8.ts", "live9.ts"},
         "live5.ts live6.ts live7.ts live8.ts live9.ts",
         "5"},
        {"a name takes the low 32 bits of the sequence",
         {{"start_number", "4294967301"}},
         {"live5.ts", "live6.ts", "live7.ts", "live8.ts", "live9.ts"},
         "live5.ts live6.ts live7.ts live8.ts live9.ts",
         "4294967301"},
        {"numbers past INT_MAX are named as the negative int they are",
         {{"start_number", "2147483646"}},
         {"live2147483646.ts", "live2147483647.ts", "live-2147483648.ts", "live-2147483647.ts",
          "live-2147483646.ts"},
         "live2147483646.ts live2147483647.ts live-2147483648.ts live-2147483647.ts "
         "live-2147483646.ts",
         "2147483646"},
        {"hls_wrap 3: names repeat, the sequence keeps counting",
         {{"hls_wrap", "3"}},
         {"live0.ts", "live1.ts", "live2.ts", "live0.ts", "live1.ts"},
         "live0.ts live1.ts live2.ts live0.ts live1.ts",
         "0"},
        {"hls_wrap 3 from start_number 5",
         {{"start_number", "5"}, {"hls_wrap", "3"}},
         {"live2.ts", "live0.ts", "live1.ts", "live2.ts", "live0.ts"},
         "live2.ts live0.ts live1.ts live2.ts live0.ts",
         "5"},
        {"hls_wrap 3 with a window of 2",
         {{"hls_wrap", "3"}, {"hls_list_size", "2"}},
         {"live0.ts", "live1.ts", "live2.ts", "live0.ts", "live1.ts"},
         "live0.ts live1.ts",
         "3"},
    };
    for (const NumberingCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartedRun run("live.m3u8", StartedRun::kLater);
        ASSERT_TRUE(run.ready);
        ASSERT_EQ(run.set("hls_list_size", "0"), 0);
        for (const auto& option : c.options) ASSERT_EQ(run.set(option.first, option.second), 0);
        ASSERT_EQ(run.header(), 0);
        for (int64_t pts = 0; pts <= 40; pts += 10) ASSERT_EQ(run.write(V, pts, true), 0);
        ASSERT_EQ(run.trailer(), 0);
        EXPECT_EQ(segment_names(run.host), c.segments);
        std::string names;
        std::string sequence;
        const std::string text = last_playlist(run.host);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            if (line.rfind("live", 0) == 0) names += (names.empty() ? "" : " ") + line;
            if (line.rfind("#EXT-X-MEDIA-SEQUENCE:", 0) == 0) sequence = line.substr(22);
        }
        EXPECT_EQ(names, c.last_playlist_entries);
        EXPECT_EQ(sequence, c.media_sequence);
        EXPECT_TRUE(run.host.opens_match_closes());
    }
}

struct UrlCase {
    const char* name;
    std::string url;
    std::vector<std::string> segments;  // empty: the header refuses the url
    std::vector<std::string> entries;   // the playlist's name lines
    std::string refusal = "would be longer than 1023 characters";  // when refused
};

// The extension comes off the last path component only, every character of the url reaches the
// names as written, and a name that its playlist entry could not keep whole (1023 characters, the
// number taking up to 11) or the name buffer could not hold (2047) is refused at the header.
TEST(Segmenter, SegmentNamesFollowTheUrl) {
    const std::string longest_stem(1009, 'y');
    const std::string folder(1500, 'f');
    const std::vector<UrlCase> cases = {
        {"a url without a dot", "live", {"live0.ts", "live1.ts"}, {"live0.ts", "live1.ts"}},
        {"a dot in a folder stays",
         "media.d/live",
         {"media.d/live0.ts", "media.d/live1.ts"},
         {"live0.ts", "live1.ts"}},
        {"only the last component's last dot goes",
         "a.b/c.d/x.y.m3u8",
         {"a.b/c.d/x.y0.ts", "a.b/c.d/x.y1.ts"},
         {"x.y0.ts", "x.y1.ts"}},
        {"a directory part stays out of the entries",
         "out/hls/live.m3u8",
         {"out/hls/live0.ts", "out/hls/live1.ts"},
         {"live0.ts", "live1.ts"}},
        {"a dot in a folder ended by '\\'",
         "cam.1\\live",
         {"cam.1\\live0.ts", "cam.1\\live1.ts"},
         {"live0.ts", "live1.ts"}},
        {"a drive letter ends the folder part", "C:live.d", {"C:live0.ts"}, {"live0.ts"}},
        {"a component that is all extension", "out/.m3u8", {"out/0.ts"}, {"0.ts"}},
        {"a folder alone", "out/", {"out/0.ts"}, {"0.ts"}},
        {"two percent signs stay two", "a%%b.m3u8", {"a%%b0.ts"}, {"a%%b0.ts"}},
        {"a number conversion stays text", "live%d.m3u8", {"live%d0.ts"}, {"live%d0.ts"}},
        {"a string conversion stays text", "live%s.m3u8", {"live%s0.ts"}, {"live%s0.ts"}},
        {"a lone percent sign stays", "50%.m3u8", {"50%0.ts", "50%1.ts"}, {"50%0.ts", "50%1.ts"}},
        {"the longest stem an entry keeps whole with any number",
         longest_stem + ".m3u8",
         {longest_stem + "0.ts"},
         {longest_stem + "0.ts"}},
        {"a long folder before a short name",
         folder + "/live.m3u8",
         {folder + "/live0.ts"},
         {"live0.ts"}},
        {"one character more than an entry keeps", longest_stem + "y.m3u8", {}, {}},
        {"1100 characters in a folder with a dot", "cam.d/" + std::string(1100, 'n'), {}, {}},
        {"a name the buffer could not hold",
         std::string(1100, 'f') + "/" + std::string(940, 'n'),
         {},
         {}},
        {"a line break in the name", "li\nve.m3u8", {}, {}, "would hold a line break"},
        {"a carriage return in the name", "out/live\r.m3u8", {}, {}, "would hold a line break"},
        {"a line break in a folder stays", "o\nut/live.m3u8", {"o\nut/live0.ts"}, {"live0.ts"}},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartedRun run(c.url.c_str(), StartedRun::kLater);
        ASSERT_TRUE(run.ready);
        logged_messages().clear();
        if (c.segments.empty()) {
            EXPECT_EQ(run.header(), AVERROR(EINVAL));
            EXPECT_EQ(run.host.events().size(), 0u);
            expect_header_state_released(run);
            const std::vector<LoggedMessage> logged = logged_up_to(AV_LOG_WARNING);
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].level, AV_LOG_ERROR);
            EXPECT_EQ(logged[0].source, "vxhls");
            EXPECT_EQ(logged[0].text, "Segment names from '" + c.url + "' " + c.refusal + "\n");
            continue;
        }
        ASSERT_EQ(run.header(), 0);
        for (size_t i = 0; i < c.segments.size(); ++i) {
            ASSERT_EQ(run.write(V, static_cast<int64_t>(10 * i), true), 0);
        }
        ASSERT_EQ(run.trailer(), 0);
        EXPECT_EQ(segment_names(run.host), c.segments);
        std::vector<std::string> entries;
        const std::string text = last_playlist(run.host);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            if (!line.empty() && line[0] != '#') entries.push_back(line);
        }
        EXPECT_EQ(entries, c.entries);
        // Every playlist is written under the outer url itself.
        for (const RecordedStream& stream : run.host.streams()) {
            if (stream.kind == IO_KIND_PLAYLIST) {
                EXPECT_EQ(stream.name, c.url);
            }
        }
        EXPECT_TRUE(run.host.opens_match_closes());
    }
}

TEST(Segmenter, ReleaseRightAfterTheHeader) {
    StartedRun run;
    ASSERT_TRUE(run.ready);
    ASSERT_EQ(run.trailer_direct(), 0);
    EXPECT_EQ(run.host.event_lines(),
              (std::vector<std::string>{
                  "open 2 live0.ts", "open 3 live.m3u8", "close 3 live.m3u8 0.000000 0 0 0",
                  "close 2 live0.ts 0.000000 " + kNoPtsText + " " + kNoPtsText + " 128"}));
    // The segment received nothing: it is not listed.
    EXPECT_EQ(run.host.playlists(), std::vector<std::string>{expected_playlist(1, 0, {}, true)});
    expect_header_state_released(run);
}

TEST(Segmenter, TwoVideoStreamsAreWarnedAboutOnceAndBothSplit) {
    StartedRun run("live.m3u8", StartedRun::kLater);
    ASSERT_TRUE(run.ready);
    run.add_video();
    logged_messages().clear();
    ASSERT_EQ(run.header(), 0);
    const std::vector<LoggedMessage> logged = logged_up_to(AV_LOG_WARNING);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, AV_LOG_WARNING);
    EXPECT_EQ(logged[0].source, "vxhls");
    EXPECT_EQ(logged[0].text,
              "More than a single video stream present, expect issues decoding it.\n");
    ASSERT_EQ(run.write(0, 0, true), 0);
    ASSERT_EQ(run.write(1, 0, true), 0);
    ASSERT_EQ(run.write(1, 11, true), 0);
    ASSERT_EQ(run.write(0, 15, false), 0);
    ASSERT_EQ(run.write(0, 21, true), 0);
    ASSERT_EQ(run.trailer(), 0);
    EXPECT_EQ(segment_closes(run.host),
              (std::vector<std::string>{"live0.ts 1.100000 0 0 128", "live1.ts 1.000000 11 15 128",
                                        "live2.ts 0.100000 21 21 128"}));
}

// ---- Failures ----

// FFmpeg gives a context without a url an empty one before the header callback runs; the
// callback itself refuses a missing url.
TEST(SegmenterFailure, ContextWithoutUrlIsRefusedBeforeAnythingIsBuilt) {
    FormatRun run(nullptr);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.ctx->url, nullptr);
    run.add_video();
    EXPECT_EQ(run.descriptor()->write_header(run.ctx), AVERROR(EINVAL));
    EXPECT_TRUE(run.host.events().empty());
    expect_header_state_released(run);
    // Not even the header's own fields were set.
    EXPECT_EQ(run.mux().segments.current.fresh, 0);
    EXPECT_EQ(run.mux().measure.grid.origin_pts, 0);
}

// open_io storing nothing, or a CustomIO without its stream, for the first segment.
TEST(SegmenterFailure, HostGivesNoStreamForTheFirstSegment) {
    for (const bool hollow : {false, true}) {
        SCOPED_TRACE(hollow ? "a CustomIO without a stream" : "nothing stored");
        StartedRun run("live.m3u8", StartedRun::kLater);
        ASSERT_TRUE(run.ready);
        HostFaults& faults = run.host.faults(IO_KIND_SEGMENT);
        (hollow ? faults.open_without_stream : faults.open_stores_nothing) = true;
        EXPECT_EQ(run.header(), AVERROR(EIO));
        EXPECT_EQ(run.host.event_lines(), std::vector<std::string>{"open 2 live0.ts"});
        expect_closed_once(run.host, 1);
        expect_header_state_released(run);
        // What reaches the callbacks after a failed header is refused or ignored.
        EXPECT_LT(run.write_direct(V, 0, true), 0);
        EXPECT_EQ(run.descriptor()->write_trailer(run.ctx), 0);
        EXPECT_EQ(run.host.event_lines().size(), 1u);
    }
}

TEST(SegmenterFailure, InnerHeaderFailureClosesTheFirstSegmentOnce) {
    StartedRun run("live.m3u8", StartedRun::kLater);
    ASSERT_TRUE(run.ready);
    run.add_audio({0x2A, 0x10});  // an AudioSpecificConfig that ADTS cannot carry
    const int result = run.header();
    EXPECT_LT(result, 0);
    EXPECT_NE(result, AVERROR(EINVAL));  // the inner header's own error
    EXPECT_EQ(
        run.host.event_lines(),
        (std::vector<std::string>{"open 2 live0.ts", "close 2 live0.ts 0.000000 " + kNoPtsText +
                                                         " " + kNoPtsText + " 128"}));
    EXPECT_TRUE(run.host.opens_match_closes());
    expect_header_state_released(run);

    // FFmpeg tears its muxing state down after a failed header; the callbacks themselves refuse
    // packets and give 0 for the trailer without a host callback.
    EXPECT_LT(run.write_direct(V, 0, true), 0);
    EXPECT_LT(run.write_direct(V, 20, true), 0);
    EXPECT_EQ(run.descriptor()->write_trailer(run.ctx), 0);
    EXPECT_EQ(run.host.event_lines().size(), 2u);
}

// A split whose next segment cannot be opened: the finished segment is closed and listed once;
// packets are refused until the next packet that may split opens a segment again.
TEST(SegmenterFailure, SplitThatCannotOpenItsSegmentRecoversAtALaterKeyFrame) {
    for (const bool hollow : {false, true}) {
        SCOPED_TRACE(hollow ? "a CustomIO without a stream" : "nothing stored");
        StartedRun run;
        ASSERT_TRUE(run.ready);
        for (int64_t pts = 0; pts < 10; ++pts) ASSERT_EQ(run.write(V, pts, pts == 0), 0);
        HostFaults& faults = run.host.faults(IO_KIND_SEGMENT);
        bool& fault = hollow ? faults.open_without_stream : faults.open_stores_nothing;
        fault = true;
        size_t seen = run.host.event_lines().size();
        EXPECT_EQ(run.write(V, 10, true), AVERROR(EIO));
        EXPECT_EQ(
            new_lines(run.host, &seen),
            (std::vector<std::string>{"close 2 live0.ts 1.000000 0 9 128", "open 2 live1.ts"}));
        EXPECT_EQ(run.mux().writer.context->pb, nullptr);

        // Nothing goes into the inner context, and a flush has no segment to go to.
        EXPECT_LT(run.write(V, 11, false), 0);
        EXPECT_EQ(run.flush(), 1);
        // A key frame that may split tries again; the host still fails.
        EXPECT_EQ(run.write(V, 12, true), AVERROR(EIO));
        EXPECT_EQ(new_lines(run.host, &seen), std::vector<std::string>{"open 2 live1.ts"});
        EXPECT_LT(run.write(V, 13, false), 0);
        EXPECT_TRUE(new_lines(run.host, &seen).empty());

        // The host recovers: the segment opens and the playlist lists the failed split's
        // segment once.
        fault = false;
        ASSERT_EQ(run.write(V, 15, true), 0);
        EXPECT_EQ(new_lines(run.host, &seen),
                  (std::vector<std::string>{"open 2 live1.ts", "open 3 live.m3u8",
                                            "close 3 live.m3u8 0.000000 0 0 0"}));
        EXPECT_EQ(last_playlist(run.host),
                  expected_playlist(1, 0, {{"1.000000", "live0.ts"}}, false));
        // The grid is unmoved by the failed attempts: the split point of 2 s comes next.
        for (int64_t pts = 16; pts < 20; ++pts) ASSERT_EQ(run.write(V, pts, false), 0);
        ASSERT_EQ(run.write(V, 20, true), 0);
        EXPECT_EQ(
            new_lines(run.host, &seen),
            (std::vector<std::string>{"close 2 live1.ts 0.500000 15 19 128", "open 2 live2.ts",
                                      "open 3 live.m3u8", "close 3 live.m3u8 0.000000 0 0 0"}));
        ASSERT_EQ(run.write(V, 21, false), 0);
        ASSERT_EQ(run.trailer(), 0);
        EXPECT_EQ(last_playlist(run.host), expected_playlist(1, 0,
                                                             {{"1.000000", "live0.ts"},
                                                              {"0.500000", "live1.ts"},
                                                              {"0.200000", "live2.ts"}},
                                                             true));
        expect_closed_once(run.host, 2);
        // The recovered segment holds its packets from the reopening key frame on.
        const std::vector<const RecordedStream*> segments = segments_with_bytes(run.host);
        ASSERT_EQ(segments.size(), 3u);
        EXPECT_EQ(video_pts_in_tenths(segments[0]->bytes),
                  (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(video_pts_in_tenths(segments[1]->bytes),
                  (std::vector<int64_t>{15, 16, 17, 18, 19}));
        EXPECT_EQ(leading_pids(segments[1]->bytes, 3), kTablesFirst);
        EXPECT_EQ(video_pts_in_tenths(segments[2]->bytes), (std::vector<int64_t>{20, 21}));
    }
}

TEST(SegmenterFailure, TrailerWithoutAnOpenSegmentStillWritesTheFinalPlaylist) {
    StartedRun run;
    ASSERT_TRUE(run.ready);
    ASSERT_EQ(run.write(V, 0, true), 0);
    ASSERT_EQ(run.write(V, 7, false), 0);
    run.host.faults(IO_KIND_SEGMENT).open_stores_nothing = true;
    EXPECT_EQ(run.write(V, 12, true), AVERROR(EIO));
    size_t seen = run.host.event_lines().size();
    ASSERT_EQ(run.trailer_direct(), 0);
    EXPECT_EQ(new_lines(run.host, &seen),
              (std::vector<std::string>{"open 3 live.m3u8", "close 3 live.m3u8 0.000000 0 0 0"}));
    EXPECT_EQ(last_playlist(run.host), expected_playlist(1, 0, {{"1.200000", "live0.ts"}}, true));
    expect_header_state_released(run);
    expect_closed_once(run.host, 1);
    ASSERT_EQ(run.host.segments().size(), 1u);
    EXPECT_EQ(video_pts_in_tenths(run.host.segments()[0]->bytes), (std::vector<int64_t>{0, 7}));
}

// open_io storing nothing, or a hollow CustomIO, for the playlist after a split: no playlist
// close is made, the splitting packet still goes into the new segment, and the next split
// rewrites the playlist with every entry.
TEST(SegmenterFailure, HostGivesNoStreamForThePlaylist) {
    for (const bool hollow : {false, true}) {
        SCOPED_TRACE(hollow ? "a CustomIO without a stream" : "nothing stored");
        StartedRun run;
        ASSERT_TRUE(run.ready);
        ASSERT_EQ(run.write(V, 0, true), 0);
        HostFaults& faults = run.host.faults(IO_KIND_PLAYLIST);
        bool& fault = hollow ? faults.open_without_stream : faults.open_stores_nothing;
        fault = true;
        size_t seen = 0;
        new_lines(run.host, &seen);
        EXPECT_EQ(run.write(V, 10, true), 0);
        EXPECT_EQ(new_lines(run.host, &seen),
                  (std::vector<std::string>{"close 2 live0.ts 1.000000 0 0 128", "open 2 live1.ts",
                                            "open 3 live.m3u8"}));
        for (const std::string& text : run.host.playlists()) EXPECT_TRUE(text.empty());
        fault = false;
        ASSERT_EQ(run.write(V, 15, false), 0);
        ASSERT_EQ(run.write(V, 20, true), 0);
        ASSERT_EQ(run.trailer(), 0);
        EXPECT_EQ(
            segment_closes(run.host),
            (std::vector<std::string>{"live0.ts 1.000000 0 0 128", "live1.ts 1.000000 10 15 128",
                                      "live2.ts 0.100000 20 20 128"}));
        EXPECT_EQ(run.host.opens(IO_KIND_PLAYLIST), 3);
        expect_closed_once(run.host, 0, 1);
        EXPECT_EQ(last_playlist(run.host), expected_playlist(1, 0,
                                                             {{"1.000000", "live0.ts"},
                                                              {"1.000000", "live1.ts"},
                                                              {"0.100000", "live2.ts"}},
                                                             true));
    }
}

// The final playlist cannot be written: the last segment is still closed, and all is released.
TEST(SegmenterFailure, HostGivesNoStreamForTheFinalPlaylist) {
    for (const bool hollow : {false, true}) {
        SCOPED_TRACE(hollow ? "a CustomIO without a stream" : "nothing stored");
        StartedRun run;
        ASSERT_TRUE(run.ready);
        ASSERT_EQ(run.write(V, 0, true), 0);
        ASSERT_EQ(run.write(V, 4, false), 0);
        HostFaults& faults = run.host.faults(IO_KIND_PLAYLIST);
        (hollow ? faults.open_without_stream : faults.open_stores_nothing) = true;
        size_t seen = 0;
        new_lines(run.host, &seen);
        ASSERT_EQ(run.trailer_direct(), 0);
        EXPECT_EQ(
            new_lines(run.host, &seen),
            (std::vector<std::string>{"open 3 live.m3u8", "close 2 live0.ts 0.500000 0 4 128"}));
        expect_closed_once(run.host, 0, 1);
        expect_header_state_released(run);
        ASSERT_EQ(run.host.segments().size(), 1u);
        EXPECT_EQ(video_pts_in_tenths(run.host.segments()[0]->bytes), (std::vector<int64_t>{0, 4}));
    }
}

// A context freed after a good header but without a trailer (FFmpeg does so when its own header
// steps fail after the format's): the open segment gets its one close and the state goes.
TEST(SegmenterFailure, ContextFreedWithoutTrailerClosesTheOpenSegment) {
    StartedRun run;
    ASSERT_TRUE(run.ready);
    avformat_free_context(run.ctx);
    run.ctx = nullptr;
    EXPECT_EQ(
        run.host.event_lines(),
        (std::vector<std::string>{"open 2 live0.ts", "close 2 live0.ts 0.000000 " + kNoPtsText +
                                                         " " + kNoPtsText + " 128"}));
    EXPECT_TRUE(run.host.opens_match_closes());
}

// A null packet is a flush request: the MPEG-TS muxer writes what it holds into the current
// segment, and the answer is 1, as FFmpeg's flush contract expects.
TEST(SegmenterFailure, NullPacketFlushesIntoTheCurrentSegment) {
    StartedRun run;
    ASSERT_TRUE(run.ready);
    EXPECT_EQ(run.flush(), 1);
    ASSERT_EQ(run.write(V, 0, true), 0);
    EXPECT_EQ(run.flush(), 1);
    EXPECT_EQ(run.descriptor()->write_packet(run.ctx, nullptr), 1);
    EXPECT_EQ(run.host.event_lines(), std::vector<std::string>{"open 2 live0.ts"});
    ASSERT_EQ(run.trailer(), 0);
    ASSERT_EQ(run.host.segments().size(), 1u);
    EXPECT_EQ(video_pts_in_tenths(run.host.segments()[0]->bytes), std::vector<int64_t>{0});
}

}  // namespace
