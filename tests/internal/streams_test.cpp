// The stream descriptors: the host codec map, the AAC decoder configuration bytes, and the
// parameters each descriptor gives its stream on an output context made from the descriptor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ffmpeg.h"
#include "hls/hls_output_format.h"
#include "streams/aac_decoder_config.h"
#include "streams/audio_stream.h"
#include "streams/video_codec_map.h"
#include "streams/video_stream.h"
#include "vxhls.h"

namespace {

using namespace vxhls;

TEST(VideoCodecMap, KnowsExactlyTheFiveHostCodes) {
    struct Case {
        int32_t host_code;
        int32_t codec_id;
    };
    const Case cases[] = {
        {8, AV_CODEC_ID_MJPEG},
        {13, AV_CODEC_ID_MPEG4},
        {28, AV_CODEC_ID_H264},
        {147, AV_CODEC_ID_MXPEG},
        {0x48323635, AV_CODEC_ID_HEVC},
        // FFmpeg's own ids are not host codes: nothing is passed through.
        {7, 0},
        {12, 0},
        {27, 0},
        {145, 0},
        {173, 0},
        {0, 0},
        {-1, 0},
        {-28, 0},
        {INT32_MIN, 0},
        {0x35363248, 0},  // "H265" in reading order, the byte-swapped code
        {1211250228, 0},
        {INT32_MAX, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map_video_codec(c.host_code), c.codec_id) << "host code " << c.host_code;
    }
    EXPECT_EQ(AV_CODEC_ID_MJPEG, 7);
    EXPECT_EQ(AV_CODEC_ID_MPEG4, 12);
    EXPECT_EQ(AV_CODEC_ID_H264, 27);
    EXPECT_EQ(AV_CODEC_ID_MXPEG, 145);
    EXPECT_EQ(AV_CODEC_ID_HEVC, 173);
}

std::string hex(const uint8_t* bytes, size_t size) {
    std::string text;
    char two[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%s%02X", i ? " " : "", bytes[i]);
        text += two;
    }
    return text;
}

using AudioPtr = std::unique_ptr<AudioStream>;

TEST(AacDecoderConfig, BytesForRatesAndChannelCounts) {
    struct Case {
        int32_t sample_rate;
        int32_t channels;
        int32_t index;
        const char* bytes;
    };
    const Case cases[] = {
        {44100, 2, 4, "12 10 56 E5 00"},
        {48000, 2, 3, "11 90 56 E5 00"},
        {48000, 1, 3, "11 88 56 E5 00"},
        {8000, 1, 11, "15 88 56 E5 00"},
        {7350, 1, 12, "16 08 56 E5 00"},
        {96000, 15, 0, "10 78 56 E5 00"},  // the largest count that fits its four bits
        {0, 2, 13, "16 90 56 E5 00"},      // the first entry holding 0
        {12345, 2, 0, "10 10 56 E5 00"},   // a rate the table lacks gives 96000's index
        {-44100, 2, 0, "10 10 56 E5 00"},
        {44100, 0, 4, "12 00 56 E5 00"},  // counts are written untranslated
        {44100, 7, 4, "12 38 56 E5 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sample_rate) + " Hz, " + std::to_string(c.channels));
        AudioPtr audio(AudioStream::create(c.channels, c.sample_rate, 128000));
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->sampling_frequency_index(), c.index);
        EXPECT_EQ(audio->decoder_config_size(), 5);
        const uint8_t* config = audio->decoder_config();
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(hex(config, 5), c.bytes);
        const std::vector<uint8_t> padding(config + 5, config + 5 + AV_INPUT_BUFFER_PADDING_SIZE);
        EXPECT_EQ(padding, std::vector<uint8_t>(64, 0));
    }
}

TEST(AacDecoderConfig, EveryTableRateGivesItsIndex) {
    const int32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                             22050, 16000, 12000, 11025, 8000,  7350};
    for (int32_t index = 0; index < 13; ++index) {
        EXPECT_EQ(SAMPLING_FREQUENCIES[index], rates[index]);
        EXPECT_EQ(sampling_frequency_index(rates[index]), index) << rates[index];
    }
    for (int32_t index = 13; index < 16; ++index) EXPECT_EQ(SAMPLING_FREQUENCIES[index], 0);
    EXPECT_EQ(sampling_frequency_index(0), 13);
    EXPECT_EQ(sampling_frequency_index(44101), 0);
}

