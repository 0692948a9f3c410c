// Golden output: fixed feeds through the nine exports, with one hash over everything the host
// observes (every callback with its arguments and names, every write's size, every segment's and
// playlist's bytes). It guards refactors and optimisations: any changed byte changes the hash.
//
// The packets are made here, deterministically (no encoder involved). The hashes hold for the
// FFmpeg the library is built against (5.1.x: its version string is in every segment's SDT).
//
// An intended change of output: check it with the other tests and by playing the result, then
// replace the case's hash with the one the failure prints.
//
// Changed for the timing model of the MPEG-TS system decoder: the inner muxer runs with a 0.7 s
// mux delay (every PCR that far behind its video's decode time, timestamps kept), each AAC frame
// is written as its PES at once, and PCR-only packets fill every gap of more than 100 ms between
// two PCRs. Timestamps and every close_io argument were as before; the PCRs, the order of audio
// and video packets and the PCR-only packets changed the bytes.
//
// Last changed for a first PCR at or above 0: every case starting at 0 has its timestamps in the
// segments moved on by the mux delay (the first PCR 0, where it lay 0.7 s below and wrapped), and
// with it the PCRs the muxer writes itself in place of PCR-only packets over the first 1.4 s.
// Every close_io argument and the playlists are as before; a case from 10 s keeps its bytes.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "marked_feed.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "vxhls.h"

using vxhls_test::HostEvent;
using vxhls_test::RecordedStream;
using vxhls_test::RecordingHost;
using vxhls_test::StderrCapture;

namespace {

// 64-bit FNV-1a: enough to notice a change, no dependency.
class Fnv1a {
public:
    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            hash_ ^= bytes[i];
            hash_ *= 0x100000001b3ULL;
        }
    }
    void add(const std::string& text) {
        add_number(text.size());
        add(text.data(), text.size());
    }
    template <typename T>
    void add_number(T value) {
        add(&value, sizeof value);
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Deterministic filler (a linear congruential generator), so payloads have entropy like real media.
class Filler {
public:
    explicit Filler(uint32_t seed) : state_(seed) {}
    uint8_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state_ >> 24);
    }

private:
    uint32_t state_;
};

// How the video's access units are laid out. The library's video stream has no extradata, so the
// MPEG-TS muxer only ever adds an access unit delimiter, never parameter sets of its own.
enum class VideoShape {
    kParameterSetsOnKeys,  // parameter sets before key frames, no delimiter: a camera's stream
    kDelimited,            // a delimiter first in every access unit, as FFmpeg's own TS gives
    kCameraMix,  // in turn: SEI first, 3-byte start codes, key frames without parameter sets,
                 // a delimiter after an SEI, a delimiter first, trailing units
};

struct GoldenCase {
    const char* name;
    const char* url;
    int32_t video_codec;
    int32_t time_base_den;
    int32_t frame_ticks;   // video frame length in the time base
    int32_t reorder;       // pts runs this many frames ahead of dts (0: no reordering)
    int32_t key_interval;  // frames between key frames; 0: the pattern below
    int32_t frames;
    int32_t audio_channels;  // 0: no audio
    int32_t audio_sample_rate;
    VideoShape shape;
    uint64_t golden;
    int64_t first_dts = 0;  // of frame 0, in the time base
};

// Key frames at irregular distances for the cases without a fixed interval: some segments end
// late, some key frames come before the split point.
bool irregular_key(int frame) {
    static const int kKeys[] = {0, 13, 20, 50, 57, 58, 90, 140, 141, 175, 200, 262};
    for (int key : kKeys)
        if (key == frame) return true;
    return false;
}

// One NAL unit: a start code (4 bytes, or 3 when `short_start`), the unit's header and its body.
std::string nal_unit(bool hevc, int type, const std::string& body, bool short_start = false) {
    std::string unit = short_start ? std::string("\0\0\1", 3) : std::string("\0\0\0\1", 4);
    if (hevc) {
        unit += static_cast<char>(type << 1);
        unit += '\x01';
    } else {
        unit += static_cast<char>((type == 9 || type == 6 || type == 12 ? 0x00 : 0x60) | type);
    }
    return unit + body;
}

