// Inputs the fuzzer found to break the library, kept as plain tests through the exports. Run in
// the sanitizer build, each fails on the original fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ffmpeg_log.h"
#include "marked_feed.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "vxhls.h"

using vxhls_test::feed_settings;
using vxhls_test::FeedItem;
using vxhls_test::FeedShape;
using vxhls_test::marked_feed;
using vxhls_test::only_host_messages;
using vxhls_test::RecordingHost;
using vxhls_test::silence_ffmpeg_log;
using vxhls_test::StderrCapture;

namespace {

// Audio is stamped on from the video clock; a video clock at the top of the 64-bit range must
// not make the audio timestamps overflow.
TEST(FuzzFindings, AudioClockAtTheTopOfTheRangeDoesNotOverflow) {
    silence_ffmpeg_log();
    RecordingHost host("live.m3u8");
    FeedShape shape;
    shape.frames = 1;
    shape.time_base_den = 48000;  // the audio time base: the video pts carries over unchanged
    std::vector<FeedItem> feed = marked_feed(shape);
    const HlsMuxerSettings settings = feed_settings(host.factory(), shape);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    DataPacket video = feed[0].packet;
    video.pts = INT64_MAX - 100;
    video.dts = video.pts;
    StderrCapture capture;
    capture.begin();
    HlsMuxerWriteDataPacket(muxer, &video);
    for (int i = 0; i < 4; ++i) HlsMuxerWriteDataPacket(muxer, &feed[1].packet);
    HlsMuxerRelease(&muxer);
    const std::string messages = capture.end();
    EXPECT_TRUE(only_host_messages(messages, false)) << messages;
    EXPECT_TRUE(host.opens_match_closes());
}

// A line break in the url's last component would split a playlist line in two, so that the
// playlist lists names no segment has: such a url fails the header before any segment is opened.
// In a folder it never reaches the playlist and is kept.
TEST(FuzzFindings, LineBreakInTheSegmentNamesFailsTheHeader) {
    silence_ffmpeg_log();
    struct Case {
        std::string url;
        bool refused;
    };
    const Case cases[] = {
        {"cam\n1.m3u8", true}, {"out/cam\r.m3u8", true}, {"x\ny/live.m3u8", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingHost host(c.url);
        FeedShape shape;
        shape.frames = 12;
        std::vector<FeedItem> feed = marked_feed(shape);
        const HlsMuxerSettings settings = feed_settings(host.factory(), shape);
        StderrCapture capture;
        capture.begin();
        HlsMuxer* muxer = nullptr;
        HlsMuxerCreate(&muxer, &settings);
        const std::string create_text = capture.end();
        capture.begin();
        for (const FeedItem& item : feed) HlsMuxerWriteDataPacket(muxer, &item.packet);
        HlsMuxerRelease(&muxer);
        const std::string packet_text = capture.end();
        EXPECT_EQ(create_text, c.refused ? "err write header" : "");
        EXPECT_EQ(packet_text.empty(), !c.refused);
        EXPECT_TRUE(host.opens_match_closes());
        if (c.refused) {
            EXPECT_EQ(host.opens(IO_KIND_SEGMENT), 0);
            continue;
        }
        ASSERT_FALSE(host.playlists().empty());
        EXPECT_NE(host.playlists().back().find("\nlive0.ts\n#EXTINF:0.200000,\nlive1.ts\n"),
                  std::string::npos)
            << host.playlists().back();
    }
}

// A packet far ahead in pts of its dts, then one without timestamps (placed after that pts) and
// a timed one behind it: the output timeline's steps from the placed packet, and the frame
// interval that leads to it, must not overflow.
TEST(FuzzFindings, OutputTimelineAfterAPacketPlacedFarOutDoesNotOverflow) {
    silence_ffmpeg_log();
    RecordingHost host("live.m3u8");
    FeedShape shape;
    shape.frames = 3;
    shape.audio = false;
    shape.time_base_den = 90000;
    std::vector<FeedItem> feed = marked_feed(shape);
    const HlsMuxerSettings settings = feed_settings(host.factory(), shape);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    feed[0].packet.flags = VXHLS_PACKET_FLAG_KEY;
    feed[0].packet.dts = 0;
    feed[0].packet.pts = INT64_MAX / 4 * 3;  // far beyond any clock, and FFmpeg takes it
    feed[0].packet.duration = INT32_MAX;
    feed[1].packet.pts = INT64_MIN;
    feed[1].packet.dts = INT64_MIN;
    feed[2].packet.pts = 7200;  // behind the placed packet: follows it by the last frame interval
    feed[2].packet.dts = 7200;
    feed[2].packet.duration = 0;
    StderrCapture capture;
    capture.begin();
    for (const FeedItem& item : feed) HlsMuxerWriteDataPacket(muxer, &item.packet);
    HlsMuxerRelease(&muxer);
    const std::string messages = capture.end();
    EXPECT_TRUE(only_host_messages(messages, false)) << messages;
    EXPECT_TRUE(host.opens_match_closes());
}

}  // namespace
