/* A minimal vxhls host: every stream the library opens becomes a file in out/. */
#include <stdio.h>
#include <string.h>
#include <vxhls.h>

static int32_t write_bytes(void* opaque, uint8_t* buf, int32_t size) {
    FILE* file = ((CustomIO*)opaque)->user_data; /* the first argument of CustomIOCreate */
    if (file == NULL) return size;
    return fwrite(buf, 1, (size_t)size, file) == (size_t)size ? size : -1;
}

/* open_io has no user argument: a host with state keeps it where these functions find it. */
static void open_io(CustomIO** slot, const char* name, IoKind kind) {
    char path[512];
    FILE* file = NULL;
    if (kind != IO_KIND_OUTPUT) { /* the muxer's own stream gets no bytes: no file for it */
        snprintf(path, sizeof path, "out/%s%s", name, kind == IO_KIND_PLAYLIST ? ".tmp" : "");
        file = fopen(path, "wb");
        if (file == NULL) return; /* a slot left null is refused */
    }
    CustomIOCreate(file, slot, 1, NULL, write_bytes, NULL);
    if (*slot != NULL) { /* close_io gets only the handle: park the file in the stream */
        void* parked = file;
        CustomIOSetManagedOpaque(slot, &parked);
    } else if (file != NULL) {
        fclose(file);
    }
}

static void close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                     int64_t last_pts, int32_t flags) {
    void* file = NULL;
    (void)first_pts;
    (void)last_pts;
    (void)flags;
    CustomIOGetManagedOpaque(handle, &file);
    CustomIORelease(handle);
    if (file != NULL) fclose(file);
    if (kind == IO_KIND_PLAYLIST) rename("out/live.m3u8.tmp", "out/live.m3u8"); /* atomic */
    if (kind == IO_KIND_SEGMENT) printf("segment done: %.2f s\n", duration);
}

int main(void) {
    CustomIoFactory* factory = NULL;
    HlsMuxerSettings settings;
    HlsMuxer* muxer = NULL;
    /* Stand-in for an H.264 frame in Annex B; a real host passes its encoder's output. */
    static const uint8_t frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    int64_t n;

    CustomIoFactoryCreate(&factory, open_io, close_io, "live.m3u8");
    memset(&settings, 0, sizeof settings);
    settings.io_factory = factory;
    settings.video_codec = VXHLS_VIDEO_H264;
    settings.time_base_den = 25; /* time base 1/25: one tick per frame */
    settings.time_base_num = 1;
    settings.width = 640;
    settings.height = 360;
    HlsMuxerCreate(&muxer, &settings);
    if (muxer == NULL) return 1;

    for (n = 0; n < 100; ++n) { /* 4 s at 25 frames per second, a key frame every second */
        DataPacket packet;
        memset(&packet, 0, sizeof packet);
        packet.stream_type = VXHLS_STREAM_VIDEO;
        packet.flags = n % 25 == 0 ? VXHLS_PACKET_FLAG_KEY : 0;
        packet.duration = 1;
        packet.pts = n;
        packet.dts = n;
        packet.data = frame;
        packet.size = sizeof frame;
        HlsMuxerWriteDataPacket(muxer, &packet);
    }
    HlsMuxerRelease(&muxer); /* the final playlist ends with #EXT-X-ENDLIST */
    CustomIoFactoryRelease(&factory);
    return 0;
}
