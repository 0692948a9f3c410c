// The ADTS framer against FFmpeg's own ADTS muxer: for every configuration ADTS can carry, the
// header it writes is the one FFmpeg writes; for the others it declines, and it frames only what
// FFmpeg's MPEG-TS muxer would have framed itself.
#include "hls/adts_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffmpeg.h"

namespace {

using namespace vxhls;

// What FFmpeg's ADTS muxer writes for one raw frame of `size` bytes, or "" when it refuses.
std::string ffmpeg_adts_frame(const std::vector<uint8_t>& config, int size, bool* refused) {
    *refused = true;
    AVFormatContext* ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, "adts", nullptr) < 0) return "";
    std::string out;
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_AAC;
    st->codecpar->sample_rate = 48000;
    // The context owns this allocation and avformat_free_context frees it, so the bytes are copied
    // into FFmpeg's own allocator. The zeroed padding is there because FFmpeg's bit readers may
    // read past the end of the config.
    st->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(st->codecpar->extradata, config.data(), config.size());
    st->codecpar->extradata_size = static_cast<int>(config.size());
    if (avio_open_dyn_buf(&ctx->pb) >= 0) {
        if (avformat_write_header(ctx, nullptr) >= 0) {
            // The packet borrows this vector and holds no reference-counted buffer, so
            // av_packet_free drops the packet alone. The padding lies beyond packet->size and must
            // not show up in the output.
            std::vector<uint8_t> payload(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE,
                                         0x5A);
            AVPacket* packet = av_packet_alloc();
            packet->data = payload.data();
            packet->size = size;
            packet->pts = packet->dts = 0;
            if (av_write_frame(ctx, packet) >= 0) *refused = false;
            av_packet_free(&packet);
        }
        // The memory stream is closed after a refusal too, since closing is what flushes it and
        // hands over the bytes to free. Closing also destroys the AVIOContext, so ctx->pb is
        // cleared rather than left dangling.
        uint8_t* bytes = nullptr;
        const int length = avio_close_dyn_buf(ctx->pb, &bytes);
        ctx->pb = nullptr;
        if (!*refused) out.assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
        av_free(bytes);
    }
    avformat_free_context(ctx);
    return out;
}

TEST(AdtsFramer, HeaderAsFfmpegWritesIt) {
    av_log_set_level(AV_LOG_QUIET);
    // Declined configurations are skipped below without a comparison, so this count is what
    // catches a framer that declines too much or too little.
    int framed = 0;
    for (int object_type = 0; object_type < 8; ++object_type) {
        for (int frequency = 0; frequency < 16; ++frequency) {
            for (int channels = 0; channels < 16; ++channels) {
                for (int tail = 0; tail < 8; tail += 3) {  // the three GASpecificConfig flags
                    // Five bits of object type, four of frequency index, four of channel
                    // configuration, three flags. Object type 2, index 3, two channels and tail 0
                    // give 0x10 | 1 = 0x11 and 0x80 | 0x10 = 0x90, the configuration used in the
                    // next test.
                    std::vector<uint8_t> config{
                        static_cast<uint8_t>((object_type << 3) | (frequency >> 1)),
                        static_cast<uint8_t>(((frequency & 1) << 7) | (channels << 3) | tail), 0x56,
                        0xE5, 0x00};
                    // The frame length field has 13 bits and counts the header's 7 bytes as well.
                    // 2040 gives 2047 and 2041 gives 2048, where the field's top two bits come
                    // into use; 8184 gives 8191, the largest value that fits, and 8185 must be
                    // declined.
                    for (int size : {2, 3, 255, 256, 2040, 2041, 8184, 8185}) {
                        uint8_t header[kAdtsHeaderSize];
                        const bool ours = write_adts_header(
                            config.data(), static_cast<int32_t>(config.size()), size, header);
                        if (!ours) continue;  // left to FFmpeg, which does as it always did
                        bool refused = false;
                        const std::string theirs = ffmpeg_adts_frame(config, size, &refused);
                        // A header of ours where FFmpeg refuses is a failure. The opposite case
                        // passes here and shows up in the final count.
                        ASSERT_FALSE(refused) << object_type << " " << frequency << " " << channels
                                              << " " << tail << " " << size;
                        // The exact size shows that FFmpeg put nothing but the plain header before
                        // the payload, so comparing the first bytes covers all that it added.
                        ASSERT_EQ(theirs.size(), static_cast<size_t>(size) + kAdtsHeaderSize);
                        EXPECT_EQ(theirs.substr(0, kAdtsHeaderSize),
                                  std::string(reinterpret_cast<char*>(header), kAdtsHeaderSize))
                            << object_type << " " << frequency << " " << channels << " " << size;
                        // Of the three tails only 0 is expected to get here, which is why the
                        // total below has no factor for them: 4 * 13 * 7 * 7 = 2548.
                        ++framed;
                    }
                }
            }
        }
    }
    // Object types 1 to 4, frequency indices 0 to 12, channel configurations 1 to 7, seven sizes.
    EXPECT_EQ(framed, 4 * 13 * 7 * 7);
}

