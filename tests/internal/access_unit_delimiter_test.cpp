// The delimiter framer against FFmpeg's own MPEG-TS muxer: every stream muxed twice, once as it
// comes and once framed by us first, gives the same TS bytes; and we frame exactly the packets
// that muxer would have prefixed itself (so it then passes each through without a copy).
#include "hls/access_unit_delimiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffmpeg.h"

namespace {

using namespace vxhls;

// Builds synthetic H.264 and HEVC access units, muxes each list to MPEG-TS in memory with and
// without the framer in front, and compares the two outputs byte for byte. A table of chosen
// streams also fixes how many packets the framer must take over, random streams widen the byte
// comparison, and a last test watches the framer's buffer across calls. The framer is state
// carried from packet to packet: it starts zeroed, points a framed packet at its own buffer, and
// is released once the last packet has been written.
struct AccessUnit {
    std::string bytes;
    bool key;
};

struct MuxResult {
    std::string ts;
    int framed = 0;  // packets the framer moved into its buffer
    // Set once the header is written. Later packet errors do not clear it, so a refused packet
    // still leaves output to compare.
    bool ok = false;
};

// Muxes the units as one video stream through FFmpeg's "mpegts" muxer, each first handed to the
// framer when `frame_first`.
MuxResult mux(AVCodecID codec, const std::string& extradata, const std::vector<AccessUnit>& units,
              bool frame_first) {
    MuxResult result;
    AVFormatContext* ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, "mpegts", nullptr) < 0) return result;
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = codec;
    st->time_base = AVRational{1, 90000};
    if (!extradata.empty()) {
        // The codec parameters own this block and avformat_free_context frees it, hence FFmpeg's
        // allocator and the zeroed padding. It has to be in place before the header is written,
        // when the muxer is set up.
        st->codecpar->extradata =
            static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(st->codecpar->extradata, extradata.data(), extradata.size());
        st->codecpar->extradata_size = static_cast<int>(extradata.size());
    }
    DelimiterFramer framer{};
    // Packets and trailer are only valid after a successful header, so both stay inside this
    // branch.
    if (avio_open_dyn_buf(&ctx->pb) >= 0 && avformat_write_header(ctx, nullptr) >= 0) {
        result.ok = true;
        for (size_t i = 0; i < units.size(); ++i) {
            AVPacket packet{};
            packet.data = reinterpret_cast<uint8_t*>(const_cast<char*>(units[i].bytes.data()));
            packet.size = static_cast<int>(units[i].bytes.size());
            packet.flags = units[i].key ? AV_PKT_FLAG_KEY : 0;
            // 3600 ticks of 1/90000 s are 40 ms, so the units play at 25 frames per second: unit 2
            // is stamped 7200.
            packet.pts = packet.dts = static_cast<int64_t>(i) * 3600;
            packet.pos = -1;
            // The framer reports its work by redirecting packet.data. Comparing with the pointer
            // handed in therefore tells a framed packet from an untouched one, without looking at
            // the bytes.
            const uint8_t* given = packet.data;
            if (frame_first) delimit_access_unit(&framer, st->codecpar, &packet);
            if (packet.data != given) ++result.framed;
            // A refused packet refuses alike both ways; its bytes are compared all the same.
            (void)av_write_frame(ctx, &packet);
        }
        (void)av_write_trailer(ctx);
    }
    uint8_t* bytes = nullptr;
    // Closing the dynamic buffer frees the I/O context and hands its bytes to the caller, who
    // frees them with av_free. The pointer in ctx is cleared afterwards so that nothing uses the
    // freed context.
    const int length = ctx->pb != nullptr ? avio_close_dyn_buf(ctx->pb, &bytes) : 0;
    ctx->pb = nullptr;
    result.ts.assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
    av_free(bytes);
    delimiter_framer_release(&framer);
    avformat_free_context(ctx);
    return result;
}

// Makes one NAL unit: a start code of 4 or 3 bytes, the header for the type, then body_size filler
// bytes. The start codes are built with explicit lengths because their leading zeros would
// otherwise end the string.
std::string unit(bool hevc, int type, int body_size, bool short_start = false) {
    std::string out = short_start ? std::string("\0\0\1", 3) : std::string("\0\0\0\1", 4);
    if (hevc) {
        // HEVC has a two-byte header with the type in bits 1 to 6 of the first byte: type 35, the
        // delimiter, gives 0x46. The second byte means layer 0 and the lowest temporal layer.
        out += static_cast<char>(type << 1);
        out += '\x01';
    } else {
        // H.264 keeps the type in the low five bits, below a nonzero reference field: type 5 gives
        // 0x65, type 9 gives 0x69.
        out += static_cast<char>(0x60 | type);
    }
    // The top bit is set in every filler byte, giving 0x80, 0xa5, 0xca and so on up to at most
    // 0xfe. No zero can occur, so a body never forms a start code by accident.
    for (int i = 0; i < body_size; ++i) out += static_cast<char>(0x80 | (i * 37 % 127));
    return out;
}

