/*
 * A host written from the documented byte layouts alone: it does not include the library's
 * header. The four records are raw bytes read and written at their documented offsets, and the
 * nine functions are declared here. It drives the six CustomIO/factory exports, then a muxer with
 * one H.264 stream in time base 1/10 (a frame at every pts 0..39, key frames every 7), and checks
 * every callback with its arguments and the bytes of every playlist. Exits non-zero on any
 * mismatch.
 */
#include <inttypes.h>
#include <libavformat/avio.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The callback types, as the layouts describe them. */
typedef int32_t (*rw_fn)(void* opaque, uint8_t* buf, int32_t size);
typedef int64_t (*seek_fn)(void* opaque, int64_t offset, int32_t whence);
typedef void (*open_io_fn)(void** slot, const char* name, int32_t kind);
typedef void (*close_io_fn)(void** handle, double duration, int32_t kind, int64_t first_pts,
                            int64_t last_pts, int32_t flags);

/* The nine exports. A CustomIO, a factory and a muxer are held as plain pointers. */
extern void CustomIOCreate(void* user_data, void** out, int32_t write_flag, rw_fn read_packet,
                           rw_fn write_packet, seek_fn seek);
extern void CustomIORelease(void** slot);
extern void CustomIOSetManagedOpaque(void** slot, void* const* value);
extern void CustomIOGetManagedOpaque(void** slot, void** value);
extern void CustomIoFactoryCreate(void** out, open_io_fn open_io, close_io_fn close_io,
                                  const char* url);
extern void CustomIoFactoryRelease(void** slot);
extern void HlsMuxerCreate(void** out, const void* settings);
extern void HlsMuxerWriteDataPacket(void* muxer, const void* packet);
extern void HlsMuxerRelease(void** slot);

/* CustomIO, 64 bytes. */
enum {
    CIO_MANAGED_OPAQUE = 0,
    CIO_USER_DATA = 8,
    CIO_IO = 16,
    CIO_BUFFER = 24,
    /* Read as an int32 at bytes 32 to 35. The next field starts at 40 because pointers take 8
       bytes and sit on 8-byte boundaries. */
    CIO_BUFFER_SIZE = 32,
    CIO_READ = 40,
    CIO_WRITE = 48,
    CIO_SEEK = 56
};
/* CustomIoFactory, 24 bytes. */
enum { FACTORY_OPEN_IO = 0, FACTORY_CLOSE_IO = 8, FACTORY_URL = 16 };
/* HlsMuxerSettings: 68 bytes read. */
enum {
    /* The last byte read is at offset 67. The size is rounded up to a multiple of 8, so the record
       ends in four bytes of fill. */
    SETTINGS_SIZE = 72,
    SET_IO_FACTORY = 0,
    SET_VIDEO_CODEC = 20,
    SET_TIME_BASE_DEN = 24,
    SET_TIME_BASE_NUM = 28,
    SET_WIDTH = 32,
    SET_HEIGHT = 36,
    SET_HAS_AUDIO = 40
};
/* DataPacket: 44 bytes read. */
enum {
    PACKET_SIZE = 48,
    PKT_STREAM_TYPE = 0,
    PKT_FLAGS = 4,
    /* Four bytes wide, which leaves a gap at 12 to 15 before the 8-byte pts at 16; drive_muxer
       keeps its fill there. */
    PKT_DURATION = 8,
    PKT_PTS = 16,
    PKT_DTS = 24,
    PKT_DATA = 32,
    PKT_SIZE = 40
};

/* Raised by CHECK and by the comparisons in drive_muxer that print their own message; main turns a
   nonzero total into exit code 1. */
static int failures = 0;

/* Records a failure and carries on, so one run can report several mismatches. Code that goes on to
   use a checked pointer needs its own test and return. The do/while makes the macro a single
   statement, which keeps it correct under an unbraced if. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

/* memcpy reads the field without giving the record a C type and without needing an aligned
   address. */
static void* get_ptr(const void* base, size_t offset) {
    void* value;
    memcpy(&value, (const unsigned char*)base + offset, sizeof value);
    return value;
}
static int32_t get_i32(const void* base, size_t offset) {
    int32_t value;
    memcpy(&value, (const unsigned char*)base + offset, sizeof value);
    return value;
}
static void put_ptr(void* base, size_t offset, const void* value) {
    /* Copies the pointer itself, not what it points to, so the pointee must stay alive while the
       record is in use. */
    memcpy((unsigned char*)base + offset, &value, sizeof value);
}
static void put_i32(void* base, size_t offset, int32_t value) {
    memcpy((unsigned char*)base + offset, &value, sizeof value);
}
static void put_i64(void* base, size_t offset, int64_t value) {
    memcpy((unsigned char*)base + offset, &value, sizeof value);
}
/* Function pointers are compared as the bytes stored in the record. */
static int field_is_rw(const void* base, size_t offset, rw_fn fn) {
    return memcmp((const unsigned char*)base + offset, &fn, sizeof fn) == 0;
}
static int field_is_seek(const void* base, size_t offset, seek_fn fn) {
    return memcmp((const unsigned char*)base + offset, &fn, sizeof fn) == 0;
}

