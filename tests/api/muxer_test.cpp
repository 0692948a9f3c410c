// The muxer end to end through the exports: the host's callbacks in order, refusals and their
// messages, creation failures, and the audio timeline, read back from the segments with
// libavformat.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ffmpeg_log.h"
#include "file_descriptors.h"
#include "muxer_settings.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "temp_files.h"
#include "ts_reader.h"
#include "vxhls.h"
#include "worked_example.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using vxhls_test::capture_ffmpeg_log;
using vxhls_test::capture_stderr;
using vxhls_test::close_fd;
using vxhls_test::duplicate_fd;
using vxhls_test::HostEvent;
using vxhls_test::kShiftFromZero;
using vxhls_test::kWorkedExampleFrames;
using vxhls_test::logged;
using vxhls_test::logged_messages;
using vxhls_test::logged_up_to;
using vxhls_test::move_fd;
using vxhls_test::muxer_settings;
using vxhls_test::read_ts;
using vxhls_test::RecordedStream;
using vxhls_test::RecordingHost;
using vxhls_test::restore_ffmpeg_log;
using vxhls_test::temp_file_path;
using vxhls_test::TsContents;
using vxhls_test::TsPacket;
using vxhls_test::worked_example_callbacks;
using vxhls_test::worked_example_key;
using vxhls_test::worked_example_playlists;
using vxhls_test::worked_example_steps;