std::string filler_body(int size, Filler& filler) {
    std::string body;
    // No zero bytes: the filler never forms a start code of its own.
    for (int i = 0; i < size; ++i) body += static_cast<char>(filler.next() | 0x80);
    return body;
}

// The camera mix: frame by frame, the layouts a live encoder or an RTP depacketiser gives.
std::string camera_mix_payload(bool hevc, int frame, bool key, Filler& filler) {
    const int kSei = hevc ? 39 : 6;
    const int kSuffixSei = hevc ? 40 : 12;  // H.264: a filler unit
    const int kDelimiter = hevc ? 35 : 9;
    const int variant = frame % 6;
    const bool short_start = variant == 1;
    const int slice_type = hevc ? (key ? (frame % 4 == 0 ? 21 : 19) : frame % 2) : (key ? 5 : 1);
    std::string payload;
    if (variant == 0 || variant == 3) payload += nal_unit(hevc, kSei, filler_body(20, filler));
    if (variant == 3) payload += nal_unit(hevc, kDelimiter, hevc ? "\x50" : "\xf0");
    if (variant == 4) payload += nal_unit(hevc, kDelimiter, hevc ? "\x50" : "\xf0");
    if (key && variant != 2) {
        if (hevc) payload += nal_unit(hevc, 32, filler_body(8, filler), short_start);
        payload += nal_unit(hevc, hevc ? 33 : 7, filler_body(12, filler), short_start);
        payload += nal_unit(hevc, hevc ? 34 : 8, "\xce\x3c\x80", short_start);
    }
    const int size = key ? 7000 + frame * 7 % 3000 : 30 + frame * 131 % 2500;
    // Two slices in one access unit now and then.
    if (variant == 5) payload += nal_unit(hevc, slice_type, filler_body(size / 3, filler));
    payload += nal_unit(hevc, slice_type, filler_body(size, filler), short_start);
    if (variant == 5) payload += nal_unit(hevc, kSuffixSei, filler_body(9, filler));
    return payload;
}

std::string video_payload(const GoldenCase& c, int frame, bool key, Filler& filler) {
    const bool hevc = c.video_codec == VXHLS_VIDEO_HEVC;
    if (c.shape == VideoShape::kCameraMix) return camera_mix_payload(hevc, frame, key, filler);
    // Annex B: a start code, a NAL header (IDR slice or non-IDR slice; parameter sets ahead of
    // key frames), then filler. Sizes vary from a few bytes to several transfer buffers.
    std::string payload;
    if (c.shape == VideoShape::kDelimited) {
        payload +=
            hevc ? std::string("\0\0\0\1\x46\x01\x50", 7) : std::string("\0\0\0\1\x09\xf0", 6);
    }
    if (key) {
        if (hevc) payload += std::string("\0\0\0\1\x40\x01\x0c\x01\xff\xff", 10);
        payload += std::string("\0\0\0\1", 4) + (hevc ? std::string("\x42\x01", 2) : "\x67");
        for (int i = 0; i < 12; ++i) payload += static_cast<char>(filler.next() | 1);
        payload += std::string("\0\0\0\1", 4) + (hevc ? std::string("\x44\x01", 2) : "\x68");
        payload += "\xce\x3c\x80";
    }
    payload += std::string("\0\0\0\1", 4);
    if (hevc)
        payload += key ? std::string("\x26\x01", 2) : std::string("\x02\x01", 2);
    else
        payload += key ? "\x65" : "\x41";
    const int size = key ? 9000 + frame * 7 % 3000 : 40 + frame * 131 % 2500;
    for (int i = 0; i < size; ++i) {
        // No zero bytes: the filler never forms a start code of its own.
        payload += static_cast<char>(filler.next() | 0x80);
    }
    return payload;
}

std::string audio_payload(int frame, Filler& filler) {
    std::string payload;
    const int size = 120 + frame * 37 % 500;
    for (int i = 0; i < size; ++i) payload += static_cast<char>(filler.next());
    return payload;
}