TEST(AacDecoderConfig, ChannelCountsOutsideFourBitsAreRefused) {
    for (int32_t channels : {16, 17, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(AudioStream::create(channels, 44100, 128000), nullptr) << channels;
    }
}

// An output context made from the muxer's own descriptor, with the streams the descriptors add.
// The audio descriptor's configuration is taken back from the stream before FFmpeg frees the
// context, so that it is freed once, by the descriptor.
class StreamContext : public ::testing::Test {
protected:
    void SetUp() override {
        format_ = HlsOutputFormat::create(AV_CODEC_ID_H264);
        ASSERT_NE(format_, nullptr);
        ASSERT_GE(
            avformat_alloc_output_context2(&ctx_, format_->output_format(), nullptr, "live.m3u8"),
            0);
    }
    void TearDown() override {
        for (auto& audio : audio_) audio->detach_decoder_config();
        avformat_free_context(ctx_);
        audio_.clear();
        format_.reset();
    }
    AudioStream* add_audio(int32_t channels, int32_t sample_rate, int32_t bit_rate) {
        audio_.emplace_back(AudioStream::create(channels, sample_rate, bit_rate));
        AudioStream* audio = audio_.back().get();
        if (audio != nullptr) {
            EXPECT_EQ(audio->add_stream(ctx_), 0);
        }
        return audio;
    }

    std::unique_ptr<HlsOutputFormat> format_;
    AVFormatContext* ctx_ = nullptr;
    std::vector<AudioPtr> audio_;
};

TEST_F(StreamContext, VideoStreamTakesTheCodecAndSizeAndTheTimeBaseAsGiven) {
    struct Case {
        int32_t host_code;
        int32_t den, num, width, height;
        AVMediaType type;
        AVCodecID id;
    };
    const Case cases[] = {
        {VXHLS_VIDEO_H264, 10, 1, 64, 48, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264},
        {VXHLS_VIDEO_HEVC, 90000, 1, 1920, 1080, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_HEVC},
        {VXHLS_VIDEO_MPEG4, 25, 1, 352, 288, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG4},
        {VXHLS_VIDEO_MJPEG, 1000, 1, 640, 480, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MJPEG},
        // FFmpeg has a decoder only: its defaults fill the parameters.
        {VXHLS_VIDEO_MXPEG, 30000, 1001, 320, 240, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MXPEG},
        // Not validated: zero and negative values reach the stream unchanged.
        {VXHLS_VIDEO_H264, 0, 0, 0, 0, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264},
        {VXHLS_VIDEO_H264, -90000, -3, -1, -2, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264},
        // An unknown code: no codec and no media type, but the host's time base and size.
        {999, 10, 1, 64, 48, AVMEDIA_TYPE_UNKNOWN, AV_CODEC_ID_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host_code);
        VideoStream video(map_video_codec(c.host_code), c.den, c.num, c.width, c.height);
        ASSERT_EQ(video.add_stream(ctx_), 0);
        AVStream* st = video.stream();
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st, ctx_->streams[ctx_->nb_streams - 1]);
        EXPECT_EQ(st->time_base.den, c.den);
        EXPECT_EQ(st->time_base.num, c.num);
        EXPECT_EQ(st->codecpar->codec_type, c.type);
        EXPECT_EQ(st->codecpar->codec_id, c.id);
        EXPECT_EQ(st->codecpar->width, c.width);
        EXPECT_EQ(st->codecpar->height, c.height);
        EXPECT_EQ(st->codecpar->extradata, nullptr);
        EXPECT_EQ(video.is_video(), c.type == AVMEDIA_TYPE_VIDEO);
    }
}

TEST_F(StreamContext, AudioStreamParameters) {
    struct Case {
        int32_t channels, sample_rate, bit_rate;
    };
    const Case cases[] = {
        {2, 44100, 128000},
        {1, 8000, -1},  // -1 stays -1 when widened
        {0, 12345, 0},  // neither the count nor the rate is translated
        {7, 0, 64000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        AudioStream* audio = add_audio(c.channels, c.sample_rate, c.bit_rate);
        ASSERT_NE(audio, nullptr);
        const AVCodecParameters* par = audio->stream()->codecpar;
        EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(par->codec_id, AV_CODEC_ID_AAC);
        EXPECT_EQ(par->sample_rate, c.sample_rate);
        EXPECT_EQ(par->bit_rate, int64_t{c.bit_rate});
        EXPECT_EQ(par->bits_per_raw_sample, 0);
        EXPECT_EQ(par->extradata_size, 5);
        EXPECT_EQ(par->extradata, audio->decoder_config());  // the same buffer, not a copy
        EXPECT_EQ(par->ch_layout.nb_channels, c.channels);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // FFmpeg 5.1 still reads them
        EXPECT_EQ(par->channels, c.channels);
        EXPECT_EQ(par->channel_layout,
                  static_cast<uint64_t>(av_get_default_channel_layout(c.channels)));
#pragma GCC diagnostic pop
    }
}

TEST_F(StreamContext, VideoFirstAtIndexZeroThenAudioAtIndexOne) {
    VideoStream video(AV_CODEC_ID_H264, 90000, 1, 64, 48);
    ASSERT_EQ(video.add_stream(ctx_), 0);
    AudioStream* audio = add_audio(2, 48000, 96000);
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(ctx_->nb_streams, 2u);
    EXPECT_EQ(video.stream(), ctx_->streams[0]);
    EXPECT_EQ(audio->stream(), ctx_->streams[1]);

    AVPacket* packet = av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    packet->stream_index = 42;
    video.set_stream_index(packet);
    EXPECT_EQ(packet->stream_index, 0);
    audio->set_stream_index(packet);
    EXPECT_EQ(packet->stream_index, 1);
    av_packet_free(&packet);
}

}  // namespace