namespace {

constexpr int64_t kNoPts = INT64_MIN;

// FFmpeg's log lines during a test, of every level, kept off standard error so that only host
// messages go there.
class MuxerTest : public ::testing::Test {
protected:
    void SetUp() override {
        logged_messages().clear();
        capture_ffmpeg_log(INT_MAX);
    }
    void TearDown() override { restore_ffmpeg_log(); }
};

HlsMuxerSettings settings_for(CustomIoFactory* factory, bool audio,
                              int32_t codec = VXHLS_VIDEO_H264) {
    return muxer_settings(factory, codec, 10, audio);
}

// Payloads carry a marker, so a test can tell which packets reached the segments.
std::string video_marker(int64_t pts) {
    return "<v" + std::to_string(pts) + ">";
}
std::string audio_marker(int tag) {
    return "<a" + std::to_string(tag) + ">";
}

void write_video(HlsMuxer* muxer, int64_t pts, bool key, int32_t duration = 1,
                 int64_t dts = kNoPts) {
    const std::string payload =
        std::string("\0\0\0\1", 4) + (key ? '\x65' : '\x41') + video_marker(pts);
    DataPacket packet{};
    packet.stream_type = VXHLS_STREAM_VIDEO;
    packet.flags = key ? VXHLS_PACKET_FLAG_KEY : 0;
    packet.duration = duration;
    packet.pts = pts;
    packet.dts = dts == kNoPts ? pts : dts;
    packet.data = reinterpret_cast<const uint8_t*>(payload.data());
    packet.size = static_cast<int32_t>(payload.size());
    HlsMuxerWriteDataPacket(muxer, &packet);
}

// The host's timing fields of an audio packet are filled with nonsense: the library reads none.
void write_audio(HlsMuxer* muxer, int tag) {
    const std::string payload = audio_marker(tag) + "\x21\x10\x05";
    DataPacket packet{};
    packet.stream_type = VXHLS_STREAM_AUDIO;
    packet.flags = VXHLS_PACKET_FLAG_KEY;
    packet.duration = -7;
    packet.pts = 123456789;
    packet.dts = -987654321;
    packet.data = reinterpret_cast<const uint8_t*>(payload.data());
    packet.size = static_cast<int32_t>(payload.size());
    HlsMuxerWriteDataPacket(muxer, &packet);
}

// Every packet of every segment, in segment order, as libavformat's MPEG-TS demuxer reads it.
std::vector<TsPacket> segment_packets(const RecordingHost& host) {
    std::vector<TsPacket> all;
    for (const RecordedStream* segment : host.segments()) {
        if (segment->bytes.empty()) continue;
        TsContents ts = read_ts(segment->bytes);
        EXPECT_TRUE(ts.opened) << segment->name;
        for (TsPacket& packet : ts.packets) all.push_back(std::move(packet));
    }
    return all;
}

const TsPacket* find_marker(const std::vector<TsPacket>& packets, const std::string& marker) {
    for (const TsPacket& packet : packets) {
        if (packet.data.find(marker) != std::string::npos) return &packet;
    }
    return nullptr;
}

std::vector<int64_t> audio_pts(const std::vector<TsPacket>& packets) {
    std::vector<int64_t> pts;
    for (const TsPacket& packet : packets) {
        if (packet.codec_type == AVMEDIA_TYPE_AUDIO) pts.push_back(packet.pts);
    }
    return pts;
}

const char* const kOpenOutput = "open 0 live.m3u8";
const char* const kCloseOutput = "close 0 live.m3u8 0.000000 0 0 0";
const char* const kOpenPlaylist = "open 3 live.m3u8";
const char* const kClosePlaylist = "close 3 live.m3u8 0.000000 0 0 0";

// The worked example through the exports: its callbacks with the muxer's own stream around them.
TEST_F(MuxerTest, WorkedExampleGivesTheDocumentedCallbacksInOrder) {
    RecordingHost host("live.m3u8");
    const HlsMuxerSettings settings = settings_for(host.factory(), false);
    HlsMuxer* muxer = nullptr;
    const std::string messages = capture_stderr([&] {
        HlsMuxerCreate(&muxer, &settings);
        ASSERT_NE(muxer, nullptr);
        EXPECT_EQ(host.event_lines(), worked_example_steps().front().lines);
        for (int pts = 0; pts < kWorkedExampleFrames; ++pts) {
            write_video(muxer, pts, worked_example_key(pts));
        }
        HlsMuxerRelease(&muxer);
    });
    EXPECT_EQ(messages, "");
    EXPECT_EQ(muxer, nullptr);
    EXPECT_EQ(host.event_lines(), worked_example_callbacks());
    EXPECT_TRUE(host.opens_match_closes());

    // The kind-0 stream is opened under the factory's own url pointer and never written.
    ASSERT_FALSE(host.events().empty());
    EXPECT_EQ(host.events()[0].name_pointer, static_cast<const void*>(host.factory()->url));
    EXPECT_TRUE(host.streams()[0].bytes.empty());

    EXPECT_EQ(host.playlists(), worked_example_playlists());

    // Every frame is in the segment its split put it in, each segment opening on its key frame.
    const std::vector<int64_t> starts = {0, 14, 21, 35, 40};
    const std::vector<const RecordedStream*> segments = host.segments();
    ASSERT_EQ(segments.size(), 4u);
    for (size_t i = 0; i < segments.size(); ++i) {
        const TsContents ts = read_ts(segments[i]->bytes);
        ASSERT_TRUE(ts.opened) << segments[i]->name;
        ASSERT_EQ(ts.packets.size(), static_cast<size_t>(starts[i + 1] - starts[i]));
        EXPECT_TRUE(ts.packets[0].key) << segments[i]->name;
        for (size_t k = 0; k < ts.packets.size(); ++k) {
            const int64_t pts = starts[i] + static_cast<int64_t>(k);
            EXPECT_EQ(ts.packets[k].pts, pts * 9000 + kShiftFromZero);
            EXPECT_NE(ts.packets[k].data.find(video_marker(pts)), std::string::npos);
        }
    }
}

// Of a video packet's flags only the key flag is passed on; every other bit is ignored, FFmpeg's
// internal ones included (0x2000 marks an "uncoded frame", whose payload FFmpeg would take for a
// frame pointer). Segments split on the key frames alone and every frame arrives as written.
TEST_F(MuxerTest, FlagBitsOtherThanTheKeyFlagAreIgnored) {
    struct Case {
        const char* what;
        int32_t extra;
    };
    const Case cases[] = {
        {"corrupt", 0x2},        {"discard", 0x4},          {"trusted", 0x8},
        {"disposable", 0x10},    {"uncoded frame", 0x2000}, {"the top bit", INT32_MIN},
        {"every other bit", ~1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host("live.m3u8");
        const HlsMuxerSettings settings = settings_for(host.factory(), false);
        HlsMuxer* muxer = nullptr;
        std::vector<std::string> payloads;
        const std::string messages = capture_stderr([&] {
            HlsMuxerCreate(&muxer, &settings);
            for (int pts = 0; pts < 25; ++pts) {
                const bool key = pts % 5 == 0;
                // Eight bytes: the size of the frame pointer an uncoded frame would carry.
                char marker[4];
                std::snprintf(marker, sizeof marker, "%03d", pts);
                payloads.push_back(std::string("\0\0\0\1", 4) + (key ? '\x65' : '\x41') + marker);
                DataPacket packet{};
                packet.stream_type = VXHLS_STREAM_VIDEO;
                packet.flags = (key ? VXHLS_PACKET_FLAG_KEY : 0) | c.extra;
                packet.duration = 1;
                packet.pts = pts;
                packet.dts = pts;
                packet.data = reinterpret_cast<const uint8_t*>(payloads.back().data());
                packet.size = static_cast<int32_t>(payloads.back().size());
                HlsMuxerWriteDataPacket(muxer, &packet);
            }
            HlsMuxerRelease(&muxer);
        });
        EXPECT_EQ(messages, "");
        std::vector<std::string> closes;
        for (const std::string& line : host.event_lines()) {
            if (line.compare(0, 7, "close 2") == 0) closes.push_back(line);
        }
        EXPECT_EQ(closes, (std::vector<std::string>{"close 2 live0.ts 1.000000 0 9 128",
                                                    "close 2 live1.ts 1.000000 10 19 128",
                                                    "close 2 live2.ts 0.500000 20 24 128"}));
        // The MPEG-TS muxer puts an access unit delimiter in front of each H.264 frame.
        const std::vector<TsPacket> read_back = segment_packets(host);
        ASSERT_EQ(read_back.size(), payloads.size());
        for (size_t i = 0; i < payloads.size(); ++i) {
            const std::string& data = read_back[i].data;
            ASSERT_GE(data.size(), payloads[i].size());
            EXPECT_EQ(data.substr(data.size() - payloads[i].size()), payloads[i]) << i;
        }
    }
}

// The settings, the factory's url text, each DataPacket and its payload are read only during the
// call: the host may overwrite them at once (the MPEG-TS muxer holds audio back between calls).
TEST_F(MuxerTest, HostRecordsAndPayloadsAreNotKeptAfterTheCalls) {
    RecordingHost host("unused.m3u8");
    char url[] = "live.m3u8";
    CustomIoFactory* factory = nullptr;
    CustomIoFactoryCreate(&factory, &RecordingHost::open_io, &RecordingHost::close_io, url);
    HlsMuxerSettings settings = settings_for(factory, true);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    std::memset(&settings, 0xFF, sizeof settings);
    std::memcpy(url, "gone.m3u8", sizeof url);

    std::string buffer(64, '\0');
    DataPacket packet{};
    const auto send = [&](int32_t type, const std::string& payload, int64_t pts, bool key) {
        buffer.assign(payload);
        packet = DataPacket{};
        packet.stream_type = type;
        packet.flags = key ? VXHLS_PACKET_FLAG_KEY : 0;
        packet.pts = pts;
        packet.dts = pts;
        packet.data = reinterpret_cast<const uint8_t*>(buffer.data());
        packet.size = static_cast<int32_t>(buffer.size());
        HlsMuxerWriteDataPacket(muxer, &packet);
        std::memset(&buffer[0], 'X', buffer.size());
        std::memset(&packet, 0xFF, sizeof packet);
    };
    const std::string messages = capture_stderr([&] {
        for (int pts = 0; pts < 25; ++pts) {
            send(VXHLS_STREAM_VIDEO,
                 std::string("\0\0\0\1", 4) + (pts % 5 == 0 ? '\x65' : '\x41') + video_marker(pts),
                 pts, pts % 5 == 0);
            send(VXHLS_STREAM_AUDIO, audio_marker(pts) + "\x21\x10\x05", 0, false);
        }
        HlsMuxerRelease(&muxer);
    });
    EXPECT_EQ(messages, "");
    const std::vector<TsPacket> packets = segment_packets(host);
    for (int pts = 0; pts < 25; ++pts) {
        EXPECT_NE(find_marker(packets, video_marker(pts)), nullptr) << pts;
        EXPECT_NE(find_marker(packets, audio_marker(pts)), nullptr) << pts;
    }
    ASSERT_EQ(host.segments().size(), 3u);
    EXPECT_EQ(host.segments()[2]->name, "live2.ts");
    const std::vector<std::string> lines = host.event_lines();
    EXPECT_EQ(lines.front(), "open 0 live.m3u8");  // the url text itself, read at creation
    // The last packet of the last segment is the 25th audio frame: its pts is in samples.
    EXPECT_EQ(lines[lines.size() - 2], "close 2 live2.ts 0.500000 20 24576 128");
    for (const HostEvent& event : host.events()) {
        if (event.type == HostEvent::kOpen && event.kind == IO_KIND_PLAYLIST) {
            EXPECT_EQ(event.name, "live.m3u8");
        }
    }
    EXPECT_TRUE(host.opens_match_closes());
    CustomIoFactoryRelease(&factory);
}

TEST_F(MuxerTest, ReleaseRightAfterCreationClosesTheEmptySegment) {
    RecordingHost host("live.m3u8");
    const HlsMuxerSettings settings = settings_for(host.factory(), true);
    HlsMuxer* muxer = nullptr;
    const std::string messages = capture_stderr([&] {
        HlsMuxerCreate(&muxer, &settings);
        ASSERT_NE(muxer, nullptr);
        HlsMuxerRelease(&muxer);
        HlsMuxerRelease(&muxer);  // the slot holds null now: nothing happens
    });
    EXPECT_EQ(messages, "");
    EXPECT_EQ(host.event_lines(), (std::vector<std::string>{
                                      kOpenOutput, "open 2 live0.ts", kOpenPlaylist, kClosePlaylist,
                                      "close 2 live0.ts 0.000000 " + std::to_string(kNoPts) + " " +
                                          std::to_string(kNoPts) + " 128",
                                      kCloseOutput}));
    // The segment received nothing: it is not listed.
    ASSERT_EQ(host.playlists().size(), 1u);
    EXPECT_EQ(host.playlists()[0],
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXT-X-ENDLIST\n");
    EXPECT_TRUE(host.opens_match_closes());
}

// A header that fails keeps the muxer: it refuses every packet before FFmpeg, and its release
// writes no trailer and only closes the kind-0 stream.
TEST_F(MuxerTest, FailedHeaderRefusesPacketsAndReleasesOnlyTheOutput) {
    struct Case {
        std::string what;
        std::string url;
        bool segment_open_stores_nothing;
        std::vector<std::string> lines;
        int32_t codec = VXHLS_VIDEO_H264;
        int32_t num = 1, den = 10, width = 64, height = 48;
        int32_t sample_rate = 48000;
    };
    // A segment name longer than a playlist entry keeps (1023 characters) is refused before any
    // segment is opened, wherever the url's folder is.
    const std::string long_name = std::string(1010, 'n') + ".m3u8";
    const std::string long_name_in_folder = "cam.d/" + std::string(1100, 'n') + "%.m3u8";
    std::vector<Case> cases = {
        {"segment names longer than a playlist entry keeps",
         long_name,
         false,
         {"open 0 " + long_name, "close 0 " + long_name + " 0.000000 0 0 0"}},
        {"segment names longer than a playlist entry keeps, in a folder",
         long_name_in_folder,
         false,
         {"open 0 " + long_name_in_folder, "close 0 " + long_name_in_folder + " 0.000000 0 0 0"}},
        {"host stores no segment stream",
         "live.m3u8",
         true,
         {kOpenOutput, "open 2 live0.ts", kCloseOutput}},
    };
    // Time bases whose numerator or denominator is not positive, and picture sizes that are not
    // positive, fail the header for every codec, known or not, before any segment is opened.
    const int32_t codecs[] = {VXHLS_VIDEO_H264,  VXHLS_VIDEO_HEVC,  VXHLS_VIDEO_MPEG4,
                              VXHLS_VIDEO_MJPEG, VXHLS_VIDEO_MXPEG, 0};
    struct Shape {
        int32_t num, den, width, height;
    };
    const Shape shapes[] = {{1, 0, 64, 48},   {0, 0, 64, 48},   {0, 25, 64, 48},
                            {-1, 25, 64, 48}, {1, -25, 64, 48}, {INT32_MIN, 1, 64, 48},
                            {1, 25, 0, 48},   {1, 25, 64, 0},   {1, 25, -64, 48},
                            {1, 25, 64, -48}};
    for (int32_t codec : codecs) {
        for (const Shape& shape : shapes) {
            char what[96];
            std::snprintf(what, sizeof what, "codec %d, time base %d/%d, %dx%d", codec, shape.num,
                          shape.den, shape.width, shape.height);
            cases.push_back({what,
                             "live.m3u8",
                             false,
                             {kOpenOutput, kCloseOutput},
                             codec,
                             shape.num,
                             shape.den,
                             shape.width,
                             shape.height});
        }
    }
    // So does an audio sample rate that is not positive.
    for (int32_t codec : codecs) {
        for (int32_t rate : {0, -1, INT32_MIN}) {
            Case c{"codec " + std::to_string(codec) + ", sample rate " + std::to_string(rate),
                   "live.m3u8",
                   false,
                   {kOpenOutput, kCloseOutput},
                   codec};
            c.sample_rate = rate;
            cases.push_back(c);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host(c.url);
        host.faults(IO_KIND_SEGMENT).open_stores_nothing = c.segment_open_stores_nothing;
        HlsMuxerSettings settings = settings_for(host.factory(), true, c.codec);
        settings.time_base_num = c.num;
        settings.time_base_den = c.den;
        settings.width = c.width;
        settings.height = c.height;
        settings.audio_sample_rate = c.sample_rate;
        HlsMuxer* muxer = nullptr;
        EXPECT_EQ(capture_stderr([&] { HlsMuxerCreate(&muxer, &settings); }), "err write header");
        ASSERT_NE(muxer, nullptr);
        const size_t events = host.events().size();
        EXPECT_EQ(capture_stderr([&] { write_video(muxer, 0, true); }), "err write video frame");
        EXPECT_EQ(capture_stderr([&] { write_audio(muxer, 0); }), "err write sound frame");
        EXPECT_EQ(capture_stderr([&] { write_video(muxer, 20, true); }), "err write video frame");
        EXPECT_EQ(host.events().size(), events);
        EXPECT_EQ(capture_stderr([&] { HlsMuxerRelease(&muxer); }), "");
        EXPECT_EQ(muxer, nullptr);
        EXPECT_EQ(host.event_lines(), c.lines);
        EXPECT_TRUE(host.opens_match_closes());
    }
}

TEST_F(MuxerTest, InvalidStreamTypeWritesNothingAndTheMuxerGoesOn) {
    RecordingHost host("live.m3u8");
    const HlsMuxerSettings settings = settings_for(host.factory(), true);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    write_video(muxer, 0, true);
    const std::string payload = std::string("\0\0\0\1\x65", 5) + "<bad>";
    for (int32_t type : {2, -1}) {
        SCOPED_TRACE(type);
        DataPacket packet{};
        packet.stream_type = type;
        packet.flags = VXHLS_PACKET_FLAG_KEY;
        packet.pts = 30;
        packet.dts = 30;
        packet.data = reinterpret_cast<const uint8_t*>(payload.data());
        packet.size = static_cast<int32_t>(payload.size());
        EXPECT_EQ(capture_stderr([&] { HlsMuxerWriteDataPacket(muxer, &packet); }),
                  "invalid stream_type");
    }
    EXPECT_EQ(capture_stderr([&] { HlsMuxerWriteDataPacket(muxer, nullptr); }),
              "invalid stream_type");
    // Still usable: the next key frame after 1 s splits, audio follows the video.
    const std::string messages = capture_stderr([&] {
        write_audio(muxer, 1);
        write_video(muxer, 10, true);
        write_audio(muxer, 2);
        HlsMuxerRelease(&muxer);
    });
    EXPECT_EQ(messages, "");
    EXPECT_EQ(host.opens(IO_KIND_SEGMENT), 2);
    EXPECT_TRUE(host.opens_match_closes());
    const std::vector<TsPacket> packets = segment_packets(host);
    EXPECT_EQ(find_marker(packets, "<bad>"), nullptr);
    EXPECT_NE(find_marker(packets, video_marker(0)), nullptr);
    EXPECT_NE(find_marker(packets, video_marker(10)), nullptr);
    EXPECT_NE(find_marker(packets, audio_marker(1)), nullptr);
    EXPECT_NE(find_marker(packets, audio_marker(2)), nullptr);
}

// Each fixed text has left the C runtime's buffer when the call returns, even when stderr is
// fully buffered (as Windows' runtime may hold it back until exit); FFmpeg's own log lines still
// go to the level and callback the host set, which the library never changes.
TEST_F(MuxerTest, HostMessagesAreFlushedAndFFmpegsLogStaysTheHosts) {
    av_log_set_level(AV_LOG_WARNING);
    RecordingHost host("live.m3u8");
    const HlsMuxerSettings settings = settings_for(host.factory(), false);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);

    const std::filesystem::path path = temp_file_path("vxhls-flush-");
    std::FILE* file = std::fopen(path.string().c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    std::fflush(stderr);
    const int saved = duplicate_fd(2);
    ASSERT_GE(move_fd(fileno(file), 2), 0);
    ASSERT_EQ(std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16), 0);
    write_video(muxer, 5, true, -1);  // FFmpeg logs the duration and writes the frame
    DataPacket bad{};
    bad.stream_type = VXHLS_STREAM_VIDEO;
    bad.size = -1;
    HlsMuxerWriteDataPacket(muxer, &bad);
    bad.stream_type = 7;
    HlsMuxerWriteDataPacket(muxer, &bad);
    // What reached the file, read past the C runtime's buffer.
    std::ifstream reader(path, std::ios::binary);
    const std::string reached((std::istreambuf_iterator<char>(reader)),
                              std::istreambuf_iterator<char>());
    reader.close();
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    move_fd(saved, 2);
    close_fd(saved);
    std::fclose(file);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    HlsMuxerRelease(&muxer);

    EXPECT_EQ(reached, "err write video frameinvalid stream_type");
    EXPECT_EQ(av_log_get_level(), AV_LOG_WARNING);
    EXPECT_TRUE(logged("Packet with invalid duration -1"));
    av_log_set_level(AV_LOG_INFO);
}

// FFmpeg warns about a negative duration and writes the packet; a duration widened without its
// sign (4294967295) would pass unnoticed.
TEST_F(MuxerTest, VideoDurationMinusOneReachesFFmpegAsMinusOne) {
    RecordingHost host("live.m3u8");
    const HlsMuxerSettings settings = settings_for(host.factory(), false);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    write_video(muxer, 0, true, 1);
    EXPECT_FALSE(logged("invalid duration"));
    const std::string messages = capture_stderr([&] { write_video(muxer, 1, false, -1); });
    EXPECT_EQ(messages, "");
    EXPECT_TRUE(logged("Packet with invalid duration -1 in stream 0"));
    HlsMuxerRelease(&muxer);
    EXPECT_NE(find_marker(segment_packets(host), video_marker(1)), nullptr);
}

// Each channel count reaches the segments as the configuration that describes it: every ADTS
// header in the segment carries it (7.1 as 7), and libavformat reads the host's count back.
TEST_F(MuxerTest, SegmentsCarryTheVideoStreamAndTheAacStreamWhenAsked) {
    for (int32_t channels : {0, 1, 2, 3, 4, 5, 6, 8}) {
        const bool audio = channels != 0;
        SCOPED_TRACE(channels);
        RecordingHost host("live.m3u8");
        HlsMuxerSettings settings = settings_for(host.factory(), audio);
        settings.audio_channels = channels;
        HlsMuxer* muxer = nullptr;
        HlsMuxerCreate(&muxer, &settings);
        ASSERT_NE(muxer, nullptr);
        for (int pts = 0; pts < 5; ++pts) {
            write_video(muxer, pts, pts == 0);
            if (audio) write_audio(muxer, pts);
        }
        HlsMuxerRelease(&muxer);
        ASSERT_EQ(host.segments().size(), 1u);
        const TsContents ts = read_ts(host.segments()[0]->bytes);
        ASSERT_TRUE(ts.opened);
        EXPECT_EQ(ts.video_streams, 1);
        EXPECT_EQ(ts.audio_streams, audio ? 1 : 0);
        if (!audio) continue;
        // With these placeholder payloads FFmpeg's decoder takes mono for implicit parametric
        // stereo; the ADTS headers below still show mono.
        if (channels != 1) {
            EXPECT_EQ(ts.audio_channels, channels);
        }
        int adts_headers = 0;
        for (const TsPacket& packet : ts.packets) {
            if (packet.codec_type != AVMEDIA_TYPE_AUDIO) continue;
            const auto* header = reinterpret_cast<const uint8_t*>(packet.data.data());
            ASSERT_GE(packet.data.size(), 7u);
            ASSERT_EQ(header[0], 0xFF);
            ASSERT_EQ(header[1] & 0xF0, 0xF0);
            const int configuration = ((header[2] & 1) << 2) | (header[3] >> 6);
            EXPECT_EQ(configuration, channels == 8 ? 7 : channels);
            ++adts_headers;
        }
        EXPECT_EQ(adts_headers, 5);
    }
}

// The files the host is asked to open are the ones the playlist lists: written to disk under the
// names open_io gave, the presentation opens with FFmpeg's HLS demuxer from the playlist and gives
// every frame back. Dots in folders and percent signs stay as the url has them.
TEST_F(MuxerTest, SegmentNamesAreTheFilesThePlaylistLists) {
    struct Case {
        const char* url;
        std::vector<std::string> segments;
    };
    const Case cases[] = {
        {"cam.1/live", {"cam.1/live0.ts", "cam.1/live1.ts", "cam.1/live2.ts"}},
        {"a.b/c.d/x.y.m3u8", {"a.b/c.d/x.y0.ts", "a.b/c.d/x.y1.ts", "a.b/c.d/x.y2.ts"}},
        {"50%.m3u8", {"50%0.ts", "50%1.ts", "50%2.ts"}},
        {"a%%b%d.m3u8", {"a%%b%d0.ts", "a%%b%d1.ts", "a%%b%d2.ts"}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingHost host(c.url);
        const HlsMuxerSettings settings = settings_for(host.factory(), false);
        HlsMuxer* muxer = nullptr;
        EXPECT_EQ(capture_stderr([&] {
                      HlsMuxerCreate(&muxer, &settings);
                      for (int pts = 0; pts < 25; ++pts) write_video(muxer, pts, pts % 5 == 0);
                      HlsMuxerRelease(&muxer);
                  }),
                  "");
        std::vector<std::string> names;
        for (const RecordedStream* segment : host.segments()) names.push_back(segment->name);
        EXPECT_EQ(names, c.segments);

        const std::string folder =
            std::string(VXHLS_TEST_DATA_DIR) + "/segment_names_" + std::to_string(run++) + "/";
        std::filesystem::remove_all(folder);
        for (const RecordedStream& stream : host.streams()) {
            if (stream.kind == IO_KIND_OUTPUT) continue;
            const std::filesystem::path path = folder + stream.name;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << stream.bytes;
        }
        AVFormatContext* input = nullptr;
        const std::string playlist = folder + c.url;
        ASSERT_EQ(
            avformat_open_input(&input, playlist.c_str(), av_find_input_format("hls"), nullptr), 0);
        int frames = 0;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            ++frames;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&input);
        EXPECT_EQ(frames, 25);
    }
}

TEST_F(MuxerTest, UnknownCodecStillGivesAMuxer) {
    // 27 is FFmpeg's own H.264 id, not a host code: nothing is passed through.
    for (int32_t codec : {0, 27, 12345, -1}) {
        SCOPED_TRACE(codec);
        RecordingHost host("live.m3u8");
        const HlsMuxerSettings settings = settings_for(host.factory(), false, codec);
        HlsMuxer* muxer = nullptr;
        const std::string messages = capture_stderr([&] {
            HlsMuxerCreate(&muxer, &settings);
            EXPECT_NE(muxer, nullptr);
            for (int pts = 0; pts < 15; ++pts) write_video(muxer, pts, pts % 5 == 0);
            HlsMuxerRelease(&muxer);
        });
        EXPECT_EQ(messages.find("err create muxer"), std::string::npos);
        ASSERT_FALSE(host.events().empty());
        EXPECT_EQ(host.event_lines().front(), kOpenOutput);
        EXPECT_EQ(host.event_lines().back(), kCloseOutput);
        EXPECT_TRUE(host.opens_match_closes());
    }
}

// Refused before FFmpeg with the stream's message; nothing is written and the muxer goes on. The
// refused video packet is a key frame past the split point, so reaching the segmenter would split;
// a refused audio packet reaching FFmpeg would start the audio timeline.
TEST_F(MuxerTest, BadPacketsAreRefusedWithTheirStreamsMessage) {
    struct Case {
        const char* what;
        bool audio_muxer;
        int32_t stream_type;
        bool null_data;
        int32_t size;
        const char* message;
    };
    const Case cases[] = {
        {"video with negative size", true, VXHLS_STREAM_VIDEO, false, -1, "err write video frame"},
        {"audio with negative size", true, VXHLS_STREAM_AUDIO, false, -5, "err write sound frame"},
        {"video with null data", true, VXHLS_STREAM_VIDEO, true, 10, "err write video frame"},
        {"audio with null data", true, VXHLS_STREAM_AUDIO, true, 10, "err write sound frame"},
        {"audio for a muxer without audio", false, VXHLS_STREAM_AUDIO, false, 9,
         "err write sound frame"},
    };
    const std::string payload = std::string("\0\0\0\1\x65", 5) + "<bad>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host("live.m3u8");
        const HlsMuxerSettings settings = settings_for(host.factory(), c.audio_muxer);
        HlsMuxer* muxer = nullptr;
        HlsMuxerCreate(&muxer, &settings);
        ASSERT_NE(muxer, nullptr);
        write_video(muxer, 0, true);
        DataPacket packet{};
        packet.stream_type = c.stream_type;
        packet.flags = VXHLS_PACKET_FLAG_KEY;
        packet.pts = 15;
        packet.dts = 15;
        packet.data = c.null_data ? nullptr : reinterpret_cast<const uint8_t*>(payload.data());
        packet.size = c.size;
        const size_t events = host.events().size();
        logged_messages().clear();
        EXPECT_EQ(capture_stderr([&] { HlsMuxerWriteDataPacket(muxer, &packet); }), c.message);
        EXPECT_EQ(host.events().size(), events);
        EXPECT_TRUE(logged_messages().empty()) << logged_messages().front().text;
        const std::string rest = capture_stderr([&] {
            write_video(muxer, 16, false);
            if (c.audio_muxer) write_audio(muxer, 3);
            HlsMuxerRelease(&muxer);
        });
        EXPECT_EQ(rest, "");
        EXPECT_TRUE(host.opens_match_closes());
        const std::vector<TsPacket> packets = segment_packets(host);
        EXPECT_EQ(find_marker(packets, "<bad>"), nullptr);
        EXPECT_NE(find_marker(packets, video_marker(16)), nullptr);
        EXPECT_EQ(host.opens(IO_KIND_SEGMENT), 1);
        if (c.audio_muxer) {
            const TsPacket* audio = find_marker(packets, audio_marker(3));
            ASSERT_NE(audio, nullptr);
            // The first audio packet: at the latest video pts.
            EXPECT_EQ(audio->pts, 16 * 9000 + kShiftFromZero);
        }
    }
}

// A video packet that holds no frame is refused before anything counts it: first in the stream,
// flagged key, it neither ends the wait for a key frame nor starts the grid, segment 0 or the
// audio; later, flagged key past the split point with a timestamp 49 s on, it splits nothing and
// the next frame keeps its own timestamps.
TEST_F(MuxerTest, VideoPacketsWithoutAFrameAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        int32_t codec;
        std::string bytes;
        bool null_data = false;
    };
    const Case cases[] = {
        {"H.264, 0 bytes", VXHLS_VIDEO_H264, ""},
        {"H.264, 0 bytes, null data", VXHLS_VIDEO_H264, "", true},
        {"H.264, a start code alone", VXHLS_VIDEO_H264, std::string("\0\0\1", 3)},
        {"H.264, a start code and one header byte", VXHLS_VIDEO_H264, std::string("\0\0\1\x65", 4)},
        {"H.264, no start code", VXHLS_VIDEO_H264, "\x65<bad> garbage"},
        {"H.264, length-prefixed", VXHLS_VIDEO_H264, std::string("\0\0\0\x0c\x65<bad>", 10)},
        {"H.264, a zero byte before the start code", VXHLS_VIDEO_H264,
         std::string("\0\0\0\0\1\x65<bad>", 11)},
        {"HEVC, no start code", VXHLS_VIDEO_HEVC, "\x26\x01<bad> garbage"},
        {"HEVC, 0 bytes", VXHLS_VIDEO_HEVC, ""},
        {"MJPEG, 0 bytes", VXHLS_VIDEO_MJPEG, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host("live.m3u8");
        const HlsMuxerSettings settings = settings_for(host.factory(), true, c.codec);
        HlsMuxer* muxer = nullptr;
        HlsMuxerCreate(&muxer, &settings);
        ASSERT_NE(muxer, nullptr);
        DataPacket refused{};
        refused.stream_type = VXHLS_STREAM_VIDEO;
        refused.flags = VXHLS_PACKET_FLAG_KEY;
        refused.duration = 1;
        refused.data = c.null_data ? nullptr : reinterpret_cast<const uint8_t*>(c.bytes.data());
        refused.size = static_cast<int32_t>(c.bytes.size());
        logged_messages().clear();
        std::string messages = capture_stderr([&] {
            refused.pts = refused.dts = 0;
            HlsMuxerWriteDataPacket(muxer, &refused);
            write_audio(muxer, 0);  // no video written yet: dropped
            for (int64_t pts = 5; pts < 10; ++pts) write_video(muxer, pts, pts == 5);
            write_audio(muxer, 1);
        });
        EXPECT_EQ(messages, "err write video frame");
        const size_t events = host.events().size();
        messages = capture_stderr([&] {
            refused.pts = refused.dts = 500;
            HlsMuxerWriteDataPacket(muxer, &refused);
        });
        EXPECT_EQ(messages, "err write video frame");
        EXPECT_EQ(host.events().size(), events);
        messages = capture_stderr([&] {
            for (int64_t pts = 10; pts < 20; ++pts) write_video(muxer, pts, pts == 15);
            HlsMuxerRelease(&muxer);
        });
        EXPECT_EQ(messages, "");
        // FFmpeg saw nothing wrong (MJPEG's stream type is its one remark).
        for (const auto& message : logged_up_to(AV_LOG_WARNING)) {
            if (message.text.find("private data stream") == std::string::npos) {
                ADD_FAILURE() << message.text;
            }
        }
        // The grid runs from the first frame written: segment 0 is its second, not 1.5 s; and
        // frames 10 to 14 keep their pts (the close reports the output timeline).
        const std::vector<std::string> lines = host.event_lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "close 2 live0.ts 1.000000 5 14 128"),
                  lines.end());
        EXPECT_EQ(host.opens(IO_KIND_SEGMENT), 2);
        const std::vector<TsPacket> packets = segment_packets(host);
        EXPECT_EQ(find_marker(packets, "<bad>"), nullptr);
        EXPECT_EQ(find_marker(packets, audio_marker(0)), nullptr);
        const TsPacket* first = find_marker(packets, video_marker(5));
        const TsPacket* audio = find_marker(packets, audio_marker(1));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->pts - first->pts, 4 * 9000);  // at the latest video pts, 9
    }
}

