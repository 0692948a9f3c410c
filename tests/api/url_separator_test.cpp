// Folder separators in the playlist's url: '/' and '\' (and a leading drive letter) end the folder
// part on every platform, so a host sees the same names for the same url on Windows and on Linux.
// The segments are opened under the url's folder part as the host wrote it; the playlist lists
// the bare segment names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_host.h"
#include "vxhls.h"

using vxhls_test::HostEvent;
using vxhls_test::RecordingHost;

namespace {

struct Names {
    std::vector<std::string> segment_opens;  // names passed to open_io for kind 2
    std::vector<std::string> playlist_opens;
    std::vector<std::string> entries;  // the segment lines of the final playlist
};

// Three seconds of H.264 in 1/10 with a key frame every second: segments 0, 1 and 2.
Names run(const std::string& url) {
    RecordingHost host(url);
    HlsMuxerSettings settings{};
    settings.io_factory = host.factory();
    settings.video_codec = VXHLS_VIDEO_H264;
    settings.time_base_den = 10;
    settings.time_base_num = 1;
    settings.width = 64;
    settings.height = 48;
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    Names names;
    if (muxer == nullptr) return names;
    const uint8_t payload[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    for (int pts = 0; pts < 30; ++pts) {
        DataPacket packet{};
        packet.stream_type = VXHLS_STREAM_VIDEO;
        packet.flags = pts % 10 == 0 ? VXHLS_PACKET_FLAG_KEY : 0;
        packet.duration = 1;
        packet.pts = pts;
        packet.dts = pts;
        packet.data = payload;
        packet.size = sizeof payload;
        HlsMuxerWriteDataPacket(muxer, &packet);
    }
    HlsMuxerRelease(&muxer);
    for (const HostEvent& event : host.events()) {
        if (event.type != HostEvent::kOpen) continue;
        if (event.kind == IO_KIND_SEGMENT) names.segment_opens.push_back(event.name);
        if (event.kind == IO_KIND_PLAYLIST) names.playlist_opens.push_back(event.name);
    }
    const std::vector<std::string> playlists = host.playlists();
    if (!playlists.empty()) {
        const std::string& text = playlists.back();
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line[0] != '#') names.entries.push_back(line);
            at = end + 1;
        }
    }
    return names;
}

TEST(UrlSeparators, FolderPartEndsAtEitherSlashOnEveryPlatform) {
    struct Case {
        const char* url;
        const char* folder;  // what the segment names are opened under
    };
    const Case cases[] = {
        {"out/live.m3u8", "out/"},
        {"out\\live.m3u8", "out\\"},
        {"media\\out/live.m3u8", "media\\out/"},
        {"media/out\\live.m3u8", "media/out\\"},
        {"C:\\media\\live.m3u8", "C:\\media\\"},
        {"C:live.m3u8", "C:"},
        {"live.m3u8", ""},
    };
    const std::vector<std::string> entries = {"live0.ts", "live1.ts", "live2.ts"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Names names = run(c.url);
        const std::string folder = c.folder;
        EXPECT_EQ(names.segment_opens,
                  (std::vector<std::string>{folder + "live0.ts", folder + "live1.ts",
                                            folder + "live2.ts"}));
        ASSERT_FALSE(names.playlist_opens.empty());
        for (const std::string& name : names.playlist_opens) EXPECT_EQ(name, c.url);
        EXPECT_EQ(names.entries, entries);
    }
}

TEST(UrlSeparators, AColonInsideANameIsPartOfIt) {
    const Names names = run("out/cam-12:00.m3u8");
    EXPECT_EQ(
        names.segment_opens,
        (std::vector<std::string>{"out/cam-12:000.ts", "out/cam-12:001.ts", "out/cam-12:002.ts"}));
    EXPECT_EQ(names.entries,
              (std::vector<std::string>{"cam-12:000.ts", "cam-12:001.ts", "cam-12:002.ts"}));
}

}  // namespace
