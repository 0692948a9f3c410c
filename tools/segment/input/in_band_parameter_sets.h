// Parameter sets in band: a decoder that joins a segment needs, before its first key frame, what
// the container keeps apart as extradata (the SPS/PPS of H.264, the VPS/SPS/PPS of HEVC, the VOL
// header of MPEG-4 Part 2). RTSP gives H.264 parameter sets in the SDP only, MP4 and Matroska in
// their codec records. FFmpeg's bitstream filters put them before every key frame: the
// mp4toannexb filters for length-prefixed H.264/HEVC (they also convert to Annex B), and
// dump_extra for extradata that is already in stream form.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vxhls_segment {

// The filter chain (FFmpeg's "name=option,name" form) for a video stream read by the demuxer
// `demuxer`, empty when none is needed.
std::string in_band_filter_chain(const AVCodecParameters* par, const AVInputFormat* demuxer);

}  // namespace vxhls_segment