// A packet that FFmpeg's own layer refuses (its pts before its dts) after a jump of the host's
// clock leaves the timeline as it was: the frame after it, one frame interval skipped, keeps its
// place instead of following the last written frame.
TEST_F(MuxerTest, APacketFFmpegRefusesMovesNoTimestamp) {
    RecordingHost host("live.m3u8");
    const HlsMuxerSettings settings = settings_for(host.factory(), false);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    for (int64_t pts = 0; pts < 10; ++pts) write_video(muxer, pts, pts == 0);
    EXPECT_EQ(capture_stderr([&] { write_video(muxer, 400, false, 1, 500); }),
              "err write video frame");
    for (int64_t pts = 11; pts < 15; ++pts) write_video(muxer, pts, false);
    HlsMuxerRelease(&muxer);
    EXPECT_EQ(host.event_lines()[host.event_lines().size() - 2],
              "close 2 live0.ts 1.500000 0 14 128");
}

TEST_F(MuxerTest, NullMuxerAndNullSlotsAreRefusedQuietlyOrWithTheStreamsMessage) {
    const std::string payload = "<x>";
    struct Case {
        int32_t stream_type;
        const char* message;
    };
    for (const Case& c :
         {Case{VXHLS_STREAM_VIDEO, "err write video frame"},
          Case{VXHLS_STREAM_AUDIO, "err write sound frame"}, Case{2, "invalid stream_type"}}) {
        DataPacket packet{};
        packet.stream_type = c.stream_type;
        packet.data = reinterpret_cast<const uint8_t*>(payload.data());
        packet.size = static_cast<int32_t>(payload.size());
        EXPECT_EQ(capture_stderr([&] { HlsMuxerWriteDataPacket(nullptr, &packet); }), c.message);
    }
    HlsMuxer* muxer = nullptr;
    EXPECT_EQ(capture_stderr([&] {
                  HlsMuxerRelease(&muxer);
                  HlsMuxerRelease(nullptr);
              }),
              "");
    EXPECT_EQ(muxer, nullptr);
}

