/* The worked example through the C interface, recorded for the binding's tests to compare with:
 * one H.264 stream in time base 1/10 on "live.m3u8", a frame at every pts 0..39 with a key frame
 * every 7. Writes into DIR (which must exist) events.txt, one line per callback
 * ("open 2 live0.ts", "close 2 live0.ts 1.400000 0 13 128"), and each stream's bytes as
 * NN.bin, numbered in the order the streams were opened.
 *   worked_example_host DIR */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "vxhls.h"

typedef struct Recorder {
    const char* dir;
    FILE* events;
    int streams;
    int failures;
} Recorder;

/* The library's callbacks have no user argument; this host has one recorder, made in main. */
static Recorder* recorder;

typedef struct Stream {
    FILE* bytes;
    char name[64];
} Stream;
static Stream streams[32];

static int32_t write_bytes(void* opaque, uint8_t* buf, int32_t size) {
    Stream* stream = ((CustomIO*)opaque)->managed_opaque;
    if (fwrite(buf, 1, (size_t)size, stream->bytes) != (size_t)size) ++recorder->failures;
    return size;
}

static void open_io(CustomIO** slot, const char* name, IoKind kind) {
    char path[1024];
    Stream* stream;
    void* parked;
    fprintf(recorder->events, "open %" PRId32 " %s\n", kind, name);
    if (recorder->streams == 32) {
        ++recorder->failures;
        return;
    }
    stream = &streams[recorder->streams];
    snprintf(path, sizeof path, "%s/%02d.bin", recorder->dir, recorder->streams++);
    snprintf(stream->name, sizeof stream->name, "%s", name);
    stream->bytes = fopen(path, "wb");
    if (stream->bytes == NULL) {
        ++recorder->failures;
        return;
    }
    CustomIOCreate(NULL, slot, 1, NULL, write_bytes, NULL);
    parked = stream;
    CustomIOSetManagedOpaque(slot, &parked);
}

static void close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                     int64_t last_pts, int32_t flags) {
    void* parked = NULL;
    Stream* stream;
    CustomIOGetManagedOpaque(handle, &parked);
    CustomIORelease(handle);
    stream = parked;
    fprintf(recorder->events, "close %" PRId32 " %s %.6f %" PRId64 " %" PRId64 " %" PRId32 "\n",
            kind, stream->name, duration, first_pts, last_pts, flags);
    if (fclose(stream->bytes) != 0) ++recorder->failures;
}

int main(int argc, char** argv) {
    static const uint8_t payload[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    char path[1024];
    Recorder host = {0};
    CustomIoFactory* factory = NULL;
    HlsMuxer* muxer = NULL;
    HlsMuxerSettings settings;
    int64_t pts;

    if (argc != 2) {
        fprintf(stderr, "usage: worked_example_host DIR\n");
        return 2;
    }
    host.dir = argv[1];
    snprintf(path, sizeof path, "%s/events.txt", host.dir);
    host.events = fopen(path, "w");
    if (host.events == NULL) return 1;
    recorder = &host;

    CustomIoFactoryCreate(&factory, open_io, close_io, "live.m3u8");
    memset(&settings, 0, sizeof settings);
    settings.io_factory = factory;
    settings.video_codec = VXHLS_VIDEO_H264;
    settings.time_base_den = 10;
    settings.time_base_num = 1;
    settings.width = 64;
    settings.height = 48;
    HlsMuxerCreate(&muxer, &settings);
    if (muxer == NULL) return 1;
    for (pts = 0; pts < 40; ++pts) {
        DataPacket packet;
        memset(&packet, 0, sizeof packet);
        packet.stream_type = VXHLS_STREAM_VIDEO;
        packet.flags = pts % 7 == 0 ? VXHLS_PACKET_FLAG_KEY : 0;
        packet.duration = 1;
        packet.pts = pts;
        packet.dts = pts;
        packet.data = payload;
        packet.size = (int32_t)sizeof payload;
        HlsMuxerWriteDataPacket(muxer, &packet);
    }
    HlsMuxerRelease(&muxer);
    CustomIoFactoryRelease(&factory);
    if (fclose(host.events) != 0) ++host.failures;
    return host.failures == 0 ? 0 : 1;
}
