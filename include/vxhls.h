/*
 * vxhls: live HTTP Live Streaming from already-compressed video and AAC packets.
 *
 * This header is the whole interface of the library. It is plain C, usable from C and C++.
 *
 * A host application:
 *   1. creates a CustomIoFactory with its open_io/close_io callbacks and the playlist name (url);
 *   2. creates an HlsMuxer from an HlsMuxerSettings record;
 *   3. writes compressed packets with HlsMuxerWriteDataPacket;
 *   4. releases the muxer with HlsMuxerRelease, then the factory.
 *
 * The library never opens a file or a socket: every byte stream it writes (the muxer's own output
 * stream, each MPEG-TS segment, each writing of the playlist) is created by the host in open_io and
 * handed back in close_io. A playlist named "live.m3u8" gives segments "live0.ts", "live1.ts", ...
 *
 * Threads: the library creates none and locks nothing. Every callback runs synchronously on the
 * thread that is inside HlsMuxerCreate, HlsMuxerWriteDataPacket or HlsMuxerRelease. These three
 * must not run at the same time for one muxer; different muxers share nothing and may run on
 * different threads, and may share one factory.
 *
 * Finding the host in open_io: open_io carries no user argument, so a host finds itself there
 * through a slot of its own, thread-local, that names the host serving the calls on that thread.
 * The host fills it before the calls whose callbacks it serves (around each HlsMuxerCreate,
 * HlsMuxerWriteDataPacket and HlsMuxerRelease, or once for as long as it drives its muxers on that
 * thread), keeping the value it replaces, and puts that value back afterwards, so that hosts on
 * one thread nest (a callback may drive another muxer) and hosts on other threads never see each
 * other; in C and C++ a thread_local pointer, in .NET a [ThreadStatic] field. The other callbacks
 * need no slot: writes and close_io find their host through the stream they are given, whose
 * CustomIO holds the host's parked value (CustomIOSetManagedOpaque, CustomIOGetManagedOpaque).
 *
 * Errors: no function returns a value. Refusals are printed to standard error as one of these fixed
 * texts, without a newline: "err create muxer", "err write header", "err write video frame",
 * "err write sound frame", "invalid stream_type", "err write trailer". Each text is flushed as
 * soon as it is printed.
 *
 * FFmpeg's log: other lines on standard error, such as "[vxhls @ 0x...] Packet with invalid
 * duration -1 in stream 0", come from FFmpeg's own logger, which explains what it saw in its
 * words. The library never changes FFmpeg's log settings, which are process-wide:
 * a host silences those lines with av_log_set_level(AV_LOG_QUIET) or takes them over with
 * av_log_set_callback (both in FFmpeg's libavutil/log.h).
 *
 * Record layouts are fixed (little-endian, 8-byte pointers) and pinned by the static assertions
 * below; a host in any language may use them byte for byte.
 */
#ifndef VXHLS_H
#define VXHLS_H

#include <stddef.h>
#include <stdint.h>

/* The library's version (the build and its packages take it from here). The major number is the
 * soname's, libvxhls.so.0: it changes when a host built against an older header would break. */
#define VXHLS_VERSION_MAJOR 0
#define VXHLS_VERSION_MINOR 1
#define VXHLS_VERSION_PATCH 0

/* On Windows the functions come from vxhls.dll. A program that links the library's objects
 * statically instead defines VXHLS_STATIC before including this header. */