// The muxer's prefix of each packet, by its own count: how many it would have allocated for.
struct Case {
    const char* what;
    AVCodecID codec;
    std::string extradata;
    std::vector<AccessUnit> units;
    int framed;  // packets FFmpeg would prefix, so we frame them
};

// The expected count covers every packet that gains a prefix, whether or not extradata goes in
// too. In the H.264 extradata case all five packets lack a delimiter, so the count is 5, although
// the plain slice needs no parameter sets. In the SEI case the second of three packets already
// holds a delimiter behind its SEI, which leaves 2.
std::vector<Case> cases() {
    const bool h = false;  // H.264 units
    const bool v = true;   // HEVC units
    const std::string h264_extradata = unit(h, 7, 10) + unit(h, 8, 3);
    const std::string hevc_extradata = unit(v, 32, 8) + unit(v, 33, 10) + unit(v, 34, 3);
    // With its 5 bytes of start code and header this is 905 bytes, more than one 188-byte TS
    // packet holds, so the comparison also covers payloads split over several TS packets.
    const std::string slice = unit(h, 1, 900);
    const std::string idr = unit(h, 5, 3000);
    return {
        {"H.264 camera: parameter sets before key frames",
         AV_CODEC_ID_H264,
         "",
         {{unit(h, 7, 10) + unit(h, 8, 3) + idr, true}, {slice, false}, {slice, false}},
         3},
        {"H.264 delimited",
         AV_CODEC_ID_H264,
         "",
         {{unit(h, 9, 1) + unit(h, 7, 10) + idr, true}, {unit(h, 9, 1) + slice, false}},
         0},
        {"H.264 SEI first, a delimiter after an SEI (the muxer looks past it), 3-byte start codes",
         AV_CODEC_ID_H264,
         "",
         {{unit(h, 6, 30) + unit(h, 7, 10, true) + unit(h, 8, 3, true) + idr, true},
          {unit(h, 6, 5) + unit(h, 9, 1) + slice, false},
          {unit(h, 1, 400, true), false}},
         2},
        {"H.264 key frames without SPS get the extradata",
         AV_CODEC_ID_H264,
         h264_extradata,
         {{idr, true},
          {unit(h, 8, 3) + idr, true},
          {unit(h, 7, 9) + idr, true},
          {slice, false},
          {idr, false}},
         5},
        {"H.264 units without a slice; a start code as the last bytes",
         AV_CODEC_ID_H264,
         "",
         {{unit(h, 7, 10) + idr, true},
          {unit(h, 7, 10) + unit(h, 8, 3), false},
          {slice + std::string("\0\0\1", 3), false},
          {unit(h, 12, 40), false}},
         4},
        {"H.264 without a start code first: FFmpeg's messages, ours untouched",
         AV_CODEC_ID_H264,
         "",
         {{idr, true}, {std::string("\x12\x34") + slice, false}, {"\0\0\1", false}, {slice, false}},
         2},
        {"H.264 with an avcC configuration: left to FFmpeg's filter",
         AV_CODEC_ID_H264,
         std::string("\x01\x64\x00\x28\xff\xe1\x00\x04\x67\x64\x00\x28\x01\x00\x02\x68\xce", 17),
         {{idr, true}, {slice, false}},
         0},
        {"HEVC camera: VPS, SPS, PPS, SEI before IDR and CRA",
         AV_CODEC_ID_HEVC,
         "",
         {{unit(v, 32, 8) + unit(v, 33, 10) + unit(v, 34, 3) + unit(v, 39, 20) + unit(v, 19, 3000),
           true},
          {unit(v, 1, 900), false},
          {unit(v, 0, 900) + unit(v, 40, 9), false},
          {unit(v, 32, 8) + unit(v, 33, 10) + unit(v, 34, 3) + unit(v, 21, 3000), true}},
         4},
        {"HEVC delimited, and a delimiter after an SEI (the muxer looks past the SEI)",
         AV_CODEC_ID_HEVC,
         "",
         {{unit(v, 35, 1) + unit(v, 32, 8) + unit(v, 19, 3000), true},
          {unit(v, 39, 10) + unit(v, 35, 1) + unit(v, 1, 500), false},
          {unit(v, 35, 1) + unit(v, 1, 500, true), false}},
         0},
        {"HEVC key frames without VPS get the extradata, non-IRAP key frames do not",
         AV_CODEC_ID_HEVC,
         hevc_extradata,
         {{unit(v, 20, 3000), true},
          {unit(v, 33, 10) + unit(v, 34, 3) + unit(v, 16, 2000), true},
          {unit(v, 32, 8) + unit(v, 19, 2000), true},
          {unit(v, 1, 2000), true},
          {unit(v, 23, 2000), true},
          {unit(v, 24, 2000), true},
          {unit(v, 19, 2000), false}},
         7},
        {"HEVC reserved VCL type and units without a slice",
         AV_CODEC_ID_HEVC,
         "",
         {{unit(v, 32, 8) + unit(v, 19, 500), true},
          {unit(v, 30, 300), false},
          {unit(v, 39, 40) + unit(v, 41, 10), false}},
         3},
    };
}

