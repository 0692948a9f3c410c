// The silent AAC frames that fill gaps in the audio: FFmpeg's AAC decoder takes each channel
// configuration's frame as 1024 samples of silence on every channel.
#include "streams/aac_silence.h"

#include <gtest/gtest.h>

#include "ffmpeg.h"
#include "streams/aac_decoder_config.h"

namespace {

using namespace vxhls;

// Writes a silent frame for each channel configuration from 1 to 7 together with the matching 48
// kHz decoder configuration, then lets FFmpeg's AAC decoder turn the frame back into samples,
// which must be exactly zero. The same configuration number goes to both writers, so a frame that
// does not fit its announced layout fails here. Configurations outside that range must give size
// 0.
TEST(AacSilence, EachChannelConfigurationDecodesToSilence) {
    // Indexed by channel configuration. Configuration 7 carries 8 channels, not 7; entry 0 only
    // fills the slot, since the loop starts at 1.
    const int channels_of[] = {0, 1, 2, 3, 4, 5, 6, 8};
    for (int configuration = 1; configuration <= 7; ++configuration) {
        SCOPED_TRACE(configuration);
        // FFmpeg's bitstream readers may read past the end of a packet, so the frame is followed
        // by zeroed padding.
        uint8_t frame[kSilentAacFrameMax + AV_INPUT_BUFFER_PADDING_SIZE] = {};
        const int32_t size = write_silent_aac_frame(frame, configuration);
        ASSERT_GT(size, 0);
        ASSERT_LE(size, kSilentAacFrameMax);

        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_AAC);
        ASSERT_NE(decoder, nullptr);
        AVCodecContext* context = avcodec_alloc_context3(decoder);
        ASSERT_NE(context, nullptr);
        // The context owns its extradata and avcodec_free_context frees it, so it must come from
        // FFmpeg's allocator.
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(kAacDecoderConfigSize + AV_INPUT_BUFFER_PADDING_SIZE));
        context->extradata_size = kAacDecoderConfigSize;
        write_aac_decoder_config(context->extradata, sampling_frequency_index(48000),
                                 configuration);
        EXPECT_EQ(channel_configuration_of(context->extradata), configuration);
        ASSERT_EQ(avcodec_open2(context, decoder, nullptr), 0);
        AVPacket* packet = av_packet_alloc();
        AVFrame* decoded = av_frame_alloc();
        int frames = 0;
        for (int i = 0; i < 3; ++i) {
            packet->data = frame;
            packet->size = size;
            ASSERT_EQ(avcodec_send_packet(context, packet), 0);
            while (avcodec_receive_frame(context, decoded) == 0) {
                ++frames;
                EXPECT_EQ(decoded->nb_samples, 1024);
                EXPECT_EQ(decoded->ch_layout.nb_channels, channels_of[configuration]);
                ASSERT_EQ(decoded->format, AV_SAMPLE_FMT_FLTP);
                for (int c = 0; c < decoded->ch_layout.nb_channels; ++c) {
                    const auto* samples = reinterpret_cast<const float*>(decoded->extended_data[c]);
                    for (int n = 0; n < decoded->nb_samples; ++n) ASSERT_EQ(samples[n], 0.0f);
                }
                av_frame_unref(decoded);
            }
        }
        // One decoded frame per packet, with no draining at the end.
        EXPECT_EQ(frames, 3);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    uint8_t frame[kSilentAacFrameMax];
    EXPECT_EQ(write_silent_aac_frame(frame, 0), 0);  // a layout only a program config element gives
    EXPECT_EQ(write_silent_aac_frame(frame, 8), 0);
}

}  // namespace