#if defined(_WIN32)
#if defined(VXHLS_BUILDING)
#define VXHLS_API __declspec(dllexport)
#elif defined(VXHLS_STATIC)
#define VXHLS_API
#else
#define VXHLS_API __declspec(dllimport)
#endif
#else
#define VXHLS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define VXHLS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define VXHLS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Byte stream callbacks, with the types of FFmpeg 5.1's avio_alloc_context. The opaque argument is
 * the address of the CustomIO; its first pointer-sized field is the host's parked value.
 *
 * The write callback's contract: it takes all `size` bytes and returns `size`. A negative return
 * fails the stream: nothing more is written into it, and close_io still comes for it (with the
 * segment's measured duration). A segment whose stream failed is not listed in the playlist: the
 * host knows it is incomplete, so every listed segment is whole. The next segment still takes the
 * next number, so its name is new. A playlist writing that failed is written whole again at the
 * next split or at the release. A return from 0 to size - 1 is taken as all bytes written: the
 * rest is not offered again. */
typedef int32_t (*CustomIoReadCallback)(void* opaque, uint8_t* buf, int32_t size);
typedef int32_t (*CustomIoWriteCallback)(void* opaque, uint8_t* buf, int32_t size);
typedef int64_t (*CustomIoSeekCallback)(void* opaque, int64_t offset, int32_t whence);

/* CustomIO: the handle of one byte stream, 64 bytes. Created by CustomIOCreate, released by
 * CustomIORelease. The library writes through `io` from the return of open_io until close_io. */
typedef struct CustomIO {
    void* managed_opaque;               /*  0: the host's parked value; null at creation */
    void* user_data;                    /*  8: first argument of CustomIOCreate; never read */
    void* io;                           /* 16: the stream, an FFmpeg AVIOContext */
    uint8_t* buffer;                    /* 24: 4096-byte transfer buffer (av_malloc) */
    int32_t buffer_size;                /* 32: 4096; 0 after release */
    int32_t reserved;                   /* 36: never read or written */
    CustomIoReadCallback read_packet;   /* 40 */
    CustomIoWriteCallback write_packet; /* 48 */
    CustomIoSeekCallback seek;          /* 56 */
} CustomIO;

/* IoKind: the stream a callback is about. The value 1 is never passed. */
typedef int32_t IoKind;
enum {
    IO_KIND_OUTPUT = 0,  /* the muxer's own output stream; nothing is written into it */
    IO_KIND_SEGMENT = 2, /* one MPEG-TS segment */
    IO_KIND_PLAYLIST = 3 /* one complete writing of the M3U8 playlist */
};

/* The last argument of close_io for a segment; 0 for the other kinds. */
enum { SEGMENT_CLOSE_FLAGS = 128 };

/* open_io: create a stream. `slot` is null on entry; store a CustomIO made for writing
 * (CustomIOCreate with a nonzero write flag and a write callback) in it; passing `slot` itself as
 * the out slot of CustomIOCreate does that. `name` is valid only during the call: copy it if
 * needed (a segment name buffer is reused for the next segment). Tell streams apart by their
 * CustomIO, not by name: kinds 0 and 3 carry the playlist name, and with wrapping numbers a
 * segment name comes again. A slot left null, a CustomIO without a stream, or one that cannot be
 * written (made with write flag 0, or without a write callback) is refused: the library then
 * writes nothing and calls no close_io for it, and the host releases such a CustomIO itself. */
typedef void (*OpenIoCallback)(CustomIO** slot, const char* name, IoKind kind);

/* close_io: a stream is finished; every byte has reached its write callback. `handle` is the
 * address of a slot holding the CustomIO (it lies inside the stream's AVIOContext): take the parked
 * value with CustomIOGetManagedOpaque(handle, ...) and release with CustomIORelease(handle), after
 * which the handle is gone. For a segment: its duration in seconds (the same as its playlist
 * entry; the last segment's counts its last frame), the pts of the first and of the last packet
 * written into it (INT64_MIN where unset) and SEGMENT_CLOSE_FLAGS; each pts is in the time base of
 * its own packet's stream (the video time base of the settings, or 1/audio_sample_rate when that
 * packet was audio) and on the output timeline (see DataPacket): for a feed without
 * discontinuities the host's own video pts, also when the first dts lies below the mux delay (the
 * shift that the segments then carry, see DataPacket, does not show here). A segment that received
 * no packet (a muxer released before its first one) is closed with duration 0 and INT64_MIN pts
 * and is not listed in the playlist. For the other kinds all zero. */
typedef void (*CloseIoCallback)(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                                int64_t last_pts, int32_t flags);

/* CustomIoFactory, 24 bytes: the host's callbacks and the playlist name. Never written between
 * creation and release; it must outlive every muxer that uses it. */
typedef struct CustomIoFactory {
    OpenIoCallback open_io;   /*  0 */
    CloseIoCallback close_io; /*  8 */
    const char* url;          /* 16: playlist name, e.g. "out/live.m3u8"; the host's pointer, read
                                     only during HlsMuxerCreate */
} CustomIoFactory;

/* Segment names: the url without the extension of its last path component (from that
 * component's last dot, if it has one), then the segment number and ".ts"; the folder part ends
 * at the last '/' or '\', or after a leading drive letter, on every platform. "out/live.m3u8"
 * gives "out/live0.ts", "cam.1/live" gives "cam.1/live0.ts", "50%.m3u8" gives "50%0.ts": every
 * other character, '%' included, reaches the names as written. The playlist lists each segment by
 * its last path component, which the playlist keeps up to 1023 characters: a url whose segment
 * names could be longer there (more than 1009 characters before the number, which may take 11) or
 * longer than 2047 characters in all, or whose last component holds a line break, fails the header
 * ("err write header"). */

/* Host video codec codes for HlsMuxerSettings.video_codec. Any other value is no known codec: the
 * muxer is still made, but its stream names no codec. */
enum {
    VXHLS_VIDEO_MJPEG = 8,
    VXHLS_VIDEO_MPEG4 = 13,
    VXHLS_VIDEO_H264 = 28,
    VXHLS_VIDEO_MXPEG = 147,
    VXHLS_VIDEO_HEVC = 0x48323635 /* "H265", first character in the most significant byte */
};

/* HlsMuxerSettings: read only during HlsMuxerCreate; the library reads its first 68 bytes. */
typedef struct HlsMuxerSettings {
    CustomIoFactory* io_factory; /*  0: serves every stream of the muxer */
    uint8_t reserved0[12];       /*  8: never read */
    int32_t video_codec;         /* 20: a VXHLS_VIDEO_* code */
    int32_t time_base_den;       /* 24: video time base denominator (comes first); positive */
    int32_t time_base_num;       /* 28: video time base numerator; positive */
    int32_t width;               /* 32: picture width in pixels; positive */
    int32_t height;              /* 36: picture height in pixels; positive */
    uint8_t has_audio;           /* 40: nonzero: the muxer carries an AAC stream */
    uint8_t reserved1[3];        /* 41: never read */
    int32_t reserved2;           /* 44: without effect */
    int32_t reserved3;           /* 48: without effect */
    int32_t audio_channels;      /* 52: AAC channel count: 1 to 6, or 8 for 7.1; written as the
                                        AAC channel configuration for it (1 to 6 as themselves,
                                        8 as 7). Any other count refuses creation: none of the
                                        configurations an MPEG-TS segment can carry describes it */
    int32_t audio_sample_rate;   /* 56: AAC sample rate in Hz; positive */
    int32_t audio_bit_rate;      /* 60: AAC bit rate in bits per second */
    int32_t reserved4;           /* 64: without effect */
} HlsMuxerSettings;

/* Values of DataPacket.stream_type. */
enum { VXHLS_STREAM_VIDEO = 0, VXHLS_STREAM_AUDIO = 1 };

/* Video packet flag: a key frame (FFmpeg's AV_PKT_FLAG_KEY). */
enum { VXHLS_PACKET_FLAG_KEY = 1 };

/* A video timestamp that moves forward by more than this many seconds from the previous video
 * packet's is a discontinuity of the host's clock (see DataPacket); no real frame interval is that
 * long. */
enum { VXHLS_TIMESTAMP_JUMP_SECONDS = 5 };

/* The longest video stall the audio is written through, in seconds of audio after the last video
 * packet (see DataPacket); audio beyond it is left out until the video comes back, without a
 * message: a host learns what was left out by counting the audio it wrote since its last video
 * packet. The bound keeps the segment that holds a stall, and so the target duration, within it. */
enum { VXHLS_VIDEO_STALL_AUDIO_SECONDS = 30 };

/* How far the audio may stray from the video clock before the library brings it back, in
 * milliseconds (see DataPacket). */
enum { VXHLS_AUDIO_SYNC_TOLERANCE_MS = 100 };

/* DataPacket: read only during HlsMuxerWriteDataPacket; the library reads its first 44 bytes.
 *
 * Video: H.264/HEVC in Annex B (start codes); duration, pts and dts are in the video time base.
 * Of flags only VXHLS_PACKET_FLAG_KEY is passed on: every other bit is ignored. Segments are cut on
 * key frames against a one-second grid: flag every key frame.
 * A video packet that holds no frame is refused ("err write video frame"): one of 0 bytes, and for
 * H.264 and HEVC one that does not begin with a start code (00 00 01 or 00 00 00 01) or has fewer
 * than 5 bytes, which FFmpeg's MPEG-TS muxer would not take for Annex B. Such a packet changes
 * nothing: a presentation does not start on it, it starts no segment and no grid, and it moves no
 * timestamp, so the next packet is judged against the one written before it.
 * A packet should hold one whole access unit (a whole frame). A frame that comes in parts (each
 * slice a packet of its own, as from an RTSP camera) is taken as the parts come: a video packet
 * with the dts of the video packet before it (its pts without a dts) is a further part of the
 * same frame and never starts a segment, whatever its flags, so a frame's parts stay in one
 * segment, in order, and the segment begins with its first part. Each part becomes a PES of its
 * own behind an access unit delimiter of its own, as FFmpeg's MPEG-TS muxer requires; FFmpeg and
 * hls.js put the parts together again, a strict decoder may take each for a frame. No segment
 * lasts 0 s.
 *
 * Segments follow the timing model of the MPEG-TS system decoder: every PES arrives 0.7 s before
 * its decode time on the video clock (the mux delay: the PCR runs that far behind the video's
 * dts, more than the audio ever lags the video when written, about half a second where silence
 * fills a gap), and PCRs are at most 100 ms apart, at any frame rate. No PCR lies below 0 (where
 * its 33 bits would wrap): when the first dts on the output timeline is below the mux delay (a
 * presentation that starts at 0, or before), every timestamp in the segments is moved on by the
 * mux delay less that dts, by one shift for the muxer's life, so that the first dts there is
 * 0.7 s and the first PCR 0. From a first dts of 0.7 s on, the segments carry the timestamps as
 * they are. Either way close_io reports the output timeline without the shift, and a segment is
 * closed at the same packet as without the delay.
 *
 * A presentation starts on a key frame. With H.264, HEVC, MPEG-4 and MxPEG, video before the first
 * packet flagged VXHLS_PACKET_FLAG_KEY is not written, without a message: it cannot be decoded (a
 * live stream joined between key frames). MJPEG frames decode each on its own and are all written,
 * as is everything of a codec the library does not know.
 *
 * The output timeline. The segments carry one continuous timeline, whatever the host's clock does;
 * no packet is refused for its timestamps:
 *  - A video packet whose dts is below the previous video packet's (a camera reboot, an encoder
 *    restart, a reconnect, a 33-bit clock that wrapped), or more than VXHLS_TIMESTAMP_JUMP_SECONDS
 *    above it, is a discontinuity; a packet without a dts is judged by its pts, where only a step
 *    of more than VXHLS_TIMESTAMP_JUMP_SECONDS either way counts (B-frames step back a little).
 *    From a discontinuity on, the host's timestamps are moved by one offset so that the packet
 *    follows the previous one by one frame (its duration, else the last frame interval, else one
 *    tick), until the next discontinuity. Segment durations and the target duration are thus media
 *    time: a jump neither stretches the segment it falls in nor crowds the ones after it.
 *  - No real frame interval exceeds VXHLS_TIMESTAMP_JUMP_SECONDS: a duration or a last frame
 *    interval longer than that is taken as that long wherever the library uses one (the step after
 *    a discontinuity, a packet without timestamps, the end of the last frame of a segment), so a
 *    duration in the wrong unit opens no gap of minutes. In a time base whose tick is longer than
 *    that, the bound is one tick: frames one tick apart are no discontinuity, and the audio follows
 *    the video over each step at once. PCR-only packets fill at most that bound (50 packets) in one
 *    gap; a longer one (a tick of hours) is left as a step of the PCR.
 *  - A video stall: when the video stops while the audio goes on (more audio than a video frame
 *    and a second since the last video packet), the audio runs on by its count and is written,
 *    with a PCR every 100 ms, for up to VXHLS_VIDEO_STALL_AUDIO_SECONDS; audio beyond that is left
 *    out until the video comes back. The video freezes. Its next packet goes where the audio says
 *    real time is: at the host's own timestamps when they agree within half a second with the
 *    audio written since (a stall, kept as real time also beyond VXHLS_TIMESTAMP_JUMP_SECONDS),
 *    else (the host's clock stepped meanwhile, or audio was left out) right where the audio's
 *    count stands, and never before the last audio frame written; it is a discontinuity only in
 *    the second case. The segment the stall falls in lasts as long as the stall, and the target
 *    duration follows it.
 *  - A video packet without a pts (pts and dts INT64_MIN, as cameras without a clock give) is
 *    placed right after the previous video packet: at its pts plus its duration, else plus the
 *    last frame interval, else plus one tick of the time base (one frame when the time base is the
 *    frame rate, as such hosts set it). The first packet of a muxer without a pts is at 0. A packet
 *    with a dts and no pts is at its dts.
 *  - A first timestamp beyond any real clock (more than about 1.6 million years) starts the
 *    timeline at 0.
 * A steady clock, also one that passes 2^33 ticks at 90 kHz, has no discontinuity: its timestamps
 * reach the segments as the host gave them (moved on as a whole when they start below the mux
 * delay, see above).
 *
 * Audio: raw AAC frames (no ADTS header), 1024 samples each. Only stream_type, data and size are
 * read: the library stamps audio itself. The first audio frame is anchored on the video's
 * presentation time without the reorder delay: the pts of the latest video packet written so far
 * (on the output timeline), except that a packet whose pts moves on from the previous one's by at
 * least twice as much as its dts does (a reference frame decoded ahead of the B-frames shown
 * before it) leaves the anchor where it was. Without B-frames pts and dts move alike and the
 * anchor is the latest pts; with B-frames, in decode order as demuxers give packets, the audio
 * starts with the video decoded so far, not the reorder delay after it. 0 when no video has been
 * written, in a muxer whose video codec the library does not know. Each later frame follows 1024
 * samples on. In a muxer whose video codec is known, audio frames that come before the first
 * written video packet are dropped without a message, since nothing places them on the video
 * clock.
 * The audio holds to the video clock: each frame is compared with the video clock at its arrival
 * (the latest video dts on the output timeline, its pts without one, advanced by the audio that
 * came since, up to one video frame). What the audio held over its first second is kept: when
 * the median of that difference over the last second of frames strays from it by more than
 * VXHLS_AUDIO_SYNC_TOLERANCE_MS, the audio is brought back in whole frames, forward over silence
 * when it is behind, by dropping frames when it is ahead. A frame more than half a second off is
 * corrected at once, as is the first frame after a discontinuity of the video. Arrival jitter of
 * up to 300 ms either way brings no correction; audio and video clocks that drift apart by
 * 100 ppm are corrected about once every quarter of an hour. Audio that comes while the video is
 * late (more than a video frame and VXHLS_AUDIO_SYNC_TOLERANCE_MS since the last video packet) is
 * never dropped for being ahead of it. Audio pts never go back.
 * Players that feed a media buffer stop at a hole in one track, so the library writes silent
 * AAC frames where audio is missing: while the video runs on more than half a second ahead of
 * audio that stopped (from a second of audio on), over a correction forward, and, when the first
 * audio frame has not come within half a second of the first video packet, from the video's
 * start until it comes (for at most 10 seconds: audio that never comes is left out). The
 * audio then runs on from the silence. At most two seconds of silence go into one call (half a
 * second for the first audio frame after a discontinuity, which comes after the video), and none
 * where the sample rate is not one of AAC's or the channel count has no standard layout. */
typedef struct DataPacket {
    int32_t stream_type; /*  0: VXHLS_STREAM_VIDEO or VXHLS_STREAM_AUDIO; others are refused */
    int32_t flags;       /*  4: video only: VXHLS_PACKET_FLAG_KEY for a key frame; other bits are
                                ignored */
    int32_t duration;    /*  8: video only, in the video time base; taken as at most
                                VXHLS_TIMESTAMP_JUMP_SECONDS (see the output timeline above) */
    int32_t reserved;    /* 12: never read */
    int64_t pts;         /* 16: video only; INT64_MIN for none */
    int64_t dts;         /* 24: video only; INT64_MIN for none */
    const uint8_t* data; /* 32: the payload, not copied */
    int32_t size;        /* 40: payload length in bytes */
} DataPacket;

/* The muxer, opaque to the host. */
typedef struct HlsMuxer HlsMuxer;

/* Creates a byte stream over a 4096-byte buffer with the host's callbacks and stores it in *out.
 * A nonzero write_flag makes a stream for writing. Fails only for want of memory: *out is then
 * null. The host releases it once with CustomIORelease. */
VXHLS_API void CustomIOCreate(void* user_data, CustomIO** out, int32_t write_flag,
                              CustomIoReadCallback read_packet, CustomIoWriteCallback write_packet,
                              CustomIoSeekCallback seek);

/* Takes the CustomIO from *slot, sets *slot to null and frees the stream and its buffer. A value
 * still parked is dropped: take it first. Nothing happens for a null slot. */
VXHLS_API void CustomIORelease(CustomIO** slot);

/* Parks *value in the CustomIO held by *slot, replacing any parked value. */
VXHLS_API void CustomIOSetManagedOpaque(CustomIO** slot, void* const* value);

/* Takes the parked value of the CustomIO held by *slot into *value and clears it: a parked value
 * can be taken once; a second call gives null. */
VXHLS_API void CustomIOGetManagedOpaque(CustomIO** slot, void** value);

/* Creates a factory holding the two callbacks and the host's url pointer (not a copy). Fails only
 * for want of memory: *out is then null. */
VXHLS_API void CustomIoFactoryCreate(CustomIoFactory** out, OpenIoCallback open_io,
                                     CloseIoCallback close_io, const char* url);

/* Frees the factory held by *slot (if any) and sets *slot to null. Release every muxer using it
 * first. */
VXHLS_API void CustomIoFactoryRelease(CustomIoFactory** slot);

/* Creates a muxer and stores it in *out (null first). The host sees open_io for kind 0, then
 * open_io for the first segment. When the header cannot be written, "err write header" is printed
 * and the muxer is still stored: it refuses every packet and its release only closes kind 0. The
 * header fails, for every codec and before any segment is opened, on a time base whose numerator
 * or denominator is not positive, a width or height that is not positive, with audio a sample
 * rate that is not positive, or a url that gives unusable segment names (see "Segment names");
 * then when the first segment cannot be opened; and for want of memory. These are all. When the
 * muxer cannot be built at all (no memory, no factory or callbacks, a channel count other than 1
 * to 6 or 8, the host's open_io storing no usable stream), every stream it opened is closed, *out
 * stays null and "err create muxer" is printed. */
VXHLS_API void HlsMuxerCreate(HlsMuxer** out, const HlsMuxerSettings* settings);

/* Writes one packet. Takes the muxer itself, not its slot. At a split the host sees close_io of
 * the finished segment, open_io of the next, then the playlist (open_io, bytes, close_io). A
 * refused packet (bad stream_type, negative size, null data with a size, audio for a muxer without
 * audio, a video packet that holds no frame (see DataPacket), any packet after a failed header, or
 * one FFmpeg refuses) is not written and is reported on standard error; the muxer stays usable. A
 * playlist that cannot be written at a split (open_io storing no usable stream) costs no packet:
 * the splitting packet goes into its new segment, and the next split writes the playlist again
 * with every entry. */
VXHLS_API void HlsMuxerWriteDataPacket(HlsMuxer* muxer, const DataPacket* packet);

/* Takes the muxer from *slot, sets *slot to null, and finishes it: the final playlist with
 * "#EXT-X-ENDLIST" (kind 3), the close of the last segment (kind 2), and last the close of kind 0.
 * Nothing happens for a null slot. No callback for the muxer comes afterwards. */
VXHLS_API void HlsMuxerRelease(HlsMuxer** slot);

#ifdef __cplusplus
} /* extern "C" */
#endif

