// An input opened with libavformat (a file, a device, a network source); the object closes it.
#pragma once

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vxhls_media {

// How to open an input.
struct MediaOpening {
    std::string format;                // forced input format by name; empty: probe
    AVDictionary** options = nullptr;  // for avformat_open_input: what it does not take stays here
    AVIOInterruptCB interrupt{nullptr, nullptr};  // breaks off blocking reads when it gives 1
};

class MediaInput {
public:
    MediaInput() = default;
    ~MediaInput() { avformat_close_input(&context_); }
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    // Opens `url`. Gives 0, or a negative AVERROR with a one-line reason in *error: "out of
    // memory", "unknown input format 'NAME'" or "cannot open URL: <FFmpeg's text>".
    int open(const std::string& url, const MediaOpening& opening, std::string* error);

    // Reads the streams' parameters (avformat_find_stream_info). On failure the reason is
    // "cannot open URL: <FFmpeg's text>", as the input cannot be used.
    int read_stream_info(std::string* error);

    // nullptr before a successful open.
    AVFormatContext* context() const { return context_; }

    // A local file, which ends; other sources are live.
    bool is_file() const;

private:
    AVFormatContext* context_ = nullptr;
    std::string url_;
};

}  // namespace vxhls_media
