// Which streams of an input a host feeds to the library: one video stream with a host codec and,
// optionally, one AAC stream of the kind the library carries.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vxhls_media {

// "stream #INDEX (CODEC)", for messages.
std::string stream_label(const AVStream* stream);

// Stream `wanted` when it is >= 0, else the first video stream that is not an attached picture.
// nullptr with a one-line reason in *error when there is none or `wanted` is not video; `name`
// names the input in the reason. The codec is not checked: see host_video_codec_of.
const AVStream* choose_video_stream(const AVFormatContext* input, int wanted,
                                    const std::string& name, std::string* error);

struct AudioChoice {
    const AVStream* stream = nullptr;  // the stream chosen, nullptr when none fits
    bool input_has_audio = false;      // whether the input has any audio stream
    std::string reason;  // without a stream: the first audio stream's fault, or "the input has no
                         // audio"
};

// The first AAC stream the library carries: 1024-sample frames (neither HE-AAC, whose frames
// decode to 2048 samples, nor 960-sample frames) with 1 to 6 or 8 channels, the counts an AAC
// channel configuration in MPEG-TS describes.
AudioChoice choose_aac_stream(const AVFormatContext* input);

}  // namespace vxhls_media
