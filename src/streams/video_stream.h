// The video stream of a muxer: codec, time base and picture size, and the stream it adds.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

class VideoStream {
public:
    VideoStream(int32_t codec_id, int32_t time_base_den, int32_t time_base_num, int32_t width,
                int32_t height);

    // Adds the stream to the output context with the time base as given and the codec
    // parameters filled. Gives 0, or AVERROR(ENOMEM) when FFmpeg cannot allocate them.
    int add_stream(AVFormatContext* output);
    // Writes the defaults of a fresh codec context of the codec, then width and height.
    int fill_codec_parameters(AVCodecParameters* parameters) const;
    void set_stream_index(AVPacket* packet) const { packet->stream_index = stream_->index; }

    AVStream* stream() const { return stream_; }
    // True when the codec is known to FFmpeg as a video codec.
    bool is_video() const {
        return stream_ != nullptr && stream_->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    }

private:
    int32_t codec_id_;
    int32_t time_base_den_;
    int32_t time_base_num_;
    int32_t width_;
    int32_t height_;
    const AVCodec* codec_ = nullptr;  // FFmpeg's static descriptor, never freed
    AVStream* stream_ = nullptr;      // belongs to the output context
};

}  // namespace vxhls
