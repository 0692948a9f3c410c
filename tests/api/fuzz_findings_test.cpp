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
