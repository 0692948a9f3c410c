#include "media/annexb.h"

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
