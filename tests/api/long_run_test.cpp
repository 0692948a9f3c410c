// A day of live output: 86,400 one-second segments from tiny key frames. The host checks every
// callback as it comes (without storing them, so the measurement below sees only the library),
// the final playlist lists every segment, and the memory the muxer holds grows only by its entry
// list, all of it released at the end. Sanitizer builds run a shorter day (a quarter of it): the
// playlist is rewritten in full after every segment, so the bytes written grow with the square of
// the count. The memory figures come from a counting allocator, in the plain build only.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ffmpeg_log.h"
#include "marked_feed.h"
#include "stderr_capture.h"
#include "vxhls.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VXHLS_LONG_RUN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VXHLS_LONG_RUN_SANITIZED 1
#endif
#endif

#ifdef VXHLS_COUNTING_ALLOCATOR
// The build links the counting allocator into this test, except with a sanitizer, which brings
// an allocator of its own: the memory figures are skipped there.
#include "alloc/counting_allocator.h"
#endif

using vxhls_test::feed_settings;
using vxhls_test::FeedShape;
using vxhls_test::silence_ffmpeg_log;
using vxhls_test::StderrCapture;

namespace {

#ifdef VXHLS_LONG_RUN_SANITIZED
constexpr int64_t kSegments = 86400 / 4;
#else
constexpr int64_t kSegments = 86400;
#endif

// The host: it checks each callback against the one expected next, keeps counters only, and
// copies the final playlist into a buffer reserved before the measurement.
struct DayHost {
    // What the host expects next.
    enum Step {
        kOpenOutput,
        kOpenSegment,
        kCloseSegment,
        kOpenPlaylist,
        kClosePlaylist,
        kCloseOutput,
        kDone
    } step = kOpenOutput;
    int64_t segment = 0;            // number of the segment open or expected
    int64_t splits = 0;             // playlists written after a split
    bool releasing = false;         // inside HlsMuxerRelease: the next playlist is the final one
    int64_t playlist_bytes = 0;     // bytes of the playlist being written
    int64_t expected_playlist = 0;  // its expected length
    int64_t entry_text = 0;         // bytes of the entry lines listed so far
    int64_t segment_bytes = 0;
    int64_t mistakes = 0;
    char first_mistake[200] = "";
    std::string final_playlist;  // reserved before the run
    bool in_final = false;

    void mistake(const char* what) {
        if (mistakes++ == 0) {
            std::snprintf(first_mistake, sizeof first_mistake, "%s (segment %" PRId64 ", step %d)",
                          what, segment, static_cast<int>(step));
        }
    }
};

DayHost* day = nullptr;
constexpr int64_t kHeaderSize = sizeof "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                                       "#EXT-X-MEDIA-SEQUENCE:0\n" - 1;

int64_t entry_size(int64_t number) {
    char name[40];
    return static_cast<int64_t>(sizeof "#EXTINF:1.000000,\n" - 1) +
           std::snprintf(name, sizeof name, "live%" PRId64 ".ts\n", number);
}

int32_t write_packet(void* opaque, uint8_t* buf, int32_t size) {
    const IoKind kind =
        static_cast<IoKind>(reinterpret_cast<intptr_t>(static_cast<CustomIO*>(opaque)->user_data));
    if (kind == IO_KIND_PLAYLIST) {
        day->playlist_bytes += size;
        if (day->in_final) day->final_playlist.append(reinterpret_cast<const char*>(buf), size);
    } else if (kind == IO_KIND_SEGMENT) {
        day->segment_bytes += size;
    } else {
        day->mistake("bytes written into kind 0");
    }
    return size;
}

void open_io(CustomIO** slot, const char* name, IoKind kind) {
    DayHost& h = *day;
    char expected[40];
    switch (h.step) {
        case DayHost::kOpenOutput:
            if (kind != IO_KIND_OUTPUT || std::strcmp(name, "live.m3u8") != 0) h.mistake("open 0");
            h.step = DayHost::kOpenSegment;
            break;
        case DayHost::kOpenSegment:
            std::snprintf(expected, sizeof expected, "live%" PRId64 ".ts", h.segment);
            if (kind != IO_KIND_SEGMENT || std::strcmp(name, expected) != 0) h.mistake("open 2");
            h.step = h.segment == 0 ? DayHost::kCloseSegment : DayHost::kOpenPlaylist;
            break;
        case DayHost::kOpenPlaylist:
        case DayHost::kCloseSegment:  // at the release the final playlist comes first
            if (kind != IO_KIND_PLAYLIST || std::strcmp(name, "live.m3u8") != 0 ||
                (h.step == DayHost::kCloseSegment && !h.releasing)) {
                h.mistake("open 3");
            }
            h.playlist_bytes = 0;
            // The final playlist lists the last segment too, and ends with "#EXT-X-ENDLIST\n".
            h.expected_playlist =
                kHeaderSize + h.entry_text + (h.releasing ? entry_size(h.segment) + 15 : 0);
            h.in_final = h.releasing;
            h.step = DayHost::kClosePlaylist;
            break;
        default: h.mistake("unexpected open_io");
    }
    CustomIOCreate(reinterpret_cast<void*>(static_cast<intptr_t>(kind)), slot, 1, nullptr,
                   write_packet, nullptr);
}

void close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts, int64_t last_pts,
              int32_t flags) {
    DayHost& h = *day;
    switch (h.step) {
        case DayHost::kCloseSegment:
            if (kind != IO_KIND_SEGMENT || duration != 1.0 || first_pts != h.segment ||
                last_pts != h.segment || flags != 128) {
                h.mistake("close 2");
            }
            h.entry_text += entry_size(h.segment);
            ++h.segment;
            h.step = h.releasing ? DayHost::kCloseOutput : DayHost::kOpenSegment;
            break;
        case DayHost::kClosePlaylist:
            if (kind != IO_KIND_PLAYLIST || duration != 0.0 || first_pts != 0 || last_pts != 0 ||
                flags != 0 || h.playlist_bytes != h.expected_playlist) {
                h.mistake("close 3");
            }
            h.in_final = false;
            ++h.splits;
            h.step = DayHost::kCloseSegment;
            break;
        case DayHost::kCloseOutput:
            if (kind != IO_KIND_OUTPUT || duration != 0.0 || first_pts != 0 || last_pts != 0 ||
                flags != 0) {
                h.mistake("close 0");
            }
            h.step = DayHost::kDone;
            break;
        default: h.mistake("unexpected close_io");
    }
    CustomIORelease(handle);
}

