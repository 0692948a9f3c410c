#include "hls/adts_framer.h"

#include <cstring>

namespace vxhls {

bool write_adts_header(const uint8_t* config, int32_t config_size, int32_t payload_size,
                       uint8_t header[kAdtsHeaderSize]) {
    if (config == nullptr || config_size < 2) return false;
    // AudioSpecificConfig: audioObjectType (5 bits), samplingFrequencyIndex (4),
    // channelConfiguration (4), then GASpecificConfig's frameLengthFlag, dependsOnCoreCoder and
    // extensionFlag, each of which ADTS cannot carry.
    const uint32_t object_type = config[0] >> 3;
    const uint32_t frequency_index = ((config[0] & 0x7u) << 1) | (config[1] >> 7);
    const uint32_t channels = (config[1] >> 3) & 0xFu;
    if (object_type < 1 || object_type > 4) return false;  // ADTS profiles: AAC Main to LTP
    if (frequency_index > 12) return false;                // reserved or escape
    if (channels < 1 || channels > 7) return false;        // 0 needs a PCE; 8+ do not fit 3 bits
    if ((config[1] & 0x7u) != 0) return false;
    if (payload_size < 0 || payload_size > kAdtsMaxFrameSize - kAdtsHeaderSize) return false;
    const auto length = static_cast<uint32_t>(payload_size + kAdtsHeaderSize);
    // syncword 0xFFF, ID 0 (MPEG-4), layer 0, protection_absent 1, profile, frequency index,
    // private bit 0, channel configuration, original/copy, home, both copyright bits 0, the
    // frame length, buffer fullness 0x7FF (variable rate), one raw data block.
    header[0] = 0xFF;
    header[1] = 0xF1;
    header[2] =
        static_cast<uint8_t>(((object_type - 1) << 6) | (frequency_index << 2) | (channels >> 2));
    header[3] = static_cast<uint8_t>(((channels & 0x3u) << 6) | (length >> 11));
    header[4] = static_cast<uint8_t>((length >> 3) & 0xFFu);
    header[5] = static_cast<uint8_t>(((length & 0x7u) << 5) | 0x1Fu);
    header[6] = 0xFC;
    return true;
}

void adts_frame_packet(AdtsFramer* framer, const AVCodecParameters* par, AVPacket* packet) {
    if (par->codec_id != AV_CODEC_ID_AAC || framer->no_memory != 0) return;
    // What FFmpeg's MPEG-TS muxer refuses (under 2 bytes) or passes through (a syncword) stays
    // as it is.
    if (packet->size < 2 || (packet->data[0] == 0xFF && (packet->data[1] & 0xF0) == 0xF0)) return;
    uint8_t header[kAdtsHeaderSize];
    if (!write_adts_header(par->extradata, par->extradata_size, packet->size, header)) return;
    if (framer->buffer == nullptr) {
        framer->buffer =
            static_cast<uint8_t*>(av_malloc(kAdtsMaxFrameSize + AV_INPUT_BUFFER_PADDING_SIZE));
        if (framer->buffer == nullptr) {
            framer->no_memory = 1;
            return;
        }
    }
    std::memcpy(framer->buffer, header, kAdtsHeaderSize);
    std::memcpy(framer->buffer + kAdtsHeaderSize, packet->data, static_cast<size_t>(packet->size));
    packet->data = framer->buffer;
    packet->size += kAdtsHeaderSize;
    packet->buf = nullptr;  // the data is the framer's: nothing to reference
}

void adts_framer_release(AdtsFramer* framer) {
    av_freep(&framer->buffer);
    framer->no_memory = 0;
}

}  // namespace vxhls
