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
#include "segment/common/options.h"

namespace vxhls_segment {

// Why opening the input failed, for the exit code and for --reconnect, which tries again when the
// source could not be reached or read (kError, kStalled) but not when it was read and refused
// (kRefused: no video the library takes) or the command line is wrong (kUsage).
enum class OpenFailure { kNone, kError, kRefused, kUsage, kStalled };

class InputSource {
public:
    InputSource() = default;
    // The input's I/O context goes before its format context while it closes: not watched then.
    ~InputSource() { watch_bytes_ = false; }
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    // Opens the input and reads its streams' parameters. On failure gives false with a one-line
    // reason; failure() says what kind of failure it was. An input option the input does not
    // take is a usage failure. `options` is left as it was, for opening the input again.
    bool open(const InputOptions& options, std::string* error);
    OpenFailure failure() const { return failure_; }

    // Reads one packet: 0, AVERROR(EAGAIN) after a short pause when a live demuxer has nothing
    // yet (ask again), AVERROR_EXIT when stopped or stalled (see stalled()), AVERROR_EOF at the
    // end, or another negative AVERROR when the input broke off. The stall clock runs while a
    // read waits, across the retries, from the read's start or the last byte that arrived,
    // whichever is later (bytes are seen where the input reads through an I/O context: files,
    // TCP, UDP, HTTP; RTSP's packets only).
    int read(AVPacket* packet);

    // Once stalled, every later read breaks off at once, after the demuxer has handed out what it
    // still held; how the reads end then need not say so.
    bool stalled() const { return stalled_; }
    double stall_timeout() const { return stall_timeout_; }
    // Whether `url` names a live source (a network protocol, a device), which --reconnect opens
    // again: not a file or standard input.
    static bool is_live(const std::string& url);

    // Whether the end of the input was the end of what it had to give: a file or a pipe read to
    // its end, or a download of known length read whole. A live source that ends has broken off.
    bool ended_whole() const;

    // nullptr before a successful open.
    AVFormatContext* context() const { return input_.context(); }

private:
    static int interrupt(void* opaque);
    bool stall_clock_ran_out();

    vxhls_media::MediaInput input_;
    OpenFailure failure_ = OpenFailure::kNone;
    bool stalled_ = false;
    double stall_timeout_ = 0;
    int64_t waiting_since_us_ = 0;  // 0: no read waiting
    bool watch_bytes_ = false;
    int64_t bytes_seen_ = 0;
};

}  // namespace vxhls_segment
