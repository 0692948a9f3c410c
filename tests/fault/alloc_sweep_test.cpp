// Allocation-failure sweep: the k-th allocation fails, for every k from 1 until a run no longer
// reaches k, across creation with audio, packets through two splits, and release.
//
// FFmpeg's allocators are interposed from this executable: calls that libavformat, libavcodec and
// the library make to av_malloc and its siblings come here. Calls that libavutil makes to its own
// allocators (inside av_dict_set, av_opt_set, av_strdup, the av_buffer family, ...) are bound
// inside libavutil and cannot be reached, nor can plain malloc. The C++ allocator is replaced as
// a whole. Only allocations made while the library runs are counted: the host's callbacks and the
// test itself are never refused.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "ffmpeg_log.h"
#include "marked_feed.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "vxhls.h"

#if defined(__SANITIZE_ADDRESS__)
#define VXHLS_SWEEP_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VXHLS_SWEEP_LEAK_CHECK 1
#endif
#endif
#ifdef VXHLS_SWEEP_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

using vxhls_test::closed_segment_payloads;
using vxhls_test::feed_settings;
using vxhls_test::FeedItem;
using vxhls_test::FeedShape;
using vxhls_test::HostEvent;
using vxhls_test::marked_feed;
using vxhls_test::RecordedStream;
using vxhls_test::RecordingHost;
using vxhls_test::silence_ffmpeg_log;
using vxhls_test::StderrCapture;

namespace {

struct AllocationFaults {
    bool armed = false;
    int host_depth = 0;       // inside a host callback: never refused, never counted
    int64_t count = 0;        // allocations counted in this run
    int64_t fail_at = 0;      // the allocation to refuse; 0 for none
    bool persistent = false;  // refuse every allocation from fail_at on
    bool refused = false;     // an allocation was refused in this run
};

AllocationFaults faults;

bool refuse_allocation() {
    if (!faults.armed || faults.host_depth > 0) return false;
    ++faults.count;
    if (faults.fail_at == 0) return false;
    const bool refuse =
        faults.persistent ? faults.count >= faults.fail_at : faults.count == faults.fail_at;
    if (refuse) faults.refused = true;
    return refuse;
}

template <typename F>
F next_symbol(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) std::abort();
    return reinterpret_cast<F>(symbol);
}

}  // namespace

extern "C" {

void* av_malloc(size_t size) {
    static auto real = next_symbol<void* (*)(size_t)>("av_malloc");
    return refuse_allocation() ? nullptr : real(size);
}

void* av_mallocz(size_t size) {
    static auto real = next_symbol<void* (*)(size_t)>("av_mallocz");
    return refuse_allocation() ? nullptr : real(size);
}

void* av_realloc(void* ptr, size_t size) {
    static auto real = next_symbol<void* (*)(void*, size_t)>("av_realloc");
    return refuse_allocation() ? nullptr : real(ptr, size);
}

void* av_calloc(size_t count, size_t size) {
    static auto real = next_symbol<void* (*)(size_t, size_t)>("av_calloc");
    return refuse_allocation() ? nullptr : real(count, size);
}

void* av_malloc_array(size_t count, size_t size) {
    static auto real = next_symbol<void* (*)(size_t, size_t)>("av_malloc_array");
    return refuse_allocation() ? nullptr : real(count, size);
}

void* av_realloc_array(void* ptr, size_t count, size_t size) {
    static auto real = next_symbol<void* (*)(void*, size_t, size_t)>("av_realloc_array");
    return refuse_allocation() ? nullptr : real(ptr, count, size);
}

char* av_strdup(const char* text) {
    static auto real = next_symbol<char* (*)(const char*)>("av_strdup");
    if (text != nullptr && refuse_allocation()) return nullptr;
    return real(text);
}

AVBufferRef* av_buffer_alloc(size_t size) {
    static auto real = next_symbol<AVBufferRef* (*)(size_t)>("av_buffer_alloc");
    return refuse_allocation() ? nullptr : real(size);
}

AVBufferRef* av_buffer_allocz(size_t size) {
    static auto real = next_symbol<AVBufferRef* (*)(size_t)>("av_buffer_allocz");
    return refuse_allocation() ? nullptr : real(size);
}

}  // extern "C"