TEST(AdtsFramer, FramesOnlyWhatTheMpegtsMuxerWouldFrame) {
    // Our own configuration: AAC LC, 48 kHz, stereo.
    uint8_t config[] = {0x11, 0x90, 0x56, 0xE5, 0x00};
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->extradata = config;
    par->extradata_size = sizeof config;
    struct Case {
        const char* what;
        std::string payload;
        AVCodecID codec;
        bool framed;
    };
    // The filler 0x21 cannot be mistaken for the start of an ADTS header, whose first twelve bits
    // are all ones; the "already ADTS" entry begins with exactly those bits.
    const Case cases[] = {
        {"a raw frame", std::string(300, '\x21'), AV_CODEC_ID_AAC, true},
        {"two bytes", "\x21\x10", AV_CODEC_ID_AAC, true},
        {"one byte: refused by FFmpeg as before", "\x21", AV_CODEC_ID_AAC, false},
        {"empty", "", AV_CODEC_ID_AAC, false},
        {"already ADTS", "\xFF\xF1\x50\x80", AV_CODEC_ID_AAC, false},
        {"largest frame ADTS holds", std::string(8184, '\x21'), AV_CODEC_ID_AAC, true},
        {"too long for ADTS", std::string(8185, '\x21'), AV_CODEC_ID_AAC, false},
        {"not AAC", std::string(300, '\x21'), AV_CODEC_ID_MP3, false},
    };
    // One framer serves the whole table in order, so a two-byte frame follows a 300-byte one and
    // the largest comes after both. What an earlier call left in it must not affect a later
    // result.
    AdtsFramer framer{};
    for (const Case& c : cases) {
        par->codec_id = c.codec;
        AVPacket packet{};
        packet.data = reinterpret_cast<uint8_t*>(const_cast<char*>(c.payload.data()));
        packet.size = static_cast<int>(c.payload.size());
        adts_frame_packet(&framer, par, &packet);
        // Declining means leaving the packet alone: the same pointer, not merely equal bytes, and
        // the same size.
        if (!c.framed) {
            EXPECT_EQ(packet.data, reinterpret_cast<const uint8_t*>(c.payload.data())) << c.what;
            EXPECT_EQ(packet.size, static_cast<int>(c.payload.size())) << c.what;
            continue;
        }
        ASSERT_EQ(packet.size, static_cast<int>(c.payload.size()) + kAdtsHeaderSize) << c.what;
        const std::string framed(reinterpret_cast<char*>(packet.data),
                                 static_cast<size_t>(packet.size));
        // After the twelve sync bits, the low 1 says that no checksum follows, which is what keeps
        // the header at seven bytes.
        EXPECT_EQ(framed.substr(0, 2), "\xFF\xF1") << c.what;
        EXPECT_EQ(framed.substr(kAdtsHeaderSize), c.payload) << c.what;
    }
    adts_framer_release(&framer);
    EXPECT_EQ(framer.buffer, nullptr);
    par->extradata = nullptr;  // not ours to free
    par->extradata_size = 0;
    avcodec_parameters_free(&par);
}

}  // namespace