// Creation that cannot build a muxer undoes everything, closes what it opened (kind 0 last, with
// zeros), leaves the slot null and says so.
TEST_F(MuxerTest, CreationFailureLeavesTheSlotNullAndClosesWhatItOpened) {
    enum Setup {
        kNullSettings,
        kNullFactory,
        kNoOpenIo,
        kNoCloseIo,
        kOutputStoresNothing,
        kOutputWithoutStream,
        kChannels
    };
    struct Case {
        const char* what;
        Setup setup;
        std::vector<std::string> lines;
        int32_t channels = 2;
    };
    std::vector<Case> cases = {
        {"null settings", kNullSettings, {}},
        {"null factory", kNullFactory, {}},
        {"factory without open_io", kNoOpenIo, {}},
        {"factory without close_io", kNoCloseIo, {}},
        {"open_io stores nothing for kind 0", kOutputStoresNothing, {kOpenOutput}},
        {"open_io stores a CustomIO without a stream for kind 0",
         kOutputWithoutStream,
         {kOpenOutput}},
    };
    // Channel counts that no AAC channel configuration describes.
    for (int32_t channels : {0, 7, 9, 10, 14, 15, 16, -1, INT32_MIN, INT32_MAX}) {
        cases.push_back({"audio channels without a configuration",
                         kChannels,
                         {kOpenOutput, kCloseOutput},
                         channels});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.channels));
        RecordingHost host("live.m3u8");
        HlsMuxerSettings settings = settings_for(host.factory(), true);
        CustomIoFactory* partial = nullptr;
        switch (c.setup) {
            case kNullFactory: settings.io_factory = nullptr; break;
            case kNoOpenIo:
                CustomIoFactoryCreate(&partial, nullptr, &RecordingHost::close_io, "live.m3u8");
                settings.io_factory = partial;
                break;
            case kNoCloseIo:
                CustomIoFactoryCreate(&partial, &RecordingHost::open_io, nullptr, "live.m3u8");
                settings.io_factory = partial;
                break;
            case kOutputStoresNothing:
                host.faults(IO_KIND_OUTPUT).open_stores_nothing = true;
                break;
            case kOutputWithoutStream:
                host.faults(IO_KIND_OUTPUT).open_without_stream = true;
                break;
            case kChannels: settings.audio_channels = c.channels; break;
            case kNullSettings: break;
        }
        auto* muxer = reinterpret_cast<HlsMuxer*>(&settings);  // the slot is cleared first
        const std::string messages = capture_stderr(
            [&] { HlsMuxerCreate(&muxer, c.setup == kNullSettings ? nullptr : &settings); });
        EXPECT_EQ(messages, "err create muxer");
        EXPECT_EQ(muxer, nullptr);
        EXPECT_EQ(host.event_lines(), c.lines);
        for (const RecordedStream& stream : host.streams()) {
            // A CustomIO without a stream gets no close: the library never took it.
            if (stream.io == nullptr && stream.closes == 0) continue;
            EXPECT_EQ(stream.closes, 1) << stream.name;
            EXPECT_TRUE(stream.bytes.empty());
        }
        CustomIoFactoryRelease(&partial);
    }
}