uint64_t run_case(const GoldenCase& c) {
    RecordingHost host(c.url);
    HlsMuxerSettings settings{};
    settings.io_factory = host.factory();
    settings.video_codec = c.video_codec;
    settings.time_base_den = c.time_base_den;
    settings.time_base_num = 1;
    settings.width = 1280;
    settings.height = 720;
    settings.has_audio = c.audio_channels > 0 ? 1 : 0;
    settings.audio_channels = c.audio_channels;
    settings.audio_sample_rate = c.audio_sample_rate;
    settings.audio_bit_rate = 128000;
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    EXPECT_NE(muxer, nullptr) << c.name;
    if (muxer == nullptr) return 0;

    Filler filler(0x5eed0000u + static_cast<uint32_t>(c.time_base_den));
    int64_t audio_frames = 0;
    for (int frame = 0; frame < c.frames; ++frame) {
        const bool key = c.key_interval > 0 ? frame % c.key_interval == 0 : irregular_key(frame);
        const std::string video = video_payload(c, frame, key, filler);
        DataPacket packet{};
        packet.stream_type = VXHLS_STREAM_VIDEO;
        packet.flags = key ? VXHLS_PACKET_FLAG_KEY : 0;
        packet.duration = c.frame_ticks;
        packet.dts = c.first_dts + static_cast<int64_t>(frame) * c.frame_ticks;
        packet.pts = packet.dts + static_cast<int64_t>(c.reorder) * c.frame_ticks;
        packet.data = reinterpret_cast<const uint8_t*>(video.data());
        packet.size = static_cast<int32_t>(video.size());
        HlsMuxerWriteDataPacket(muxer, &packet);
        if (c.audio_channels == 0) continue;
        // Audio exactly on the video clock: every frame of 1024 samples that starts before the
        // next video frame, so the two never drift apart.
        const int64_t next_video_us =
            static_cast<int64_t>(frame + 1) * c.frame_ticks * 1000000 / c.time_base_den;
        while (audio_frames * 1024 * 1000000 / c.audio_sample_rate < next_video_us) {
            const std::string audio = audio_payload(static_cast<int>(audio_frames), filler);
            DataPacket sound{};
            sound.stream_type = VXHLS_STREAM_AUDIO;
            sound.data = reinterpret_cast<const uint8_t*>(audio.data());
            sound.size = static_cast<int32_t>(audio.size());
            HlsMuxerWriteDataPacket(muxer, &sound);
            ++audio_frames;
        }
    }
    HlsMuxerRelease(&muxer);

    // VXHLS_GOLDEN_DUMP=dir keeps the files of every case, to look at an intended change.
    if (const char* dump = std::getenv("VXHLS_GOLDEN_DUMP")) host.write_files(dump);
    EXPECT_TRUE(host.opens_match_closes()) << c.name;
    EXPECT_GE(host.segments().size(), 4u) << c.name;
    Fnv1a hash;
    for (const HostEvent& event : host.events()) {
        hash.add_number(static_cast<int32_t>(event.type));
        hash.add_number(event.kind);
        hash.add(event.name);
        hash.add_number(event.stream);
        if (event.type == HostEvent::kClose) {
            hash.add_number(event.duration);  // the double's bits: exact
            hash.add_number(event.first_pts);
            hash.add_number(event.last_pts);
            hash.add_number(event.flags);
        }
    }
    for (const RecordedStream& stream : host.streams()) {
        hash.add_number(stream.kind);
        hash.add(stream.name);
        hash.add_number(stream.closes);
        hash.add_number(stream.write_sizes.size());
        for (int32_t size : stream.write_sizes) hash.add_number(size);
        hash.add(stream.bytes);
    }
    return hash.value();
}

