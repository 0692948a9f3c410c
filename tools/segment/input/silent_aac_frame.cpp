#include "segment/input/silent_aac_frame.h"

#include "segment/input/audio_carriage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace vxhls_segment {
namespace {

// The layouts of AAC channel configurations 1 to 7, the ones whose frames need no program config
// element; the encoder then writes its channel elements in the order the configuration implies.
const uint64_t kConfigurationLayouts[] = {
    AV_CH_LAYOUT_MONO,    AV_CH_LAYOUT_STEREO,       AV_CH_LAYOUT_SURROUND,
    AV_CH_LAYOUT_4POINT0, AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK,
    AV_CH_LAYOUT_7POINT1,
};

// The channelConfiguration field of an AudioSpecificConfig (after 5 bits of object type and 4 of
// frequency index, which the native encoder never escapes), or -1.
int channel_configuration(const uint8_t* config, int size) {
    if (config == nullptr || size < 2) return -1;
    return (config[1] >> 3) & 0x0F;
}

struct EncoderParts {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~EncoderParts() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

// One frame of silence through the opened encoder of `parts`; empty when none came out.
std::vector<uint8_t> encode_silence(EncoderParts& parts) {
    AVCodecContext* context = parts.context;
    AVFrame* frame = parts.frame;
    frame->nb_samples = context->frame_size;
    frame->format = context->sample_fmt;
    frame->sample_rate = context->sample_rate;
    (void)av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    int result = av_frame_get_buffer(frame, 0);
    if (result >= 0) {
        result = av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                        frame->ch_layout.nb_channels, context->sample_fmt);
    }
    // The encoder holds one frame back (its priming); the first packet out is silence either way.
    for (int sent = 0; result >= 0 && sent < 2; ++sent) {
        frame->pts = sent * context->frame_size;
        result = avcodec_send_frame(context, frame);
    }
    if (result >= 0) result = avcodec_send_frame(context, nullptr);
    std::vector<uint8_t> silence;
    // Drained to the end, so that the encoder closes with nothing left in its queue.
    while (result >= 0 && avcodec_receive_packet(context, parts.packet) >= 0) {
        if (silence.empty())
            silence.assign(parts.packet->data, parts.packet->data + parts.packet->size);
        av_packet_unref(parts.packet);
    }
    return silence;
}

}  // namespace

std::vector<uint8_t> make_silent_aac_frame(int32_t sample_rate, int32_t channels,
                                           std::string* error) {
    const int configuration = channel_configuration_of(channels);
    if (configuration < 0) {
        *error = "no silent AAC frame for " + std::to_string(channels) + " channels";
        return {};
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    if (encoder == nullptr) {
        *error = "this FFmpeg has no AAC encoder for silent frames";
        return {};
    }
    EncoderParts parts;
    parts.context = avcodec_alloc_context3(encoder);
    parts.frame = av_frame_alloc();
    parts.packet = av_packet_alloc();
    if (parts.context == nullptr || parts.frame == nullptr || parts.packet == nullptr) {
        *error = "out of memory for the silent AAC frame";
        return {};
    }
    AVCodecContext* context = parts.context;
    context->sample_rate = sample_rate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = 32000 * channels;
    context->profile = FF_PROFILE_AAC_LOW;
    (void)av_channel_layout_from_mask(&context->ch_layout,
                                      kConfigurationLayouts[configuration - 1]);
    if (avcodec_open2(context, encoder, nullptr) < 0 || context->frame_size != 1024 ||
        channel_configuration(context->extradata, context->extradata_size) != configuration) {
        *error = "the AAC encoder cannot make a silent frame for " + std::to_string(channels) +
                 " channels at " + std::to_string(sample_rate) + " Hz";
        return {};
    }

    std::vector<uint8_t> silence = encode_silence(parts);
    if (silence.empty()) *error = "the AAC encoder made no silent frame";
    return silence;
}

}  // namespace vxhls_segment