// The replacement pair works on malloc and free; GCC cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (refuse_allocation()) throw std::bad_alloc();
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (refuse_allocation()) return nullptr;
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

struct HostScope {
    HostScope() { ++faults.host_depth; }
    ~HostScope() { --faults.host_depth; }
};

int32_t sheltered_write(void* opaque, uint8_t* buf, int32_t size) {
    HostScope scope;
    return RecordingHost::write_packet(opaque, buf, size);
}

// The recording host's callbacks, run with the allocator sheltered; each stream's writes are
// routed through sheltered_write as well.
void sheltered_open(CustomIO** slot, const char* name, IoKind kind) {
    HostScope scope;
    RecordingHost::open_io(slot, name, kind);
    if (*slot != nullptr && (*slot)->io != nullptr) {
        (*slot)->write_packet = sheltered_write;
        static_cast<AVIOContext*>((*slot)->io)->write_packet = sheltered_write;
    }
}

void sheltered_close(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                     int64_t last_pts, int32_t flags) {
    HostScope scope;
    RecordingHost::close_io(handle, duration, kind, first_pts, last_pts, flags);
}

struct SweepFigures {
    int64_t runs = 0;
    int64_t allocation_points = 0;  // allocations counted in a run without failure
    int created = 0;
    int create_refused = 0;
    int header_failed = 0;
    int packets_refused = 0;
    int trailer_failed = 0;
};

enum class Mode { kSingle, kPersistent };

// One run of the scenario with the fail_at-th allocation refused (0: none). Gives the number of
// allocations the run counted.
int64_t run_scenario(int64_t fail_at, Mode mode, int32_t video_codec, SweepFigures& figures) {
    SCOPED_TRACE(std::string(mode == Mode::kSingle ? "single" : "persistent") +
                 " failure at allocation " + std::to_string(fail_at));
    FeedShape shape;  // 25 frames at 10 fps, key every 0.5 s: splits at 1 s and 2 s; audio
    std::vector<FeedItem> feed = marked_feed(shape);
    std::vector<bool> accepted(feed.size(), false);
    {
        RecordingHost host("out/live.m3u8");
        CustomIoFactory* factory = nullptr;
        CustomIoFactoryCreate(&factory, sheltered_open, sheltered_close, host.url().c_str());
        HlsMuxerSettings settings = feed_settings(factory, shape);
        settings.video_codec = video_codec;
        StderrCapture capture;

        faults = AllocationFaults{};
        faults.fail_at = fail_at;
        faults.persistent = mode == Mode::kPersistent;

        HlsMuxer* muxer = nullptr;
        capture.begin();
        faults.armed = true;
        HlsMuxerCreate(&muxer, &settings);
        faults.armed = false;
        const std::string created = capture.end();
        bool header_failed = false;
        if (muxer == nullptr) {
            EXPECT_EQ(created, "err create muxer");
            ++figures.create_refused;
        } else if (created == "err write header") {
            header_failed = true;
            ++figures.header_failed;
        } else {
            EXPECT_EQ(created, "");
            ++figures.created;
        }

        for (size_t i = 0; muxer != nullptr && i < feed.size(); ++i) {
            const bool video = feed[i].packet.stream_type == VXHLS_STREAM_VIDEO;
            const std::string refusal = video ? "err write video frame" : "err write sound frame";
            capture.begin();
            faults.armed = true;
            HlsMuxerWriteDataPacket(muxer, &feed[i].packet);
            faults.armed = false;
            const std::string text = capture.end();
            if (header_failed) {
                EXPECT_EQ(text, refusal) << "packet " << i;
            } else if (!text.empty()) {
                EXPECT_EQ(text, refusal) << "packet " << i;
                ++figures.packets_refused;
            }
            accepted[i] = text.empty();
        }

        capture.begin();
        faults.armed = true;
        HlsMuxerRelease(&muxer);
        faults.armed = false;
        const std::string released = capture.end();
        EXPECT_EQ(muxer, nullptr);
        if (released == "err write trailer") {
            ++figures.trailer_failed;
        } else {
            EXPECT_EQ(released, "");
        }

        if (!host.opens_match_closes()) {
            std::string lines;
            for (const std::string& line : host.event_lines()) lines += "  " + line + "\n";
            ADD_FAILURE() << "opens and closes do not match:\n" << lines;
        }
        const std::vector<HostEvent>& events = host.events();
        if (events.empty()) {
            // Refused before the host was asked for anything.
            EXPECT_EQ(created, "err create muxer");
        } else {
            EXPECT_EQ(host.opens(IO_KIND_OUTPUT), 1);
            EXPECT_TRUE(events.front().type == HostEvent::kOpen &&
                        events.front().kind == IO_KIND_OUTPUT);
            EXPECT_TRUE(events.back().type == HostEvent::kClose &&
                        events.back().kind == IO_KIND_OUTPUT)
                << "the last callback is not the close of kind 0";
        }
        for (const RecordedStream& stream : host.streams()) {
            if (stream.kind == IO_KIND_OUTPUT) {
                EXPECT_TRUE(stream.bytes.empty());
            }
        }

        bool unreadable = false;
        const std::string payloads = closed_segment_payloads(host, &unreadable);
        EXPECT_FALSE(unreadable) << "a closed segment is not MPEG-TS";
        int missing = 0;
        bool video_written = false;
        for (size_t i = 0; i < feed.size(); ++i) {
            // Audio before the first written video packet is dropped without a message, as
            // documented: it has no place on the video clock yet.
            const bool video = feed[i].packet.stream_type == VXHLS_STREAM_VIDEO;
            const bool expected = accepted[i] && (video || video_written);
            if (video && accepted[i]) video_written = true;
            if (expected && payloads.find(feed[i].marker) == std::string::npos) {
                if (++missing <= 3)
                    ADD_FAILURE() << "accepted packet " << feed[i].marker << " is in no segment";
            }
        }
        CustomIoFactoryRelease(&factory);
    }
    ++figures.runs;
#ifdef VXHLS_SWEEP_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leak";
#endif
    return faults.count;
}

