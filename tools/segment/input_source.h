// Where the tool's packets come from: the input opened with libavformat, read packet by packet,
// with the stall clock and the stop signal breaking off a read that blocks. It knows nothing of
// streams or codecs; it says how the input ended (stalled, broke off, or read whole).
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/media_input.h"
#include "segment/options.h"

namespace vxhls_segment {

// Why opening the input failed, for the exit code.
enum class OpenFailure { kNone, kError, kUsage, kStalled };

class InputSource {
public:
    InputSource() = default;
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    // Opens the input and reads its streams' parameters. On failure gives false with a one-line
    // reason; failure() says what kind of failure it was. `options.options` keeps what the input
    // did not take.
    bool open(InputOptions& options, std::string* error);
    OpenFailure failure() const { return failure_; }

    // Reads one packet: 0, AVERROR(EAGAIN) after a short pause when a live demuxer has nothing
    // yet (ask again), AVERROR_EXIT when stopped or stalled (see stalled()), AVERROR_EOF at the
    // end, or another negative AVERROR when the input broke off. The stall clock runs from the
    // first read that found nothing, across the retries.
    int read(AVPacket* packet);

    bool stalled() const { return stalled_; }
    double stall_timeout() const { return stall_timeout_; }
    // Whether the end of the input was the end of what it had to give: a file or a pipe read to
    // its end, or a download of known length read whole. A live source that ends has broken off.
    bool ended_whole() const;

    // nullptr before a successful open.
    AVFormatContext* context() const { return input_.context(); }

private:
    static int interrupt(void* opaque);

    MediaInput input_;
    OpenFailure failure_ = OpenFailure::kNone;
    bool stalled_ = false;
    double stall_timeout_ = 0;
    int64_t read_started_us_ = 0;  // 0: no read waiting
};

}  // namespace vxhls_segment
