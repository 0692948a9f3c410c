// The tool's input side: opens anything libavformat reads, picks the video stream and the AAC
// stream, and hands out packets in the form the library takes them (Annex B video with a dts that
// only grows, raw AAC frames), in the demuxer's order as PacketOrder adjusts it.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/bitstream_filter.h"
#include "media/media_input.h"
#include "segment/packet_order.h"

struct InputOptions {
    std::string url;
    std::string format;               // forced input format; empty: probe
    AVDictionary* options = nullptr;  // passed to avformat_open_input (consumed)
    int video_stream = -1;            // input stream index; -1: the first video stream
    bool no_audio = false;
    bool require_audio = false;
    double stall_timeout = 10.0;  // seconds without data before a read gives up; 0: never
    volatile std::sig_atomic_t* stop = nullptr;  // set by a signal handler: reads return at once
};

// One packet ready for HlsMuxerWriteDataPacket. Timestamps are in the time base of its stream.
struct HostPacket {
    bool video = false;
    int32_t flags = 0;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t duration = 0;
    AVPacket* packet = nullptr;  // owned by the reader, valid until the next call to next()
};

struct InputStreamInfo {
    int index = -1;  // input stream index
    AVRational time_base{0, 1};
    std::string codec_name;
};

class InputReader {
public:
    InputReader() = default;
    ~InputReader();
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // Opens the input and chooses its streams. On failure gives false with a one-line reason.
    bool open(InputOptions& options, std::string* error);

    // The next packet: 1 with *out filled, 0 at the end of the input, or a negative AVERROR
    // (AVERROR_EXIT when stopped or stalled: see stalled()).
    int next(HostPacket* out);

    bool stalled() const { return stalled_; }
    bool is_file() const { return input_.is_file(); }  // a local file ends; other sources are live

    const InputStreamInfo& video() const { return video_; }
    const InputStreamInfo& audio() const { return audio_; }
    bool has_audio() const { return audio_.index >= 0; }

    int32_t host_video_codec = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t audio_channels = 0;
    int32_t audio_sample_rate = 0;
    int32_t audio_bit_rate = 0;
    std::string audio_note;  // why audio is left out, for a warning; empty when it is kept

    // Video packets whose dts the reader made up or raised.
    uint64_t derived_dts() const { return order_.derived_dts(); }

private:
    static int interrupt(void* opaque);
    bool choose_audio(bool require_audio, std::string* error);
    bool make_filter(const char* name, const AVStream* stream, BitstreamFilter* filter,
                     std::string* error);
    int read_more();
    int filter_into_queue(BitstreamFilter& filter, AVPacket* packet, bool video);

    // Declared first, so that the filters are freed before the input closes.
    MediaInput input_;
    BitstreamFilter video_filter_;
    BitstreamFilter audio_filter_;
    AVPacket* read_packet_ = nullptr;
    AVPacket* current_ = nullptr;
    InputStreamInfo video_;
    InputStreamInfo audio_;
    PacketOrder order_;
    bool at_end_ = false;
    bool stalled_ = false;
    int end_code_ = 0;
    double stall_timeout_ = 0;
    int64_t read_started_us_ = 0;
    volatile std::sig_atomic_t* stop_ = nullptr;
};
