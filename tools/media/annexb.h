// Annex B, the byte-stream form of H.264 and HEVC that the library takes: MP4 and Matroska carry
// length-prefixed units instead, which FFmpeg's *_mp4toannexb filters convert.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace vxhls_media {

// "h264_mp4toannexb" or "hevc_mp4toannexb" for H.264 and HEVC, nullptr for other codecs. The
// filters pass Annex B input through unchanged.
const char* annexb_filter_name(AVCodecID id);

// Whether H.264 or HEVC is length-prefixed: its parameter sets sit in an avcC/hvcC record (first
// byte 1); Annex B input has none or starts with a start code.
bool is_length_prefixed(const AVCodecParameters* par);

// Where an Annex B packet stands in its picture, told by its first slice: the first slice of a
// picture (H.264 first_mb_in_slice 0, HEVC first_slice_segment_in_pic_flag 1), a later one, no
// slice at all (parameter sets, SEI, delimiters only), or unknown (not Annex B H.264 or HEVC).
enum class SliceStart { kFirstOfPicture, kLaterInPicture, kNoSlice, kUnknown };
SliceStart first_slice_start(AVCodecID id, const uint8_t* data, int size);

// The same, with where the first slice's NAL unit begins (its start code): the bytes before it are
// the packet's parameter sets, SEI and delimiters. `offset` is `size` without a slice, 0 unknown.
struct FirstSlice {
    SliceStart start;
    int offset;
};
FirstSlice find_first_slice(AVCodecID id, const uint8_t* data, int size);

// Whether every NAL unit of the Annex B bytes `units` occurs, byte for byte, within `within`.
bool units_all_within(const uint8_t* units, int size, const uint8_t* within, int within_size);

}  // namespace vxhls_media
