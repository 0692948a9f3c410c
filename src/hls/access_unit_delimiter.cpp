#include "hls/access_unit_delimiter.h"

#include <cstring>

namespace vxhls {

namespace {

// The delimiters FFmpeg's MPEG-TS muxer writes: H.264 type 9 with primary_pic_type 7 (any
// slice); HEVC type 35, layer 0, temporal id 1, pic_type 2 (any slice).
constexpr uint8_t kH264Delimiter[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
constexpr uint8_t kHevcDelimiter[] = {0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x50};

// The muxer's walk over the units: `state` holds the last four bytes read (all ones before the
// first). Reading stops right after the byte that follows the next 00 00 01 (which may have begun
// in bytes read before), so that byte, the unit's first header byte, is the state's lowest; or at
// the end, where the state is simply the last four bytes. Gives the position after the last byte
// read.
int32_t read_to_next_unit(const uint8_t* data, int32_t size, int32_t at, uint32_t* state) {
    uint32_t read = *state;
    while (at < size) {
        const bool after_start_code = (read & 0xFFFFFFu) == 1;
        read = (read << 8) | data[at++];
        if (after_start_code) break;
    }
    *state = read;
    return at;
}

// Whether a key frame's extradata may go in front: Annex B extradata (its first three bytes
// read as a number no greater than 1), of which the muxer reads three bytes.
bool extradata_may_be_added(const AVCodecParameters* par) {
    return par->extradata_size >= 3 && par->extradata[0] == 0 && par->extradata[1] == 0 &&
           par->extradata[2] <= 1;
}

// The unit types as the muxer reads them, per codec. H.264: the low five bits; the walk ends at
// a delimiter (9), an IDR slice (5) or another slice (1); an SPS (7) counts as parameter sets; a
// key frame's extradata goes before an IDR slice.
struct H264Units {
    static constexpr uint32_t kDelimiter = 9;
    static constexpr uint32_t kParameterSet = 7;
    static constexpr int32_t kDelimiterSize = sizeof kH264Delimiter;
    static uint32_t type(uint32_t state) { return state & 0x1Fu; }
    static bool ends_walk(uint32_t type) { return type == 9 || type == 5 || type == 1; }
    static bool takes_extradata(uint32_t type) { return type == 5; }
};

// HEVC: bits 1 to 6 of the first header byte; the walk ends at a delimiter (35) or at the first
// type below 32 (a slice, or a reserved VCL type); a VPS (32) counts as parameter sets; a key
// frame's extradata goes before a random-access slice (IRAP, 16 to 23).
struct HevcUnits {
    static constexpr uint32_t kDelimiter = 35;
    static constexpr uint32_t kParameterSet = 32;
    static constexpr int32_t kDelimiterSize = sizeof kHevcDelimiter;
    static uint32_t type(uint32_t state) { return (state & 0x7Eu) >> 1; }
    static bool ends_walk(uint32_t type) { return type == 35 || type < 32; }
    static bool takes_extradata(uint32_t type) { return type >= 16 && type < 24; }
};

// Walks the units up to the one that ends the walk (or the end), noting parameter sets.
template <typename Units>
DelimiterPrefix walk_prefix(const AVCodecParameters* par, const uint8_t* data, int32_t size,
                            bool key) {
    uint32_t state = 0xFFFFFFFFu;
    int32_t at = 0;
    bool parameter_sets = false;
    uint32_t type;
    do {
        at = read_to_next_unit(data, size, at, &state);
        type = Units::type(state);
        if (type == Units::kParameterSet) parameter_sets = true;
    } while (at < size && !Units::ends_walk(type));
    if (type == Units::kDelimiter) return DelimiterPrefix{0, 0};
    const bool extradata =
        key && Units::takes_extradata(type) && !parameter_sets && extradata_may_be_added(par);
    return DelimiterPrefix{Units::kDelimiterSize, extradata ? par->extradata_size : 0};
}

// At least `needed` bytes plus padding; false, with the buffer as it was, when it cannot grow. It
// grows an eighth beyond the need, so that key frames a little larger than the first ones do not
// each move it.
bool reserve(DelimiterFramer* framer, int64_t needed) {
    if (needed <= framer->capacity) return true;
    const int64_t capacity = needed + needed / 8;
    auto* grown = static_cast<uint8_t*>(
        av_malloc(static_cast<size_t>(capacity) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (grown == nullptr) return false;
    av_freep(&framer->buffer);
    framer->buffer = grown;
    framer->capacity = capacity;
    return true;
}

}  // namespace

DelimiterPrefix mpegts_delimiter_prefix(const AVCodecParameters* par, const uint8_t* data,
                                        int32_t size, bool key) {
    const bool h264 = par->codec_id == AV_CODEC_ID_H264;
    if (!h264 && par->codec_id != AV_CODEC_ID_HEVC) return DelimiterPrefix{0, 0};
    // What the muxer refuses or warns about (no start code first) keeps its own path; so does a
    // stream with length-prefixed configuration, for which the muxer may insert a filter.
    const bool start_code = size >= 5 && data[0] == 0 && data[1] == 0 &&
                            (data[2] == 1 || (data[2] == 0 && data[3] == 1));
    if (!start_code || (par->extradata_size > 0 && par->extradata[0] == 1)) {
        return DelimiterPrefix{0, 0};
    }
    // A delimiter as the first unit ends the walk at once: the common case of delimited streams.
    const uint8_t first_header = data[data[2] == 1 ? 3 : 4];
    if (h264 ? H264Units::type(first_header) == H264Units::kDelimiter
             : HevcUnits::type(first_header) == HevcUnits::kDelimiter) {
        return DelimiterPrefix{0, 0};
    }
    // A key frame whose extradata is too short for the muxer's three-byte read is left to it.
    if (key && par->extradata_size > 0 && par->extradata_size < 3) return DelimiterPrefix{0, 0};
    return h264 ? walk_prefix<H264Units>(par, data, size, key)
                : walk_prefix<HevcUnits>(par, data, size, key);
}

void delimit_access_unit(DelimiterFramer* framer, const AVCodecParameters* par, AVPacket* packet) {
    if (packet->data == nullptr) return;
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    const DelimiterPrefix prefix = mpegts_delimiter_prefix(par, packet->data, packet->size, key);
    if (prefix.delimiter_size == 0) return;
    const int64_t prefix_size = prefix.delimiter_size + prefix.extradata_size;
    const int64_t size = prefix_size + packet->size;
    if (size > INT32_MAX || !reserve(framer, size)) return;
    uint8_t* out = framer->buffer;
    std::memcpy(out, par->codec_id == AV_CODEC_ID_H264 ? kH264Delimiter : kHevcDelimiter,
                static_cast<size_t>(prefix.delimiter_size));
    if (prefix.extradata_size > 0) {
        std::memcpy(out + prefix.delimiter_size, par->extradata,
                    static_cast<size_t>(prefix.extradata_size));
    }
    std::memcpy(out + prefix_size, packet->data, static_cast<size_t>(packet->size));
    std::memset(out + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = out;
    packet->size = static_cast<int>(size);
    packet->buf = nullptr;  // the data is the framer's: nothing to reference
}

void delimiter_framer_release(DelimiterFramer* framer) {
    av_freep(&framer->buffer);
    framer->capacity = 0;
}

}  // namespace vxhls
