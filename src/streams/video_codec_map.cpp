/*
 * Pairs each host code with its FFmpeg id in a switch, so neither numbering has to follow the
 * other and either can change alone.
 */
#include "streams/video_codec_map.h"

#include "ffmpeg.h"
#include "vxhls.h"

namespace vxhls {

int32_t map_video_codec(int32_t host_code) {
    switch (host_code) {
        case VXHLS_VIDEO_MJPEG: return AV_CODEC_ID_MJPEG;
        case VXHLS_VIDEO_MPEG4: return AV_CODEC_ID_MPEG4;
        case VXHLS_VIDEO_H264: return AV_CODEC_ID_H264;
        case VXHLS_VIDEO_MXPEG: return AV_CODEC_ID_MXPEG;
        case VXHLS_VIDEO_HEVC: return AV_CODEC_ID_HEVC;
        default: return AV_CODEC_ID_NONE;
    }
}

}  // namespace vxhls