// Audio before the first video packet cannot be placed on the video clock and is dropped; the
// first audio packet after it starts at the latest video pts, and each later one 1024 samples on.
TEST_F(MuxerTest, AudioBeforeVideoIsDroppedAndAudioStartsAtTheLatestVideoPts) {
    RecordingHost host("live.m3u8");
    const HlsMuxerSettings settings = settings_for(host.factory(), true);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    const std::string messages = capture_stderr([&] {
        write_audio(muxer, 0);
        write_audio(muxer, 1);
        write_video(muxer, 31, true, 1, 30);
        write_video(muxer, 33, false, 1, 31);
        write_video(muxer, 32, false, 1, 32);  // the latest written, not the largest
        for (int tag = 2; tag < 6; ++tag) write_audio(muxer, tag);
        HlsMuxerRelease(&muxer);
    });
    EXPECT_EQ(messages, "");
    const std::vector<TsPacket> packets = segment_packets(host);
    EXPECT_EQ(find_marker(packets, audio_marker(0)), nullptr);
    EXPECT_EQ(find_marker(packets, audio_marker(1)), nullptr);
    for (int tag = 2; tag < 6; ++tag) {
        const TsPacket* audio = find_marker(packets, audio_marker(tag));
        ASSERT_NE(audio, nullptr) << tag;
        // 3.2 s at 90 kHz, then 1024 samples at 48 kHz (1920 ticks) per packet.
        EXPECT_EQ(audio->pts, 32 * 9000 + (tag - 2) * 1920) << tag;
        EXPECT_EQ(audio->dts, audio->pts);
    }
}