VXHLS_STATIC_ASSERT(sizeof(void*) == 8, "vxhls records are laid out for 64-bit pointers");
VXHLS_STATIC_ASSERT(sizeof(int) == 4, "the stream callbacks take FFmpeg's int as int32_t");

VXHLS_STATIC_ASSERT(sizeof(CustomIO) == 64, "CustomIO is 64 bytes");
VXHLS_STATIC_ASSERT(offsetof(CustomIO, managed_opaque) == 0, "CustomIO.managed_opaque");
VXHLS_STATIC_ASSERT(offsetof(CustomIO, user_data) == 8, "CustomIO.user_data");
VXHLS_STATIC_ASSERT(offsetof(CustomIO, io) == 16, "CustomIO.io");
VXHLS_STATIC_ASSERT(offsetof(CustomIO, buffer) == 24, "CustomIO.buffer");
VXHLS_STATIC_ASSERT(offsetof(CustomIO, buffer_size) == 32, "CustomIO.buffer_size");
VXHLS_STATIC_ASSERT(offsetof(CustomIO, reserved) == 36, "CustomIO.reserved");
VXHLS_STATIC_ASSERT(offsetof(CustomIO, read_packet) == 40, "CustomIO.read_packet");
VXHLS_STATIC_ASSERT(offsetof(CustomIO, write_packet) == 48, "CustomIO.write_packet");
VXHLS_STATIC_ASSERT(offsetof(CustomIO, seek) == 56, "CustomIO.seek");

