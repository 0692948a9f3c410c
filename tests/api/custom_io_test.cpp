// CustomIO and CustomIoFactory through the six exports: the documented fields, the parked value,
// null slots, and bytes written through a stream's AVIOContext reaching the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "vxhls.h"

namespace {

// One call of the write callback. The bytes are copied because FFmpeg refills the same buffer once
// the callback returns.
struct WriteCall {
    void* opaque;
    std::string bytes;
};

// Shared by the tests that install record_write, so a test that counts calls must clear it first.
std::vector<WriteCall> g_writes;

// Returning the full size reports the chunk as written; a negative value would put the AVIOContext
// into an error state.
int32_t record_write(void* opaque, uint8_t* buf, int32_t size) {
    g_writes.push_back(
        {opaque, std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(size))});
    return size;
}

// Needed for its address only: the test compares the stored pointer and reads nothing through the
// stream.
int32_t dummy_read(void*, uint8_t*, int32_t) {
    return -1;
}
int64_t dummy_seek(void*, int64_t, int32_t) {
    return -1;
}

void dummy_open(CustomIO**, const char*, IoKind) {}
void dummy_close(CustomIO**, double, IoKind, int64_t, int64_t, int32_t) {}

AVIOContext* avio_of(CustomIO* cio) {
    return static_cast<AVIOContext*>(cio->io);
}

// Runs once for a writing and once for a reading stream, checking the host's view of the fields
// first and then FFmpeg's.
TEST(CustomIO, CreateFillsEveryDocumentedField) {
    int user = 0;
    for (int32_t write_flag : {1, 0}) {
        SCOPED_TRACE(write_flag);
        CustomIO* cio = nullptr;
        CustomIOCreate(&user, &cio, write_flag, &dummy_read, &record_write, &dummy_seek);
        ASSERT_NE(cio, nullptr);
        EXPECT_EQ(cio->managed_opaque, nullptr);
        EXPECT_EQ(cio->user_data, &user);
        EXPECT_EQ(cio->buffer_size, 4096);
        ASSERT_NE(cio->buffer, nullptr);
        const std::vector<uint8_t> zeros(4096, 0);
        EXPECT_EQ(std::memcmp(cio->buffer, zeros.data(), zeros.size()), 0);
        EXPECT_EQ(cio->read_packet, &dummy_read);
        EXPECT_EQ(cio->write_packet, &record_write);
        EXPECT_EQ(cio->seek, &dummy_seek);

        AVIOContext* io = avio_of(cio);
        ASSERT_NE(io, nullptr);
        EXPECT_EQ(io->opaque, cio);  // FFmpeg hands the CustomIO's address to the callbacks
        // The same address, not just equal contents: the buffer the host sees is the one FFmpeg
        // works in.
        EXPECT_EQ(io->buffer, cio->buffer);
        EXPECT_EQ(io->buffer_size, 4096);
        EXPECT_EQ(io->write_flag, write_flag);

        CustomIORelease(&cio);
        EXPECT_EQ(cio, nullptr);
    }
}

TEST(CustomIO, ParkedValueIsReplacedAndTakenOnce) {
    CustomIO* cio = nullptr;
    CustomIOCreate(nullptr, &cio, 1, nullptr, &record_write, nullptr);
    ASSERT_NE(cio, nullptr);

    int first = 0, second = 0;
    void* value = &first;
    // Takes the address of the variable but parks what it holds: managed_opaque becomes &first,
    // not &value, so changing value afterwards has no effect until the next set.
    CustomIOSetManagedOpaque(&cio, &value);
    EXPECT_EQ(cio->managed_opaque, &first);
    value = &second;
    CustomIOSetManagedOpaque(&cio, &value);

    // Starts as &first, the replaced value, so the check passes only if the call really writes
    // &second here.
    void* taken = &first;
    CustomIOGetManagedOpaque(&cio, &taken);
    EXPECT_EQ(taken, &second);
    EXPECT_EQ(cio->managed_opaque, nullptr);
    // taken still holds &second, so the null that follows shows that an empty slot overwrites the
    // output instead of leaving it as it was.
    CustomIOGetManagedOpaque(&cio, &taken);
    EXPECT_EQ(taken, nullptr);

    // A value left parked is dropped by the release; the next stream starts empty.
    CustomIOSetManagedOpaque(&cio, &value);
    CustomIORelease(&cio);
    EXPECT_EQ(cio, nullptr);
    CustomIOCreate(nullptr, &cio, 1, nullptr, &record_write, nullptr);
    ASSERT_NE(cio, nullptr);
    CustomIOGetManagedOpaque(&cio, &taken);
    EXPECT_EQ(taken, nullptr);
    CustomIORelease(&cio);
}

