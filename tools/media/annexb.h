// Annex B, the byte-stream form of H.264 and HEVC that the library takes: MP4 and Matroska carry
// length-prefixed units instead, which FFmpeg's *_mp4toannexb filters convert.
#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
}

// "h264_mp4toannexb" or "hevc_mp4toannexb" for H.264 and HEVC, nullptr for other codecs. The
// filters pass Annex B input through unchanged.
const char* annexb_filter_name(AVCodecID id);

// Whether H.264 or HEVC is length-prefixed: its parameter sets sit in an avcC/hvcC record (first
// byte 1); Annex B input has none or starts with a start code.
bool is_length_prefixed(const AVCodecParameters* par);