TEST_F(MuxerTest, AudioPtsStrictlyIncreaseAcrossSegmentsIn1024SampleSteps) {
    RecordingHost host("live.m3u8");
    const HlsMuxerSettings settings = settings_for(host.factory(), true);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    // 4 s of video at 10 fps with a key frame every 0.5 s, and 46.875 AAC frames per second of
    // it (48000 / 1024), 75 in every 16 video frames, so that audio and video keep in step.
    int tag = 0;
    for (int pts = 0; pts < 40; ++pts) {
        write_video(muxer, pts, pts % 5 == 0);
        for (int k = 0; k < (pts % 16 < 5 ? 4 : 5); ++k) write_audio(muxer, tag++);
    }
    HlsMuxerRelease(&muxer);
    ASSERT_EQ(host.segments().size(), 4u);
    std::vector<int64_t> all;
    for (const RecordedStream* segment : host.segments()) {
        const std::vector<int64_t> pts = audio_pts(read_ts(segment->bytes).packets);
        EXPECT_FALSE(pts.empty()) << segment->name;
        all.insert(all.end(), pts.begin(), pts.end());
    }
    ASSERT_EQ(all.size(), static_cast<size_t>(tag));
    EXPECT_EQ(all[0], kShiftFromZero);
    for (size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i] - all[i - 1], 1920) << i;
}

