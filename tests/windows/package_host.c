/* A Windows host of the packaged DLL: feeds an H.264 elementary stream (one access unit per frame,
 * each starting with an access unit delimiter, no B-frames) and an ADTS AAC stream through the
 * library and writes every stream it opens as a file, under the name the library gives.
 *   package_host VIDEO.h264 AUDIO.adts FPS URL
 * e.g. package_host clip.h264 clip.adts 25 out\live.m3u8 writes out\live.m3u8, out\live0.ts, ...
 * The playlist is written to NAME.tmp and then put in place of NAME. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vxhls.h"

typedef struct Buffer {
    uint8_t* data;
    size_t size;
} Buffer;

static int read_file(const char* path, Buffer* out) {
    FILE* file = fopen(path, "rb");
    long size;
    if (file == NULL) return 0;
    if (fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 ||
        fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return 0;
    }
    out->data = malloc((size_t)size + 1);
    out->size = (size_t)size;
    if (out->data == NULL || fread(out->data, 1, out->size, file) != out->size) {
        fclose(file);
        return 0;
    }
    fclose(file);
    return 1;
}

/* The playlist's path while it is written and the path it replaces at close. */
typedef struct Stream {
    FILE* file;
    IoKind kind;
    char path[1024];
} Stream;

static int failures = 0;

static int32_t write_bytes(void* opaque, uint8_t* buf, int32_t size) {
    Stream* stream = ((CustomIO*)opaque)->user_data;
    if (stream->file == NULL) return size;
    if (fwrite(buf, 1, (size_t)size, stream->file) != (size_t)size) {
        ++failures;
        return -1;
    }
    return size;
}

static void open_io(CustomIO** slot, const char* name, IoKind kind) {
    Stream* stream = calloc(1, sizeof *stream);
    void* parked = stream;
    if (stream == NULL) return;
    stream->kind = kind;
    snprintf(stream->path, sizeof stream->path, "%s", name);
    if (kind != IO_KIND_OUTPUT) {
        char path[1100];
        snprintf(path, sizeof path, "%s%s", name, kind == IO_KIND_PLAYLIST ? ".tmp" : "");
        stream->file = fopen(path, "wb");
        if (stream->file == NULL) {
            fprintf(stderr, "package_host: cannot write %s\n", path);
            ++failures;
            free(stream);
            return;
        }
    }
    CustomIOCreate(stream, slot, 1, NULL, write_bytes, NULL);
    if (*slot == NULL) {
        if (stream->file != NULL) fclose(stream->file);
        free(stream);
        return;
    }
    CustomIOSetManagedOpaque(slot, &parked);
}

static void close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                     int64_t last_pts, int32_t flags) {
    void* parked = NULL;
    Stream* stream;
    (void)duration;
    (void)kind;
    (void)first_pts;
    (void)last_pts;
    (void)flags;
    CustomIOGetManagedOpaque(handle, &parked);
    CustomIORelease(handle);
    stream = parked;
    if (stream == NULL) return;
    if (stream->file != NULL && fclose(stream->file) != 0) ++failures;
    if (stream->kind == IO_KIND_PLAYLIST) {
        char temporary[1100];
        snprintf(temporary, sizeof temporary, "%s.tmp", stream->path);
        /* The C runtime's rename does not replace a file on Windows. */
        remove(stream->path);
        if (rename(temporary, stream->path) != 0) ++failures;
    }
    free(stream);
}

/* The next access unit of an Annex B stream whose access units each begin with a delimiter
 * (00 00 00 01 09); gives its length, 0 at the end. */
static size_t next_access_unit(const Buffer* video, size_t at, int* key) {
    size_t end = at + 5;
    *key = 0;
    if (at >= video->size) return 0;
    for (; end + 4 < video->size; ++end) {
        const uint8_t* p = video->data + end;
        if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && (p[4] & 0x1f) == 9) break;
    }
    if (end + 4 >= video->size) end = video->size;
    for (size_t i = at; i + 3 < end; ++i) {
        const uint8_t* p = video->data + i;
        if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0x1f) == 5) *key = 1;
    }
    return end - at;
}

/* The next ADTS frame: gives the header length in *header and the frame length, 0 at the end. */
static size_t next_adts_frame(const Buffer* audio, size_t at, size_t* header) {
    const uint8_t* p = audio->data + at;
    size_t length;
    if (at + 7 > audio->size || p[0] != 0xff || (p[1] & 0xf0) != 0xf0) return 0;
    *header = (p[1] & 1) ? 7 : 9; /* protection_absent */
    length = ((size_t)(p[3] & 3) << 11) | ((size_t)p[4] << 3) | (p[5] >> 5);
    if (length < *header || at + length > audio->size) return 0;
    return length;
}

int main(int argc, char** argv) {
    Buffer video = {0}, audio = {0};
    CustomIoFactory* factory = NULL;
    HlsMuxerSettings settings;
    HlsMuxer* muxer = NULL;
    size_t video_at = 0, audio_at = 0;
    int64_t frames = 0, audio_frames = 0;
    int fps;

    if (argc != 5 || (fps = atoi(argv[3])) <= 0) {
        fprintf(stderr, "usage: package_host VIDEO.h264 AUDIO.adts FPS URL\n");
        return 2;
    }
    if (!read_file(argv[1], &video) || !read_file(argv[2], &audio)) {
        fprintf(stderr, "package_host: cannot read the inputs\n");
        return 1;
    }
    CustomIoFactoryCreate(&factory, open_io, close_io, argv[4]);
    memset(&settings, 0, sizeof settings);
    settings.io_factory = factory;
    settings.video_codec = VXHLS_VIDEO_H264;
    settings.time_base_den = fps;
    settings.time_base_num = 1;
    settings.width = 320;
    settings.height = 240;
    settings.has_audio = 1;
    settings.audio_channels = 2;
    settings.audio_sample_rate = 48000;
    settings.audio_bit_rate = 96000;
    HlsMuxerCreate(&muxer, &settings);
    if (muxer == NULL) return 1;

    for (;;) {
        int key = 0;
        size_t header = 0;
        const size_t unit = next_access_unit(&video, video_at, &key);
        const size_t frame = next_adts_frame(&audio, audio_at, &header);
        DataPacket packet;
        if (unit == 0 && frame == 0) break;
        memset(&packet, 0, sizeof packet);
        /* In time order: video frame n at n / fps, audio frame k at k * 1024 / 48000 seconds. */
        if (unit != 0 && (frame == 0 || frames * 48000 <= audio_frames * 1024 * fps)) {
            packet.stream_type = VXHLS_STREAM_VIDEO;
            packet.flags = key ? VXHLS_PACKET_FLAG_KEY : 0;
            packet.duration = 1;
            packet.pts = frames;
            packet.dts = frames;
            packet.data = video.data + video_at;
            packet.size = (int32_t)unit;
            video_at += unit;
            ++frames;
        } else {
            packet.stream_type = VXHLS_STREAM_AUDIO;
            packet.data = audio.data + audio_at + header;
            packet.size = (int32_t)(frame - header);
            audio_at += frame;
            ++audio_frames;
        }
        HlsMuxerWriteDataPacket(muxer, &packet);
    }
    HlsMuxerRelease(&muxer);
    CustomIoFactoryRelease(&factory);
    free(video.data);
    free(audio.data);
    printf("package_host: %" PRId64 " video and %" PRId64 " audio frames\n", frames, audio_frames);
    return failures == 0 ? 0 : 1;
}