/* ---- The six CustomIO and factory exports. ---- */

struct Write {
    void* opaque;
    void* parked_seen; /* the value at offset 0 of the opaque pointer during the call */
    int32_t size;
};
static struct Write bridge_writes[16];
static int bridge_write_count = 0;
static unsigned char bridge_received[16384];
static size_t bridge_received_size = 0;

static int32_t bridge_write(void* opaque, uint8_t* buf, int32_t size) {
    /* Only the first 16 calls are recorded, but the count goes on rising, so surplus calls still
       fail the count check in drive_bridge. */
    if (bridge_write_count < 16) {
        struct Write* w = &bridge_writes[bridge_write_count];
        w->opaque = opaque;
        w->parked_seen = get_ptr(opaque, CIO_MANAGED_OPAQUE);
        w->size = size;
    }
    ++bridge_write_count;
    /* A chunk that would overrun the buffer is not copied, though its call is still counted. The
       5000 bytes sent by drive_bridge fit in the 16384. */
    if (bridge_received_size + (size_t)size <= sizeof bridge_received) {
        memcpy(bridge_received + bridge_received_size, buf, (size_t)size);
        bridge_received_size += (size_t)size;
    }
    return size;
}
static int32_t bridge_read(void* opaque, uint8_t* buf, int32_t size) {
    (void)opaque, (void)buf, (void)size;
    /* Serves as a known address for the check of the CIO_READ field; if it were called, -1 would
       report failure. */
    return -1;
}
static int64_t bridge_seek(void* opaque, int64_t offset, int32_t whence) {
    (void)opaque, (void)offset, (void)whence;
    return -1;
}
static void unused_open(void** slot, const char* name, int32_t kind) {
    (void)slot, (void)name, (void)kind;
}
static void unused_close(void** handle, double duration, int32_t kind, int64_t first_pts,
                         int64_t last_pts, int32_t flags) {
    (void)handle, (void)duration, (void)kind, (void)first_pts, (void)last_pts, (void)flags;
}

