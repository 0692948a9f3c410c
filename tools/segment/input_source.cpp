/*
 * Opens an input through libavformat and reads its packets under a stall limit. open() and read()
 * set read_started_us_ before calls that may block, and interrupt(), which FFmpeg calls meanwhile,
 * compares it with the clock to end them on a stop or a stall. Once reading is over, ended_whole()
 * tells an input read to its end from one that broke off.
 */
#include "segment/input_source.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavutil/time.h>
}

#include "segment/stop_signal.h"

namespace vxhls_segment {
namespace {

bool is_one_of(const char* name, std::initializer_list<const char*> names) {
    if (name == nullptr) return false;
    for (const char* candidate : names) {
        if (std::strcmp(name, candidate) == 0) return true;
    }
    return false;
}

}  // namespace

// The stop request is tested first, so that it is not recorded as a stall. A start time of 0 means
// no read is under way.
int InputSource::interrupt(void* opaque) {
    auto* source = static_cast<InputSource*>(opaque);
    if (stop_requested()) return 1;
    if (source->stall_timeout_ > 0 && source->read_started_us_ != 0 &&
        av_gettime_relative() - source->read_started_us_ > source->stall_timeout_ * 1e6) {
        source->stalled_ = true;
        return 1;
    }
    return 0;
}

bool InputSource::open(InputOptions& options, std::string* error) {
    failure_ = OpenFailure::kError;
    stall_timeout_ = options.stall_timeout;
    // "-" is standard input, as for most command-line tools.
    const std::string url = options.url == "-" ? "pipe:0" : options.url;
    MediaOpening opening;
    opening.format = options.format;
    opening.options = &options.options;
    opening.interrupt = AVIOInterruptCB{&InputSource::interrupt, this};
    read_started_us_ = av_gettime_relative();
    int result = input_.open(url, opening, error);
    if (result >= 0) result = input_.read_stream_info(error);
    read_started_us_ = 0;
    if (result < 0) {
        // Only a forced format makes a missing demuxer a usage error; a stall, tested next,
        // overrides it.
        if (result == AVERROR_DEMUXER_NOT_FOUND && !options.format.empty()) {
            failure_ = OpenFailure::kUsage;
        }
        if (stalled_) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", stall_timeout_);
            *error =
                "cannot open " + options.url + ": input stalled: no data for " + seconds + " s";
            failure_ = OpenFailure::kStalled;
        }
        return false;
    }
    if (AVDictionaryEntry* unused =
            av_dict_get(options.options, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        *error = std::string("input option '") + unused->key + "' is not known to this input";
        failure_ = OpenFailure::kUsage;
        return false;
    }
    failure_ = OpenFailure::kNone;
    return true;
}

// Gives AVERROR(EAGAIN) back after a pause of 10 ms, and the caller has to call again. The stall
// clock keeps running across such calls, because only another result resets it.
int InputSource::read(AVPacket* packet) {
    if (read_started_us_ == 0) read_started_us_ = av_gettime_relative();
    const int result = av_read_frame(input_.context(), packet);
    if (result == AVERROR(EAGAIN)) {
        if (interrupt(this) != 0) return AVERROR_EXIT;
        av_usleep(10000);  // a live demuxer with nothing yet: ask again
        return result;
    }
    read_started_us_ = 0;
    return result;
}

bool InputSource::ended_whole() const {
    const AVFormatContext* context = input_.context();
    if (context == nullptr || context->url == nullptr) return false;
    const char* protocol = avio_find_protocol_name(context->url);
    if (is_one_of(protocol, {"file", "pipe", "fd"})) return true;
    // A download whose length the server gave, read to that length.
    if (context->pb == nullptr) return false;
    // A length the server did not give comes back negative and fails the test for size > 0.
    const int64_t size = avio_size(context->pb);
    return size > 0 && avio_tell(context->pb) >= size;
}

}  // namespace vxhls_segment
