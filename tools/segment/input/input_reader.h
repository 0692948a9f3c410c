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
#include "segment/input/host_packet.h"
#include "segment/input/input_description.h"
#include "segment/input/input_source.h"
#include "segment/input/interleaver.h"
#include "segment/input/source_start.h"
#include "segment/input/video_dts.h"

namespace vxhls_segment {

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

    // The source's start on the wall clock when it has told it since open() or the last call
    // (an RTSP camera's first RTCP sender report comes after the first packets); else nothing.
    std::optional<SourceStart> take_later_start();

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
    bool start_told_ = false;  // the source's own start is in description_.start
    OpenFailure failure_ = OpenFailure::kNone;
    int end_code_ = 0;
};

}  // namespace vxhls_segment