static void drive_bridge(void) {
    int user = 0;
    void* cio = NULL;
    CustomIOCreate(&user, &cio, 1, bridge_read, bridge_write, bridge_seek);
    CHECK(cio != NULL);
    /* The checks below read through cio, so a failed create ends this part here; main still runs
       drive_muxer. */
    if (cio == NULL) return;
    CHECK(get_ptr(cio, CIO_MANAGED_OPAQUE) == NULL);
    CHECK(get_ptr(cio, CIO_USER_DATA) == &user);
    CHECK(get_ptr(cio, CIO_IO) != NULL);
    CHECK(get_i32(cio, CIO_BUFFER_SIZE) == 4096);
    CHECK(field_is_rw(cio, CIO_READ, bridge_read));
    CHECK(field_is_rw(cio, CIO_WRITE, bridge_write));
    CHECK(field_is_seek(cio, CIO_SEEK, bridge_seek));
    const unsigned char* buffer = get_ptr(cio, CIO_BUFFER);
    CHECK(buffer != NULL);
    if (buffer != NULL) {
        int zero = 1;
        /* Stays 1 only if each of the 4096 bytes is zero. The scan has to come before anything is
           written to the stream. */
        for (int i = 0; i < 4096; ++i) zero &= buffer[i] == 0;
        CHECK(zero);
    }
    AVIOContext* io = get_ptr(cio, CIO_IO);
    /* This link is why bridge_write gets the CustomIO's address as opaque. host_close depends on
       it too, since its handle is the address of this field. */
    CHECK(io->opaque == cio);

    /* Park, replace, take once. */
    int a = 0, b = 0;
    void* value = &a;
    CustomIOSetManagedOpaque(&cio, &value);
    CHECK(get_ptr(cio, CIO_MANAGED_OPAQUE) == &a);
    /* A second set with no take in between must replace the first value: the next take gives &b,
       and the one after it gives null, not &a. */
    value = &b;
    CustomIOSetManagedOpaque(&cio, &value);
    void* taken = NULL;
    CustomIOGetManagedOpaque(&cio, &taken);
    CHECK(taken == &b);
    CustomIOGetManagedOpaque(&cio, &taken);
    CHECK(taken == NULL);

    /* Bytes through the stream: a full buffer at once, the rest at the flush; the callback sees
     * the CustomIO's address as opaque and the parked value at its offset 0. */
    value = &a;
    CustomIOSetManagedOpaque(&cio, &value);
    unsigned char sent[5000];
    /* Neighbouring bytes differ, so a lost or repeated byte shows in the memcmp. Values wrap at
       256: index 0 gives 5, index 1 gives 18, and index 20 gives 265, stored as 9. */
    for (int i = 0; i < 5000; ++i) sent[i] = (unsigned char)(i * 13 + 5);
    avio_write(io, sent, 5000);
    /* The first 4096 bytes fill the buffer and go out during avio_write; the other 5000 - 4096 =
       904 wait for avio_flush. */
    CHECK(bridge_write_count == 1);
    avio_flush(io);
    CHECK(bridge_write_count == 2);
    CHECK(bridge_writes[0].size == 4096 && bridge_writes[1].size == 904);
    for (int i = 0; i < 2; ++i) {
        CHECK(bridge_writes[i].opaque == cio);
        CHECK(bridge_writes[i].parked_seen == &a);
    }
    CHECK(bridge_received_size == 5000 && memcmp(bridge_received, sent, 5000) == 0);

    CustomIORelease(&cio);
    CHECK(cio == NULL);
    /* The slot is already null here; a second release must accept that and leave it null. */
    CustomIORelease(&cio);
    CHECK(cio == NULL);

    const char* url = "x.m3u8";
    void* factory = NULL;
    CustomIoFactoryCreate(&factory, unused_open, unused_close, url);
    CHECK(factory != NULL);
    if (factory != NULL) {
        open_io_fn open_fn = unused_open;
        close_io_fn close_fn = unused_close;
        CHECK(memcmp((unsigned char*)factory + FACTORY_OPEN_IO, &open_fn, sizeof open_fn) == 0);
        CHECK(memcmp((unsigned char*)factory + FACTORY_CLOSE_IO, &close_fn, sizeof close_fn) == 0);
        /* Compares addresses, not text: the factory holds the caller's own pointer, so the string
           must live as long as the factory is used. */
        CHECK(get_ptr(factory, FACTORY_URL) == url);
    }
    CustomIoFactoryRelease(&factory);
    CHECK(factory == NULL);
    CustomIoFactoryRelease(&factory);
    CHECK(factory == NULL);
}

/* ---- The muxer, through its factory. ---- */

enum { MAX_STREAMS = 32, MAX_EVENTS = 64 };

/* One record per opened stream. host_open parks its address in the CustomIO, stream_write looks it
   up there, and host_close takes it back. The bytes stay allocated after the close so that
   drive_muxer can compare them. */
struct Stream {
    int32_t kind;
    char name[64];
    void* cio;
    unsigned char* bytes;
    size_t size;
    /* Set in host_close before the release, so bytes that arrived during the release would make it
       differ from size. */
    size_t size_at_close;
    int closes;
};
/* Entries are not reused and the array does not move, so a parked pointer stays valid after its
   stream closes. The expected run opens nine of the 32. */
static struct Stream streams[MAX_STREAMS];
static int stream_count = 0;
static char events[MAX_EVENTS][160];
static int event_count = 0;

static void add_event(const char* text) {
    /* Text past 159 characters is cut. Events past the 64th are counted but not stored, so the
       count check still notices them. */
    if (event_count < MAX_EVENTS) snprintf(events[event_count], sizeof events[0], "%s", text);
    ++event_count;
}

static int32_t stream_write(void* opaque, uint8_t* buf, int32_t size) {
    /* The host finds its stream through the value parked at offset 0 of the CustomIO. */
    struct Stream* s = get_ptr(opaque, CIO_MANAGED_OPAQUE);
    /* CHECK does not return, so the null test below is still needed. A write that comes after
       host_close has marked the stream closed fails here. */
    CHECK(s != NULL && s->cio == opaque && s->closes == 0);
    if (s == NULL || size < 0) return -1;
    /* The new pointer is kept apart until realloc succeeds; on failure s->bytes still owns the old
       block, which drive_muxer frees at its end. */
    unsigned char* grown = realloc(s->bytes, s->size + (size_t)size);
    if (grown == NULL) return -1;
    memcpy(grown + s->size, buf, (size_t)size);
    s->bytes = grown;
    s->size += (size_t)size;
    return size;
}

