// The worked example: one video stream in 1/10, a frame at every pts 0..39, key frames every 7.
#include <gtest/gtest.h>

#include "recording_host.h"
#include "ts_reader.h"
#include "vxhls.h"

// Runs a muxer against a recording host, then prints the events, the last playlist and a summary
// of each segment. The printed text is not compared; the checks cover only creation, a non-empty
// playlist list and matching opens and closes.
TEST(WorkedExample, CallbacksAndPlaylist) {
    RecordingHost host("live.m3u8");
    HlsMuxerSettings settings{};
    settings.io_factory = host.factory();
    settings.video_codec = VXHLS_VIDEO_H264;
    settings.time_base_den = 10;
    settings.time_base_num = 1;
    settings.width = 64;
    settings.height = 48;
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    const uint8_t payload[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    for (int pts = 0; pts < 40; ++pts) {
        DataPacket p{};
        p.stream_type = VXHLS_STREAM_VIDEO;
        // The payload is the same throughout, so only this flag sets pts 0, 7, 14, 21, 28 and 35
        // apart.
        p.flags = pts % 7 == 0 ? VXHLS_PACKET_FLAG_KEY : 0;
        p.duration = 1;
        p.pts = pts;
        p.dts = pts;
        p.data = payload;
        p.size = sizeof payload;
        HlsMuxerWriteDataPacket(muxer, &p);
    }
    // Comes before the host is read, so anything written during release is recorded too.
    HlsMuxerRelease(&muxer);
    for (const auto& line : host.event_lines()) std::printf("%s\n", line.c_str());
    auto playlists = host.playlists();
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(playlists.empty());
    std::printf("%s", playlists.back().c_str());
    EXPECT_TRUE(host.opens_match_closes());
    for (const auto* segment : host.segments()) {
        TsContents ts = read_ts(segment->bytes);
        std::printf(
            "%s: %zu packets, first pid %d\n", segment->name.c_str(), ts.packets.size(),
            leading_pids(segment->bytes, 1).empty() ? -1 : leading_pids(segment->bytes, 1)[0]);
    }
}