size_t heap_in_use() {
#ifdef VXHLS_COUNTING_ALLOCATOR
    return static_cast<size_t>(vxhls_alloc::heap_bytes_in_use());
#else
    return 0;
#endif
}

TEST(LongRun, ADayOfOneSecondSegments) {
    silence_ffmpeg_log();
    DayHost host;
    day = &host;
    // The final playlist: room for every entry, taken before anything is measured.
    host.final_playlist.reserve(static_cast<size_t>(kHeaderSize + kSegments * 32 + 64));
    CustomIoFactory* factory = nullptr;
    CustomIoFactoryCreate(&factory, open_io, close_io, "live.m3u8");

    FeedShape shape;
    shape.time_base_den = 1;  // one key frame per second
    shape.audio = false;
    const HlsMuxerSettings settings = feed_settings(factory, shape);
    const uint8_t key[] = {0, 0, 0, 1, 0x65, 0x88};
    DataPacket packet{};
    packet.stream_type = VXHLS_STREAM_VIDEO;
    packet.data = key;
    packet.size = sizeof key;
    packet.duration = 1;

    StderrCapture capture;
    capture.begin();
    // FFmpeg sets up some tables of its own on first use, and keeps them: a first muxer, made and
    // released before the measurement, takes care of that.
    {
        DayHost warm_up;
        day = &warm_up;
        HlsMuxer* muxer = nullptr;
        HlsMuxerCreate(&muxer, &settings);
        HlsMuxerWriteDataPacket(muxer, &packet);
        warm_up.releasing = true;
        HlsMuxerRelease(&muxer);
        day = &host;
    }
    [[maybe_unused]] const size_t before = heap_in_use();
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    [[maybe_unused]] size_t after_first_half = 0;
    [[maybe_unused]] size_t after_start = 0;
    for (int64_t second = 0; second < kSegments; ++second) {
        packet.flags = VXHLS_PACKET_FLAG_KEY;
        packet.pts = second;
        packet.dts = second;
        HlsMuxerWriteDataPacket(muxer, &packet);
        if (second == 1) after_start = heap_in_use();
        if (second == kSegments / 2) after_first_half = heap_in_use();
    }
    // The last segment is its key frame alone, which lasts one second as every other.
    [[maybe_unused]] const size_t held = heap_in_use();
    host.releasing = true;
    HlsMuxerRelease(&muxer);
    [[maybe_unused]] const size_t after = heap_in_use();
    const std::string messages = capture.end();
    CustomIoFactoryRelease(&factory);
    day = nullptr;

    EXPECT_EQ(messages, "");
    EXPECT_EQ(host.mistakes, 0) << host.first_mistake;
    EXPECT_EQ(host.step, DayHost::kDone);
    EXPECT_EQ(host.segment, kSegments);
    EXPECT_EQ(host.splits, kSegments);  // kSegments - 1 rewrites and the final playlist

    // The final playlist: every segment, in order, with the right header and end.
    const std::string& text = host.final_playlist;
    ASSERT_EQ(text.compare(0, kHeaderSize,
                           "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                           "#EXT-X-MEDIA-SEQUENCE:0\n"),
              0);
    size_t at = kHeaderSize;
    int64_t listed = 0;
    char entry[64];
    for (; listed < kSegments; ++listed) {
        const int length =
            std::snprintf(entry, sizeof entry, "#EXTINF:1.000000,\nlive%" PRId64 ".ts\n", listed);
        if (text.compare(at, static_cast<size_t>(length), entry) != 0) break;
        at += static_cast<size_t>(length);
    }
    EXPECT_EQ(listed, kSegments) << "entry " << listed << " is wrong";
    EXPECT_EQ(text.substr(at), "#EXT-X-ENDLIST\n");

#ifdef VXHLS_COUNTING_ALLOCATOR
    // Memory: between the start and the end of the day the muxer grows by its entry list only
    // (an entry record and its two lines, with the list's spare capacity); the release gives all
    // of it back.
    const double per_segment =
        static_cast<double>(held - after_start) / static_cast<double>(kSegments);
    std::printf(
        "heap: %zu bytes before, %zu after the first segment, %zu at half the day, %zu at "
        "the end (%.1f bytes per segment), %zu after the release; %" PRId64 " segment bytes\n",
        before, after_start, after_first_half, held, per_segment, after, host.segment_bytes);
    EXPECT_GT(held, after_start);
    EXPECT_LE(per_segment, 100.0);
    EXPECT_GE(per_segment, 16.0 + 30.0 * 0.9);  // at least each entry's record and its text
    EXPECT_EQ(after, before) << "memory is still held after the release";
#endif
}

}  // namespace
