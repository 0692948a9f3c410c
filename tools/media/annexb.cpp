#include "media/annexb.h"

#include <string.h>

#include <algorithm>

namespace vxhls_media {

const char* annexb_filter_name(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264: return "h264_mp4toannexb";
        case AV_CODEC_ID_HEVC: return "hevc_mp4toannexb";
        default: return nullptr;
    }
}

bool is_length_prefixed(const AVCodecParameters* par) {
    return annexb_filter_name(par->codec_id) != nullptr && par->extradata != nullptr &&
           par->extradata_size > 0 && par->extradata[0] == 1;
}

FirstSlice find_first_slice(AVCodecID id, const uint8_t* data, int size) {
    if ((id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC) || size < 4 || data[0] != 0 ||
        data[1] != 0 || (data[2] != 1 && (data[2] != 0 || data[3] != 1))) {
        return {SliceStart::kUnknown, 0};
    }
    const int header_size = id == AV_CODEC_ID_H264 ? 1 : 2;
    for (int at = 0; at + 2 < size; ++at) {
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1) continue;
        const int nal = at + 3;
        if (nal + header_size >= size) break;
        // The start code's fourth byte, when it has one, goes with it.
        const int unit = at > 0 && data[at - 1] == 0 ? at - 1 : at;
        bool slice = false;
        if (id == AV_CODEC_ID_H264) {
            // Coded slices (1, 5) and partition A (2) begin with a slice header; partitions B
            // and C (3, 4) belong to the slice before them.
            const int type = data[nal] & 0x1F;
            if (type == 3 || type == 4) return {SliceStart::kLaterInPicture, unit};
            slice = type == 1 || type == 2 || type == 5;
        } else {
            slice = ((data[nal] >> 1) & 0x3F) <= 31;  // VCL NAL unit types 0 to 31
        }
        // The header's first bit: first_mb_in_slice is 0 when its ue(v) code is the single bit
        // 1; HEVC's first_slice_segment_in_pic_flag is that bit itself.
        if (slice) {
            return {(data[nal + header_size] & 0x80) != 0 ? SliceStart::kFirstOfPicture
                                                          : SliceStart::kLaterInPicture,
                    unit};
        }
        at = nal;
    }
    return {SliceStart::kNoSlice, size};
}

SliceStart first_slice_start(AVCodecID id, const uint8_t* data, int size) {
    return find_first_slice(id, data, size).start;
}

bool units_all_within(const uint8_t* units, int size, const uint8_t* within, int within_size) {
    int at = 0;
    while (at < size) {
        // One unit: past its start code to the next start code (or the end).
        while (at < size && units[at] == 0) ++at;
        if (at < size) ++at;  // the start code's 1
        int end = at;
        while (end + 2 < size && !(units[end] == 0 && units[end + 1] == 0 && units[end + 2] <= 1)) {
            ++end;
        }
        if (end + 2 >= size) end = size;
        // std::search rather than memmem, which Windows' C library lacks.
        const uint8_t* within_end = within + within_size;
        if (end > at && std::search(within, within_end, units + at, units + end) == within_end) {
            return false;
        }
        at = end;
    }
    return true;
}

}  // namespace vxhls_media