void sweep(Mode mode, int32_t video_codec) {
    silence_ffmpeg_log();
    SweepFigures figures;
    figures.allocation_points = run_scenario(0, mode, video_codec, figures);
    ASSERT_GT(figures.allocation_points, 0);
    int64_t k = 1;
    for (;; ++k) {
        const int64_t counted = run_scenario(k, mode, video_codec, figures);
        if (counted < k) break;                    // the run completed without reaching k
        if (::testing::Test::HasFailure()) break;  // the first failing k tells the story
    }
    std::printf(
        "%s sweep, video codec %d: %lld allocation points, %lld runs; created %d, create refused "
        "%d, "
        "header failed %d, packets refused %d, trailer failed %d\n",
        mode == Mode::kSingle ? "single" : "persistent", video_codec,
        static_cast<long long>(figures.allocation_points), static_cast<long long>(figures.runs),
        figures.created, figures.create_refused, figures.header_failed, figures.packets_refused,
        figures.trailer_failed);
    ::testing::Test::RecordProperty("allocation_points",
                                    static_cast<int>(figures.allocation_points));
    EXPECT_GE(k, figures.allocation_points);
}

TEST(AllocationSweep, EachAllocationFailsOnce) {
    sweep(Mode::kSingle, VXHLS_VIDEO_H264);
}

TEST(AllocationSweep, AllocationsFailFromThenOn) {
    sweep(Mode::kPersistent, VXHLS_VIDEO_H264);
}

// A codec code the library does not know: no video stream to split on, so every packet may split.
TEST(AllocationSweep, UnknownVideoCodecEachAllocationFailsOnce) {
    sweep(Mode::kSingle, 0);
}

}  // namespace
