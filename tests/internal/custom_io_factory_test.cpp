// The factory operations through which every stream is opened and finished: what open_stream
// gives for each thing a host may store, and what close_stream does, in which order, per kind.
#include "bridge/custom_io_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vxhls.h"

namespace {

using namespace vxhls;

// One small host for every test: it records what it sees in the order it sees it.
struct Host {
    enum class OpenMode { kStream, kNothing, kHollow } open_mode = OpenMode::kStream;
    bool release_in_close = true;

    std::vector<std::string> log;  // "open <kind> <name>", "write <n>", "close ..."
    CustomIO** open_slot = nullptr;
    bool slot_was_null = false;
    const char* open_name = nullptr;
    CustomIO* opened = nullptr;
    CustomIO hollow{};
    void* parked = nullptr;

    AVIOContext** watched_field = nullptr;  // the caller's field, to see it cleared before close
    bool field_null_in_close = false;
    CustomIO** close_handle = nullptr;
    CustomIO* handle_target = nullptr;
    void* taken_in_close = nullptr;
    std::string received;
};

Host* g_host = nullptr;

int32_t host_write(void* opaque, uint8_t* buf, int32_t size) {
    EXPECT_EQ(opaque, g_host->opened);
    g_host->log.push_back("write " + std::to_string(size));
    g_host->received.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
    return size;
}

void host_open(CustomIO** slot, const char* name, IoKind kind) {
    Host& h = *g_host;
    h.open_slot = slot;
    h.slot_was_null = *slot == nullptr;
    h.open_name = name;
    h.log.push_back("open " + std::to_string(kind) + " " + name);
    switch (h.open_mode) {
        case Host::OpenMode::kNothing: return;
        case Host::OpenMode::kHollow: *slot = &h.hollow; return;
        case Host::OpenMode::kStream: break;
    }
    CustomIOCreate(&h, slot, 1, nullptr, &host_write, nullptr);
    h.opened = *slot;
    void* value = &h.parked;
    CustomIOSetManagedOpaque(slot, &value);
}

void host_close(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                int64_t last_pts, int32_t flags) {
    Host& h = *g_host;
    char text[200];
    std::snprintf(text, sizeof text, "close %d %g %lld %lld %d", kind, duration,
                  static_cast<long long>(first_pts), static_cast<long long>(last_pts), flags);
    h.log.emplace_back(text);
    h.close_handle = handle;
    h.handle_target = *handle;
    h.field_null_in_close = h.watched_field != nullptr && *h.watched_field == nullptr;
    if (!h.release_in_close) return;
    CustomIOGetManagedOpaque(handle, &h.taken_in_close);
    CustomIORelease(handle);
    h.opened = nullptr;
}

class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_host = &host;
        CustomIoFactoryCreate(&factory, &host_open, &host_close, "live.m3u8");
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override {
        if (host.opened != nullptr) CustomIORelease(&host.opened);
        CustomIoFactoryRelease(&factory);
        g_host = nullptr;
    }
    Host host;
    CustomIoFactory* factory = nullptr;
};

TEST_F(FactoryTest, OpenStreamGivesTheStreamOfTheStoredCustomIO) {
    const char* name = "live7.ts";
    AVIOContext* io = open_stream(*factory, name, IO_KIND_SEGMENT);
    EXPECT_TRUE(host.slot_was_null);
    EXPECT_EQ(host.open_name, name);  // the caller's text itself, not a copy
    ASSERT_NE(host.opened, nullptr);
    EXPECT_EQ(io, host.opened->io);
    EXPECT_EQ(io->opaque, host.opened);
    EXPECT_EQ(host.log, (std::vector<std::string>{"open 2 live7.ts"}));
}

TEST_F(FactoryTest, OpenStreamGivesNullWhenTheHostStoresNoStream) {
    host.open_mode = Host::OpenMode::kNothing;
    EXPECT_EQ(open_stream(*factory, "live.m3u8", IO_KIND_PLAYLIST), nullptr);
    host.open_mode = Host::OpenMode::kHollow;  // a record whose io is null
    EXPECT_EQ(open_stream(*factory, "live.m3u8", IO_KIND_OUTPUT), nullptr);
    EXPECT_EQ(host.log, (std::vector<std::string>{"open 3 live.m3u8", "open 0 live.m3u8"}));
}

