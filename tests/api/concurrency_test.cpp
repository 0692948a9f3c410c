// 64 muxers on 16 threads sharing one factory: muxers share no state, so each one's callbacks,
// segment bytes and playlists are exactly those of the same feed muxed alone. Run under
// ThreadSanitizer by the tsan test stage.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_log.h"
#include "marked_feed.h"
#include "vxhls.h"

using vxhls_test::feed_settings;
using vxhls_test::FeedItem;
using vxhls_test::FeedShape;
using vxhls_test::marked_feed;
using vxhls_test::silence_ffmpeg_log;

namespace {

constexpr int kThreads = 16;
constexpr int kMuxersPerThread = 4;
constexpr int kVariants = 4;

struct MuxerLog;

struct StreamLog {
    MuxerLog* owner;
    IoKind kind;
    std::string name;
    std::string bytes;
    int closes = 0;
};

// Everything one muxer's callbacks did. Touched only by the thread that drives the muxer.
struct MuxerLog {
    std::vector<std::string> events;
    std::deque<StreamLog> streams;  // stable addresses: each CustomIO's user_data points here
    int misrouted = 0;              // callbacks that arrived for another muxer's stream
};

// open_io has no user argument: the driving thread says whose call comes next.
thread_local MuxerLog* current_log = nullptr;

int32_t write_packet(void* opaque, uint8_t* buf, int32_t size) {
    auto* stream = static_cast<StreamLog*>(static_cast<CustomIO*>(opaque)->user_data);
    if (stream->owner != current_log) ++stream->owner->misrouted;
    stream->bytes.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
    return size;
}

void open_io(CustomIO** slot, const char* name, IoKind kind) {
    MuxerLog* log = current_log;
    log->streams.push_back(StreamLog{log, kind, name, {}, 0});
    StreamLog* stream = &log->streams.back();
    CustomIOCreate(stream, slot, 1, nullptr, write_packet, nullptr);
    log->events.push_back("open " + std::to_string(kind) + " " + name);
}

void close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts, int64_t last_pts,
              int32_t flags) {
    auto* stream = static_cast<StreamLog*>((*handle)->user_data);
    if (stream->owner != current_log) ++stream->owner->misrouted;
    ++stream->closes;
    char line[200];
    std::snprintf(line, sizeof line, "close %d %f %" PRId64 " %" PRId64 " %d", kind, duration,
                  first_pts, last_pts, flags);
    stream->owner->events.push_back(line + (" " + stream->name));
    CustomIORelease(handle);
}

FeedShape variant_shape(int variant) {
    FeedShape shape;
    shape.frames = 300;
    shape.key_interval = 3 + 2 * variant;  // 0.3 s to 0.9 s between key frames
    shape.audio = variant % 2 == 0;
    return shape;
}

// Drives several muxers in turn, one packet each, on the calling thread.
void drive(CustomIoFactory* factory, const std::vector<int>& variants,
           std::vector<MuxerLog>& logs) {
    std::vector<std::vector<FeedItem>> feeds;
    std::vector<HlsMuxer*> muxers(variants.size(), nullptr);
    for (size_t i = 0; i < variants.size(); ++i) {
        feeds.push_back(marked_feed(variant_shape(variants[i])));
        const HlsMuxerSettings settings = feed_settings(factory, variant_shape(variants[i]));
        current_log = &logs[i];
        HlsMuxerCreate(&muxers[i], &settings);
    }
    for (size_t step = 0;; ++step) {
        bool wrote = false;
        for (size_t i = 0; i < muxers.size(); ++i) {
            if (muxers[i] == nullptr || step >= feeds[i].size()) continue;
            current_log = &logs[i];
            HlsMuxerWriteDataPacket(muxers[i], &feeds[i][step].packet);
            wrote = true;
        }
        if (!wrote) break;
    }
    for (size_t i = 0; i < muxers.size(); ++i) {
        current_log = &logs[i];
        HlsMuxerRelease(&muxers[i]);
    }
    current_log = nullptr;
}

TEST(Concurrency, SixtyFourMuxersOnSixteenThreadsShareOneFactory) {
    silence_ffmpeg_log();
    CustomIoFactory* factory = nullptr;
    CustomIoFactoryCreate(&factory, open_io, close_io, "cams/live.m3u8");
    ASSERT_NE(factory, nullptr);

    // Each feed muxed alone first: the output every concurrent muxer must reproduce.
    std::vector<MuxerLog> reference(kVariants);
    for (int variant = 0; variant < kVariants; ++variant) {
        std::vector<MuxerLog> one(1);
        drive(factory, {variant}, one);
        reference[variant] = std::move(one[0]);
        ASSERT_GE(reference[variant].events.size(), 12u);  // several splits
    }

    std::vector<std::vector<MuxerLog>> logs(kThreads, std::vector<MuxerLog>(kMuxersPerThread));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, factory, &logs, &ready] {
            std::vector<int> variants;
            for (int j = 0; j < kMuxersPerThread; ++j) variants.push_back((t + j) % kVariants);
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();  // start together
            drive(factory, variants, logs[t]);
        });
    }
    for (std::thread& thread : threads) thread.join();

    int checked = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int j = 0; j < kMuxersPerThread; ++j) {
            SCOPED_TRACE("thread " + std::to_string(t) + " muxer " + std::to_string(j));
            const MuxerLog& log = logs[t][j];
            const MuxerLog& expected = reference[(t + j) % kVariants];
            EXPECT_EQ(log.misrouted, 0);
            EXPECT_EQ(log.events, expected.events);
            ASSERT_EQ(log.streams.size(), expected.streams.size());
            for (size_t s = 0; s < log.streams.size(); ++s) {
                EXPECT_EQ(log.streams[s].closes, 1);
                EXPECT_TRUE(log.streams[s].bytes == expected.streams[s].bytes)
                    << log.streams[s].name << " differs";
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, kThreads * kMuxersPerThread);
    CustomIoFactoryRelease(&factory);
}

}  // namespace