VXHLS_STATIC_ASSERT(sizeof(CustomIoFactory) == 24, "CustomIoFactory is 24 bytes");
VXHLS_STATIC_ASSERT(offsetof(CustomIoFactory, open_io) == 0, "CustomIoFactory.open_io");
VXHLS_STATIC_ASSERT(offsetof(CustomIoFactory, close_io) == 8, "CustomIoFactory.close_io");
VXHLS_STATIC_ASSERT(offsetof(CustomIoFactory, url) == 16, "CustomIoFactory.url");

/* 68 bytes are read; the record is 72 with the pointer's alignment. */
VXHLS_STATIC_ASSERT(sizeof(HlsMuxerSettings) == 72, "HlsMuxerSettings is 68 bytes plus padding");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, io_factory) == 0, "HlsMuxerSettings.io_factory");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, video_codec) == 20, "HlsMuxerSettings.video_codec");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, time_base_den) == 24,
                    "HlsMuxerSettings.time_base_den");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, time_base_num) == 28,
                    "HlsMuxerSettings.time_base_num");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, width) == 32, "HlsMuxerSettings.width");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, height) == 36, "HlsMuxerSettings.height");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, has_audio) == 40, "HlsMuxerSettings.has_audio");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, reserved2) == 44, "HlsMuxerSettings.reserved2");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, reserved3) == 48, "HlsMuxerSettings.reserved3");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, audio_channels) == 52,
                    "HlsMuxerSettings.audio_channels");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, audio_sample_rate) == 56,
                    "HlsMuxerSettings.audio_sample_rate");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, audio_bit_rate) == 60,
                    "HlsMuxerSettings.audio_bit_rate");
VXHLS_STATIC_ASSERT(offsetof(HlsMuxerSettings, reserved4) == 64, "HlsMuxerSettings.reserved4");

/* 44 bytes are read; the record is 48 with the pointer's alignment. */
VXHLS_STATIC_ASSERT(sizeof(DataPacket) == 48, "DataPacket is 44 bytes plus padding");
VXHLS_STATIC_ASSERT(offsetof(DataPacket, stream_type) == 0, "DataPacket.stream_type");
VXHLS_STATIC_ASSERT(offsetof(DataPacket, flags) == 4, "DataPacket.flags");
VXHLS_STATIC_ASSERT(offsetof(DataPacket, duration) == 8, "DataPacket.duration");
VXHLS_STATIC_ASSERT(offsetof(DataPacket, pts) == 16, "DataPacket.pts");
VXHLS_STATIC_ASSERT(offsetof(DataPacket, dts) == 24, "DataPacket.dts");
VXHLS_STATIC_ASSERT(offsetof(DataPacket, data) == 32, "DataPacket.data");
VXHLS_STATIC_ASSERT(offsetof(DataPacket, size) == 40, "DataPacket.size");

#endif /* VXHLS_H */
