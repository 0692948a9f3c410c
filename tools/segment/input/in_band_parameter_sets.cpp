#include "segment/input/in_band_parameter_sets.h"

#include <cstring>

namespace vxhls_segment {
namespace {

// MPEG-TS and raw elementary streams carry the parameter sets in band already, often behind an
// access unit delimiter: extradata put in front of that would stand before the delimiter, outside
// the access unit it belongs to.
bool carries_parameter_sets_in_band(const AVInputFormat* demuxer) {
    if (demuxer == nullptr || demuxer->name == nullptr) return false;
    for (const char* name : {"mpegts", "h264", "hevc", "m4v"}) {
        if (std::strcmp(demuxer->name, name) == 0) return true;
    }
    return false;
}

}  // namespace

std::string in_band_filter_chain(const AVCodecParameters* par, const AVInputFormat* demuxer) {
    const bool has_extradata = par->extradata != nullptr && par->extradata_size > 0;
    // dump_extra copies the extradata before each key frame that does not already start with it.
    // After an mp4toannexb filter it sees that filter's Annex B extradata, which that filter has
    // put before IDR frames itself, and adds nothing there.
    const std::string dump_extra =
        has_extradata && !carries_parameter_sets_in_band(demuxer) ? "dump_extra=freq=keyframe" : "";
    switch (par->codec_id) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC: {
            const std::string annexb =
                par->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
            return dump_extra.empty() ? annexb : annexb + "," + dump_extra;
        }
        case AV_CODEC_ID_MPEG4: return dump_extra;
        default: return "";
    }
}

}  // namespace vxhls_segment