TEST(CustomIO, ReleaseOnNullSlotsDoesNothing) {
    CustomIO* cio = nullptr;
    CustomIORelease(&cio);
    EXPECT_EQ(cio, nullptr);
    CustomIoFactory* factory = nullptr;
    CustomIoFactoryRelease(&factory);
    EXPECT_EQ(factory, nullptr);
}

TEST(CustomIoFactory, CreateStoresTheHostPointersAndReleaseClearsTheSlot) {
    // A named array, so the test can compare addresses; it outlives the factory, which keeps only
    // the pointer.
    const char url[] = "out/live.m3u8";
    CustomIoFactory* factory = nullptr;
    CustomIoFactoryCreate(&factory, &dummy_open, &dummy_close, url);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->open_io, &dummy_open);
    EXPECT_EQ(factory->close_io, &dummy_close);
    EXPECT_EQ(factory->url, url);  // the host's pointer, not a copy
    CustomIoFactoryRelease(&factory);
    EXPECT_EQ(factory, nullptr);
    // The first release nulled the slot, so a second one through the same variable finds nothing
    // to free.
    CustomIoFactoryRelease(&factory);
    EXPECT_EQ(factory, nullptr);
}

// The host's write callback gets full 4096-byte buffers while the stream is written, and the
// rest at the flush, with the CustomIO's address as opaque, byte for byte.
TEST(CustomIO, BytesReachTheWriteCallbackInBufferSizedChunks) {
    // One feed: the writes made into the stream and the sizes of the callback calls they must lead
    // to, the flush included.
    struct Case {
        const char* what;
        std::vector<int> writes;  // sizes of the avio_write calls
        std::vector<size_t> chunks;
    };
    // 10000 bytes are 2 * 4096 + 1808: two full chunks, then the rest at the flush. Five writes of
    // 1000 make 5000, so the fifth fills the buffer and sends 4096, leaving 904. Exactly 4096 goes
    // out during the write, and the flush adds no empty chunk.
    const Case cases[] = {
        {"one large write", {10000}, {4096, 4096, 1808}},
        {"small writes", {1000, 1000, 1000, 1000, 1000}, {4096, 904}},
        {"exactly one buffer", {4096}, {4096}},
        {"less than a buffer", {17}, {17}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_writes.clear();
        CustomIO* cio = nullptr;
        CustomIOCreate(nullptr, &cio, 1, nullptr, &record_write, nullptr);
        ASSERT_NE(cio, nullptr);
        std::string sent;
        for (int size : c.writes) {
            std::string block;
            for (int i = 0; i < size; ++i) {
                // The value depends on the position in the whole stream, not in the block. It
                // repeats every 251 bytes, which does not divide 4096: the first chunk starts with
                // 0, the second with 4096 * 7 % 251 = 58, so swapped or repeated chunks show.
                block.push_back(static_cast<char>((sent.size() + block.size()) * 7 % 251));
            }
            avio_write(avio_of(cio), reinterpret_cast<const unsigned char*>(block.data()), size);
            sent += block;
        }
        // Rounds down to the chunks already due: 10000 gives 2, 5000 gives 1, 17 gives 0.
        const size_t full = sent.size() / 4096;
        EXPECT_EQ(g_writes.size(), full) << "only full buffers before the flush";
        avio_flush(avio_of(cio));

        std::vector<size_t> chunks;
        std::string received;
        for (const WriteCall& w : g_writes) {
            // Has to run before the release, which sets cio to null.
            EXPECT_EQ(w.opaque, cio);
            chunks.push_back(w.bytes.size());
            received += w.bytes;
        }
        EXPECT_EQ(chunks, c.chunks);
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both byte strings on a
        // mismatch.
        EXPECT_TRUE(received == sent);
        CustomIORelease(&cio);
    }
}

}  // namespace
