// The tool's input side: chooses the video stream and the AAC stream of the input source, and
// hands out packets in the form the library takes them: whole video frames in Annex B with their
// parameter sets in band and a dts, raw AAC frames, in the order the Interleaver gives them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/bitstream_filter.h"
#include "segment/common/options.h"
#include "segment/input/frame_assembler.h"
#include "segment/input/input_source.h"
#include "segment/input/interleaver.h"
#include "segment/input/video_dts.h"

namespace vxhls_segment {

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

struct InputStreamInfo {
    int index = -1;  // input stream index
    AVRational time_base{0, 1};
    std::string codec_name;
};

// What the input turned out to be: the streams chosen and what the muxer's settings need.
struct InputDescription {
    InputStreamInfo video;
    int32_t host_video_codec = 0;  // VXHLS_VIDEO_*
    int32_t width = 0;
    int32_t height = 0;
    InputStreamInfo audio;  // index -1: no audio
    int32_t audio_channels = 0;
    int32_t audio_sample_rate = 0;
    int32_t audio_bit_rate = 0;
    std::string audio_note;    // why audio is left out, for a warning; empty when it is kept
    std::string silence_note;  // why gaps in the audio cannot be filled; empty when they can

    bool has_audio() const { return audio.index >= 0; }
};

class InputReader {
public:
    InputReader() = default;
    ~InputReader();
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // Opens the input and chooses its streams. On failure gives nothing, with a one-line reason;
    // failure() says what kind of failure it was.
    std::optional<InputDescription> open(const InputOptions& options, std::string* error);
    OpenFailure failure() const { return failure_; }

    // The next packet: 1 with *out filled, 0 at the end of the input, or a negative AVERROR
    // (AVERROR_EXIT when stopped or stalled: see source().stalled()).
    int next(HostPacket* out);

    // A stop signal came: next() gives what is ready and what the interleaver keeps for an end
    // where audio and video end together (Interleaver::stop), then 0; nothing more is read.
    void stop();

    // How the input ended.
    const InputSource& source() const { return source_; }

    const Interleaver::Counts& order_counts() const { return order_->counts(); }
    // Video packets joined into the frame before them.
    uint64_t joined_video_parts() const { return frames_.joined_parts(); }

private:
    bool choose_video(const InputOptions& options, std::string* error);
    bool choose_audio(bool require_audio, std::string* error);
    std::string carriage_problem(const AVStream* stream);
    void start_interleaver();
    bool make_filter(const char* name, const AVStream* stream, vxhls_media::BitstreamFilter* filter,
                     std::string* error);
    int read_more();
    int take(AVPacket* packet);
    int pass_on(AVPacket* packet, bool video);
    int filter_into_queue(vxhls_media::BitstreamFilter& filter, AVPacket* packet, bool video);
    void queue(AVPacket* packet, bool video);

    // Declared first, so that the filters are freed before the input closes.
    InputSource source_;
    vxhls_media::BitstreamFilter video_filter_;
    vxhls_media::BitstreamFilter audio_filter_;
    AVPacket* read_packet_ = nullptr;
    AVPacket* current_ = nullptr;
    AVPacket* filtered_ = nullptr;  // blank, for the next packet a filter gives
    InputDescription description_;
    FrameAssembler frames_;
    VideoDts video_dts_;
    std::unique_ptr<Interleaver> order_;
    std::deque<AVPacket*> read_ahead_;  // read while looking at the audio, not yet taken
    bool at_end_ = false;
    OpenFailure failure_ = OpenFailure::kNone;
    int end_code_ = 0;
};

}  // namespace vxhls_segment
