// The tool's input side: opens anything libavformat reads, picks the video stream and the AAC
// stream, and hands out packets in the form the library takes them: Annex B video with its
// parameter sets in band and a dts, raw AAC frames, in the order the Interleaver gives them.
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/bitstream_filter.h"
#include "media/media_input.h"
#include "segment/interleaver.h"
#include "segment/video_dts.h"

struct InputOptions {
    std::string url;                  // "-" reads standard input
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
    bool silent = false;         // a silent AAC frame the tool made, with no timestamps
    AVPacket* packet = nullptr;  // owned by the reader, valid until the next call to next()
};

// Why open() failed, for the exit code.
enum class OpenFailure { kNone, kError, kUsage, kStalled };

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

    // Opens the input and chooses its streams. On failure gives false with a one-line reason;
    // failure() says what kind of failure it was.
    bool open(InputOptions& options, std::string* error);
    OpenFailure failure() const { return failure_; }

    // The next packet: 1 with *out filled, 0 at the end of the input, or a negative AVERROR
    // (AVERROR_EXIT when stopped or stalled: see stalled()).
    int next(HostPacket* out);

    bool stalled() const { return stalled_; }
    // Whether the end of the input was the end of what it had to give: a file or a pipe read to
    // its end, or a download of known length read whole. A live source that ends has broken off.
    bool ended_whole() const;

    const InputStreamInfo& video() const { return video_; }
    const InputStreamInfo& audio() const { return audio_; }
    bool has_audio() const { return audio_.index >= 0; }

    int32_t host_video_codec = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t audio_channels = 0;
    int32_t audio_sample_rate = 0;
    int32_t audio_bit_rate = 0;
    std::string audio_note;    // why audio is left out, for a warning; empty when it is kept
    std::string silence_note;  // why gaps in the audio cannot be filled; empty when they can

    const Interleaver::Counts& order_counts() const { return order_->counts(); }

private:
    static int interrupt(void* opaque);
    bool choose_audio(bool require_audio, std::string* error);
    std::string carriage_problem(const AVStream* stream);
    bool make_filter(const char* name, const AVStream* stream, BitstreamFilter* filter,
                     std::string* error);
    int read_more();
    int take(AVPacket* packet);
    int filter_into_queue(BitstreamFilter& filter, AVPacket* packet, bool video);
    void queue(AVPacket* packet, bool video);

    // Declared first, so that the filters are freed before the input closes.
    MediaInput input_;
    BitstreamFilter video_filter_;
    BitstreamFilter audio_filter_;
    AVPacket* read_packet_ = nullptr;
    AVPacket* current_ = nullptr;
    InputStreamInfo video_;
    InputStreamInfo audio_;
    VideoDts video_dts_;
    std::unique_ptr<Interleaver> order_;
    std::deque<AVPacket*> read_ahead_;  // read while looking at the audio, not yet taken
    bool at_end_ = false;
    OpenFailure failure_ = OpenFailure::kNone;
    bool stalled_ = false;
    int end_code_ = 0;
    double stall_timeout_ = 0;
    int64_t read_started_us_ = 0;
    volatile std::sig_atomic_t* stop_ = nullptr;
};