// Buffered bytes go out first, the caller's field is already null when close_io runs, and the
// handle is the address of the AVIOContext's opaque field.
TEST_F(FactoryTest, CloseStreamFlushesClearsTheFieldThenCallsCloseIo) {
    host.release_in_close = false;  // keep the stream alive to look at the handle afterwards
    AVIOContext* field = open_stream(*factory, "live0.ts", IO_KIND_SEGMENT);
    ASSERT_NE(field, nullptr);
    AVIOContext* io = field;
    const std::string payload(5000, 'x');
    avio_write(io, reinterpret_cast<const unsigned char*>(payload.data()),
               static_cast<int>(payload.size()));
    host.watched_field = &field;

    close_stream(*factory, &field, 1.5, IO_KIND_SEGMENT, 3, 9, SEGMENT_CLOSE_FLAGS);
    EXPECT_EQ(field, nullptr);
    EXPECT_TRUE(host.field_null_in_close);
    EXPECT_EQ(host.close_handle, reinterpret_cast<CustomIO**>(&io->opaque));
    EXPECT_EQ(host.handle_target, host.opened);
    EXPECT_EQ(host.log, (std::vector<std::string>{"open 2 live0.ts", "write 4096", "write 904",
                                                  "close 2 1.5 3 9 128"}));
    EXPECT_TRUE(host.received == payload);
}

TEST_F(FactoryTest, CloseStreamPassesZerosForEveryKindButSegments) {
    struct Case {
        IoKind kind;
        const char* close_line;
    };
    const Case cases[] = {
        {IO_KIND_OUTPUT, "close 0 0 0 0 0"},
        {IO_KIND_PLAYLIST, "close 3 0 0 0 0"},
        {IO_KIND_SEGMENT, "close 2 0 0 0 128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Whatever the caller gives is dropped for kinds 0 and 3.
        for (int64_t pts : {int64_t{0}, int64_t{5}, INT64_MIN}) {
            host.log.clear();
            AVIOContext* field = open_stream(*factory, "name", c.kind);
            ASSERT_NE(field, nullptr);
            const int32_t flags = c.kind == IO_KIND_SEGMENT ? SEGMENT_CLOSE_FLAGS : 77;
            close_stream(*factory, &field, 0.0, c.kind, pts, pts + 1, flags);
            ASSERT_EQ(host.log.size(), 2u);
            std::string expected = c.close_line;
            if (c.kind == IO_KIND_SEGMENT) {
                expected =
                    "close 2 0 " + std::to_string(pts) + " " + std::to_string(pts + 1) + " 128";
            }
            EXPECT_EQ(host.log[1], expected);
        }
    }
}

TEST_F(FactoryTest, CloseStreamPassesTheDurationForEveryKind) {
    for (IoKind kind : {IO_KIND_OUTPUT, IO_KIND_SEGMENT, IO_KIND_PLAYLIST}) {
        host.log.clear();
        AVIOContext* field = open_stream(*factory, "name", kind);
        close_stream(*factory, &field, 2.25, kind, 0, 0, 0);
        ASSERT_EQ(host.log.size(), 2u);
        EXPECT_EQ(host.log[1].rfind("close " + std::to_string(kind) + " 2.25 ", 0), 0u)
            << host.log[1];
    }
}

TEST_F(FactoryTest, CloseStreamOnANullFieldMakesNoCallback) {
    AVIOContext* field = nullptr;
    close_stream(*factory, &field, 1.0, IO_KIND_SEGMENT, 1, 2, SEGMENT_CLOSE_FLAGS);
    EXPECT_EQ(field, nullptr);
    EXPECT_TRUE(host.log.empty());
}

// Inside close_io the host takes its parked value and frees the stream through the handle, which
// lies inside the AVIOContext being freed; nothing touches it afterwards (ASan would tell).
TEST_F(FactoryTest, HostTakesItsValueAndReleasesThroughTheHandle) {
    for (IoKind kind : {IO_KIND_OUTPUT, IO_KIND_SEGMENT, IO_KIND_PLAYLIST}) {
        SCOPED_TRACE(kind);
        host.taken_in_close = nullptr;
        AVIOContext* field = open_stream(*factory, "live.m3u8", kind);
        ASSERT_NE(field, nullptr);
        avio_write(field, reinterpret_cast<const unsigned char*>("abc"), 3);
        close_stream(*factory, &field, 0.0, kind, 0, 0, 0);
        EXPECT_EQ(field, nullptr);
        EXPECT_EQ(host.taken_in_close, &host.parked);
        EXPECT_EQ(host.opened, nullptr);
    }
}

}  // namespace