TEST(DelimiterFramer, SameTsAsTheMuxersOwnPrefixing) {
    // Some units are malformed on purpose and would make FFmpeg log. The level is global to the
    // process.
    av_log_set_level(AV_LOG_QUIET);
    for (const Case& c : cases()) {
        const MuxResult theirs = mux(c.codec, c.extradata, c.units, false);
        const MuxResult ours = mux(c.codec, c.extradata, c.units, true);
        ASSERT_TRUE(theirs.ok && ours.ok) << c.what;
        EXPECT_EQ(ours.framed, c.framed) << c.what;
        // Two empty outputs would compare equal, so the reference must hold something.
        EXPECT_GT(theirs.ts.size(), 0u) << c.what;
        EXPECT_TRUE(ours.ts == theirs.ts) << c.what << ": TS bytes differ";
    }
}

// Random streams of units of every type, start codes of both lengths, bytes that form start codes
// by chance, key flags at random, with and without extradata: the TS stays the same.
TEST(DelimiterFramer, SameTsOnRandomUnits) {
    av_log_set_level(AV_LOG_QUIET);
    // The fixed seed lets a failing round be replayed in the same build.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped. The result lies in 0 to below - 1, and below must not be 0.
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 200; ++round) {
        const bool hevc = round % 2 == 1;
        std::string extradata;
        // Rounds cycle through four set-ups: 0 is H.264 and 1 is HEVC, both without extradata,
        // while 2 and 3 are the same codecs with it.
        if (round % 4 >= 2) {
            extradata = hevc ? unit(true, 32, 5) + unit(true, 33, 5) : unit(false, 7, 6);
        }
        std::vector<AccessUnit> units;
        for (int p = 0; p < 30; ++p) {
            std::string bytes;
            const uint32_t count = 1 + next(4);
            for (uint32_t u = 0; u < count; ++u) {
                bytes += unit(hevc, static_cast<int>(next(hevc ? 64 : 32)),
                              static_cast<int>(next(60)), next(3) == 0);
                // Bytes that form start codes of their own now and then, across units too.
                static const char kAlphabet[] = {0x00, 0x01, 0x03, 0x09, 0x46, 0x65, '\xa5'};
                // Up to 11 stray bytes follow a unit. The sequence 00 00 01 09 reads as an H.264
                // delimiter and 00 00 01 46 as the start of an HEVC one, and trailing zeros can
                // run into the next unit's start code.
                const uint32_t tail = next(12);
                for (uint32_t b = 0; b < tail; ++b) bytes += kAlphabet[next(sizeof kAlphabet)];
            }
            units.push_back({bytes, next(3) == 0});
        }
        const AVCodecID codec = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        const MuxResult theirs = mux(codec, extradata, units, false);
        const MuxResult ours = mux(codec, extradata, units, true);
        ASSERT_TRUE(theirs.ok && ours.ok) << round;
        EXPECT_TRUE(ours.ts == theirs.ts) << "round " << round << ": TS bytes differ";
    }
}

TEST(DelimiterFramer, OneBufferGrownToTheLargestFrame) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    DelimiterFramer framer{};
    const std::string small = unit(false, 1, 100);
    const std::string large = unit(false, 5, 50000);
    const uint8_t* first_buffer = nullptr;
    // The sizes go up and down so that the second large frame shows whether the buffer is reused.
    // The results are checked inside the loop because the next call writes over the same buffer.
    for (const std::string* frame : {&small, &large, &small, &large, &small}) {
        AVPacket packet{};
        packet.data = reinterpret_cast<uint8_t*>(const_cast<char*>(frame->data()));
        packet.size = static_cast<int>(frame->size());
        delimit_access_unit(&framer, par, &packet);
        // The H.264 delimiter takes 6 bytes: a 4-byte start code, the type byte 0x09 and 0xf0. The
        // small unit of 105 bytes becomes 111. This check comes first because the comparisons
        // below read that many bytes.
        ASSERT_EQ(packet.size, static_cast<int>(frame->size()) + 6);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data), 6),
                  std::string("\0\0\0\1\x09\xf0", 6));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data) + 6, frame->size()), *frame);
        // Recorded at the first large frame, after the growth from the small one.
        if (frame == &large && first_buffer == nullptr) first_buffer = framer.buffer;
    }
    // Grown once for the large frame, then kept.
    EXPECT_EQ(framer.buffer, first_buffer);
    // The large unit is 50005 bytes, so at least 50011 are needed.
    EXPECT_GE(framer.capacity, static_cast<int64_t>(large.size()) + 6);
    delimiter_framer_release(&framer);
    EXPECT_EQ(framer.buffer, nullptr);
    avcodec_parameters_free(&par);
}

}  // namespace