// Without a known video codec audio is never dropped: it starts at the latest video pts when
// video came first, else at 0 (where the segments then begin, moved on by the mux delay).
TEST_F(MuxerTest, AudioWithoutAKnownVideoCodecStartsOnTheVideoClockOrAtZero) {
    for (bool video_first : {false, true}) {
        SCOPED_TRACE(video_first);
        RecordingHost host("live.m3u8");
        const HlsMuxerSettings settings = settings_for(host.factory(), true, 0);
        HlsMuxer* muxer = nullptr;
        HlsMuxerCreate(&muxer, &settings);
        ASSERT_NE(muxer, nullptr);
        if (video_first) write_video(muxer, 30, true);
        for (int tag = 0; tag < 3; ++tag) write_audio(muxer, tag);
        HlsMuxerRelease(&muxer);
        const std::vector<TsPacket> packets = segment_packets(host);
        for (int tag = 0; tag < 3; ++tag) {
            const TsPacket* audio = find_marker(packets, audio_marker(tag));
            ASSERT_NE(audio, nullptr) << tag;
            EXPECT_EQ(audio->pts, (video_first ? 30 * 9000 : kShiftFromZero) + tag * 1920) << tag;
        }
        EXPECT_TRUE(host.opens_match_closes());
    }
}

}  // namespace