static void host_open(void** slot, const char* name, int32_t kind) {
    char text[160];
    snprintf(text, sizeof text, "open %" PRId32 " %s", kind, name);
    add_event(text);
    CHECK(*slot == NULL);
    /* With the table full the slot stays null, though the event has already been logged. */
    if (stream_count >= MAX_STREAMS) return;
    struct Stream* s = &streams[stream_count++];
    memset(s, 0, sizeof *s);
    s->kind = kind;
    snprintf(s->name, sizeof s->name, "%s", name);
    CustomIOCreate(NULL, slot, 1, NULL, stream_write, NULL); /* the out slot serves as the slot */
    s->cio = *slot;
    /* Parked only after s->cio is set, because stream_write compares that field with its opaque
       argument. */
    void* value = s;
    CustomIOSetManagedOpaque(slot, &value);
}

/* Undoes host_open in a fixed order: read the CustomIO from the handle, take the parked stream
   back, log the event and mark the stream closed, then release. The release comes last because the
   handle lies inside the AVIOContext. */
static void host_close(void** handle, double duration, int32_t kind, int64_t first_pts,
                       int64_t last_pts, int32_t flags) {
    void* cio = *handle;
    /* The handle is the address of the opaque field of the stream's AVIOContext. */
    AVIOContext* io = get_ptr(cio, CIO_IO);
    CHECK((void*)handle == (void*)&io->opaque);
    void* parked = NULL;
    CustomIOGetManagedOpaque(handle, &parked);
    struct Stream* s = parked;
    CHECK(s != NULL && s->cio == cio);
    char text[160];
    snprintf(text, sizeof text, "close %" PRId32 " %s %.6f %" PRId64 " %" PRId64 " %" PRId32, kind,
             s != NULL ? s->name : "?", duration, first_pts, last_pts, flags);
    add_event(text);
    if (s != NULL) {
        ++s->closes;
        s->size_at_close = s->size;
        s->cio = NULL;
    }
    CustomIORelease(handle); /* the handle is gone after this */
}

/* Times count tenths of a second. Key frames fall at 0, 7, 14, 21, 28 and 35, and new segments
   start at 14, 21 and 35, the first key frames at or past 1, 2 and 3 seconds. Those at 7 (0.7 s)
   and 28 (2.8 s) start none. So live0.ts holds pts 0 to 13, which is 14 frames of 0.1 s, or
   1.400000. */
static const char* const expected_events[] = {
    "open 0 live.m3u8",
    "open 2 live0.ts",
    "close 2 live0.ts 1.400000 0 13 128",
    "open 2 live1.ts",
    "open 3 live.m3u8",
    "close 3 live.m3u8 0.000000 0 0 0",
    "close 2 live1.ts 0.700000 14 20 128",
    "open 2 live2.ts",
    "open 3 live.m3u8",
    "close 3 live.m3u8 0.000000 0 0 0",
    "close 2 live2.ts 1.400000 21 34 128",
    "open 2 live3.ts",
    "open 3 live.m3u8",
    "close 3 live.m3u8 0.000000 0 0 0",
    "open 3 live.m3u8",
    "close 3 live.m3u8 0.000000 0 0 0",
    "close 2 live3.ts 0.500000 35 39 128",
    "close 0 live.m3u8 0.000000 0 0 0",
};

#define PLAYLIST_HEAD \
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
#define ENTRY0 "#EXTINF:1.400000,\nlive0.ts\n"
#define ENTRY1 "#EXTINF:0.700000,\nlive1.ts\n"
#define ENTRY2 "#EXTINF:1.400000,\nlive2.ts\n"
#define ENTRY3 "#EXTINF:0.500000,\nlive3.ts\n"

/* Listed in the order the playlists are opened. Each one is a complete text that repeats the
   earlier entries, and only the last, written just before live3.ts closes, carries the end marker. */
static const char* const expected_playlists[] = {
    PLAYLIST_HEAD ENTRY0,
    PLAYLIST_HEAD ENTRY0 ENTRY1,
    PLAYLIST_HEAD ENTRY0 ENTRY1 ENTRY2,
    PLAYLIST_HEAD ENTRY0 ENTRY1 ENTRY2 ENTRY3 "#EXT-X-ENDLIST\n",
};