const GoldenCase kCases[] = {
    // 720p-like H.264 in 1/90000 at 25 fps with stereo AAC at 48 kHz, a key frame every second.
    {"h264_aac_stereo_48k", "live.m3u8", VXHLS_VIDEO_H264, 90000, 3600, 0, 25, 200, 2, 48000,
     VideoShape::kParameterSetsOnKeys, 0x6f0f3aa7c58179ceULL},
    // H.264 with reordering (pts two frames ahead of dts) in 1/1000 at 30 fps, irregular key
    // frames, mono AAC at 44.1 kHz; a playlist in a folder.
    {"h264_reorder_aac_mono_44k", "out/cam.m3u8", VXHLS_VIDEO_H264, 1000, 33, 2, 0, 280, 1, 44100,
     VideoShape::kParameterSetsOnKeys, 0x0f5208d48c7afdc9ULL},
    // HEVC without audio in 1/25, irregular key frames.
    {"hevc_video_only", "hevc.m3u8", VXHLS_VIDEO_HEVC, 25, 1, 0, 0, 280, 0, 0,
     VideoShape::kParameterSetsOnKeys, 0x85edff17c47fea74ULL},
    // H.264 with 5.1 AAC at 32 kHz, short key frame interval.
    {"h264_aac_6ch_32k", "six", VXHLS_VIDEO_H264, 90000, 3000, 0, 15, 240, 6, 32000,
     VideoShape::kParameterSetsOnKeys, 0x15bf3cee91bfc742ULL},
    // The delimiter already first in every access unit: what the MPEG-TS muxer passes through.
    {"h264_delimited_aac", "delim.m3u8", VXHLS_VIDEO_H264, 90000, 3600, 0, 25, 200, 2, 48000,
     VideoShape::kDelimited, 0x9acfa0a7d5caa0f6ULL},
    {"hevc_delimited", "hevcdelim.m3u8", VXHLS_VIDEO_HEVC, 90000, 3600, 0, 0, 280, 0, 0,
     VideoShape::kDelimited, 0xd40ce2ddd1e0b497ULL},
    // A camera's layouts, mixed frame by frame, with reordering and audio; HEVC alone.
    {"h264_camera_mix_aac", "cam/mix.m3u8", VXHLS_VIDEO_H264, 90000, 3600, 2, 0, 280, 2, 48000,
     VideoShape::kCameraMix, 0xfc00921543336146ULL},
    {"hevc_camera_mix", "hevcmix.m3u8", VXHLS_VIDEO_HEVC, 1000, 40, 0, 10, 240, 0, 0,
     VideoShape::kCameraMix, 0x2d7bf5c10e9f4511ULL},
    // Low frame rates, where the PCR-only packets fill most of the time between two frames: at
    // 2 fps a few before each frame, at one frame every 2.5 s enough to fill whole transfer
    // buffers, so that a PES with its tables begins anywhere in a buffer and across two.
    {"h264_2fps_aac", "slow.m3u8", VXHLS_VIDEO_H264, 90000, 45000, 0, 2, 60, 2, 48000,
     VideoShape::kParameterSetsOnKeys, 0x3d30fc00202e17b8ULL},
    {"h264_every_2_5s_aac", "sparse.m3u8", VXHLS_VIDEO_H264, 1000, 2500, 0, 1, 20, 1, 44100,
     VideoShape::kParameterSetsOnKeys, 0xec618104eb3505b8ULL},
    // The first case from 10 s on: a first dts past the mux delay, which the segments carry as it
    // is, with the bytes it had before the first PCR was kept at or above 0.
    {"h264_aac_stereo_48k_from_10s", "late.m3u8", VXHLS_VIDEO_H264, 90000, 3600, 0, 25, 200, 2,
     48000, VideoShape::kParameterSetsOnKeys, 0x1f8b2fc34657f19cULL, 900000},
};

TEST(GoldenOutput, EveryByteAndCallbackAsBefore) {
    StderrCapture messages;
    for (const GoldenCase& c : kCases) {
        messages.begin();
        const uint64_t got = run_case(c);
        EXPECT_EQ(messages.end(), "") << c.name << ": every packet is taken";
        // Twice in one process: output must not depend on memory left from before.
        EXPECT_EQ(run_case(c), got) << c.name << ": two runs differ";
        EXPECT_EQ(got, c.golden) << c.name << ": output changed; if intended, its new hash is 0x"
                                 << std::hex << got << "ULL";
        std::printf("%s 0x%016" PRIx64 "\n", c.name, got);
    }
}

}  // namespace
