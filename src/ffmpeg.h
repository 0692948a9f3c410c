// FFmpeg's C headers for the library's C++ sources. The library fills FFmpeg 5.1's own records
// (AVOutputFormat, AVClass, AVOption) and copies the MPEG-TS descriptor whole, so it builds only
// against libavformat 59, libavcodec 59 and libavutil 57.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#if LIBAVFORMAT_VERSION_MAJOR != 59 || LIBAVCODEC_VERSION_MAJOR != 59 || \
    LIBAVUTIL_VERSION_MAJOR != 57
#error "vxhls needs FFmpeg 5.1: libavformat 59, libavcodec 59, libavutil 57"
#endif