static void drive_muxer(void) {
    static const char url[] = "live.m3u8";
    void* factory = NULL;
    CustomIoFactoryCreate(&factory, host_open, host_close, url);
    CHECK(factory != NULL);
    if (factory == NULL) return;

    /* Every byte the library does not read holds junk, so a misplaced field shows. */
    _Alignas(8) unsigned char settings[SETTINGS_SIZE];
    /* The fill must come before the fields are set, since it overwrites the whole record. */
    memset(settings, 0xA5, sizeof settings);
    put_ptr(settings, SET_IO_FACTORY, factory);
    put_i32(settings, SET_VIDEO_CODEC, 28); /* H.264 */
    put_i32(settings, SET_TIME_BASE_DEN, 10);
    put_i32(settings, SET_TIME_BASE_NUM, 1);
    put_i32(settings, SET_WIDTH, 64);
    put_i32(settings, SET_HEIGHT, 48);
    /* Clears one byte only. Bytes 41 to 43 keep 0xA5, so reading the flag as a wider integer would
       give a nonzero value. */
    settings[SET_HAS_AUDIO] = 0;

    void* muxer = (void*)&muxer; /* the library sets the slot to null first */
    HlsMuxerCreate(&muxer, settings);
    CHECK(muxer != NULL);
    if (muxer == NULL) {
        CustomIoFactoryRelease(&factory);
        return;
    }

    /* The same eight bytes serve each packet, so only the flags and timestamps tell one frame from
       another. */
    static const unsigned char payload[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    for (int64_t pts = 0; pts < 40; ++pts) {
        _Alignas(8) unsigned char packet[PACKET_SIZE];
        memset(packet, 0xA5, sizeof packet);
        put_i32(packet, PKT_STREAM_TYPE, 0);
        /* Gives 1 for pts 0, 7, 14, 21, 28 and 35, and 0 for the rest; the expected segment cuts
           depend on this spacing. */
        put_i32(packet, PKT_FLAGS, pts % 7 == 0 ? 1 : 0);
        put_i32(packet, PKT_DURATION, 1);
        put_i64(packet, PKT_PTS, pts);
        put_i64(packet, PKT_DTS, pts);
        put_ptr(packet, PKT_DATA, payload);
        put_i32(packet, PKT_SIZE, (int32_t)sizeof payload);
        HlsMuxerWriteDataPacket(muxer, packet);
    }
    /* Released before the events are compared, because the table also expects the closes of the
       last segment and of the output stream. */
    HlsMuxerRelease(&muxer);
    CHECK(muxer == NULL);
    HlsMuxerRelease(&muxer);
    /* The factory goes after the muxer, which was given its address in the settings. */
    CustomIoFactoryRelease(&factory);
    CHECK(factory == NULL);

    const int expected_count = (int)(sizeof expected_events / sizeof expected_events[0]);
    CHECK(event_count == expected_count);
    /* Bounded by both counts, as event_count can pass the stored 64. A surplus event is compared
       with "(none)"; a missing one shows only in the count check above. */
    for (int i = 0; i < event_count && i < MAX_EVENTS; ++i) {
        const char* want = i < expected_count ? expected_events[i] : "(none)";
        if (strcmp(events[i], want) != 0) {
            fprintf(stderr, "event %d: got \"%s\", expected \"%s\"\n", i, events[i], want);
            ++failures;
        }
    }

    int playlists = 0;
    for (int i = 0; i < stream_count; ++i) {
        const struct Stream* s = &streams[i];
        CHECK(s->closes == 1);
        CHECK(s->size_at_close == s->size); /* every byte came before the close */
        if (s->kind == 0) {
            CHECK(s->size == 0); /* the library writes nothing into its own output stream */
        } else if (s->kind == 2) {
            /* MPEG-TS is a run of 188-byte packets, each starting with the sync byte 0x47. The
               size test comes first, so bytes[0] is read only when there is data. */
            CHECK(s->size > 0 && s->size % 188 == 0 && s->bytes[0] == 0x47);
        } else if (s->kind == 3) {
            /* A fifth playlist would have no expected text; the empty string keeps the index in
               range, and the count check after the loop reports the surplus. */
            const char* want = playlists < 4 ? expected_playlists[playlists] : "";
            if (s->size != strlen(want) || memcmp(s->bytes, want, s->size) != 0) {
                /* The stored bytes have no terminating zero, so the precision limits how much is
                   printed. */
                fprintf(stderr, "playlist %d differs: got\n%.*s\nexpected\n%s\n", playlists,
                        (int)s->size, s->bytes != NULL ? (const char*)s->bytes : "", want);
                ++failures;
            }
            ++playlists;
        }
    }
    CHECK(playlists == 4);
    /* Comes after the comparisons, which still read these buffers; free accepts the null pointer
       of a stream that got no bytes. */
    for (int i = 0; i < stream_count; ++i) free(streams[i].bytes);
}

int main(void) {
    drive_bridge();
    drive_muxer();
    if (failures != 0) {
        fprintf(stderr, "layout host: %d check(s) failed\n", failures);
        return 1;
    }
    printf("layout host: all checks passed\n");
    return 0;
}
