/*
 * Maps FFmpeg codec ids to host codes by a plain switch, with a matching text list for messages.
 */
#include "media/codec_map.h"

#include "vxhls.h"

namespace vxhls_media {

int32_t host_video_codec_of(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264: return VXHLS_VIDEO_H264;
        case AV_CODEC_ID_HEVC: return VXHLS_VIDEO_HEVC;
        case AV_CODEC_ID_MPEG4: return VXHLS_VIDEO_MPEG4;
        case AV_CODEC_ID_MJPEG: return VXHLS_VIDEO_MJPEG;
        case AV_CODEC_ID_MXPEG: return VXHLS_VIDEO_MXPEG;
        default: return 0;
    }
}

const char* supported_video_codecs() {
    // Keep in step with the cases of host_video_codec_of.
    return "h264, hevc, mpeg4, mjpeg, mxpeg";
}

}  // namespace vxhls_media
