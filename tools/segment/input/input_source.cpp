#include "segment/input/input_source.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavutil/time.h>
}

#include "segment/common/stop_signal.h"

using vxhls_media::MediaOpening;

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

int InputSource::interrupt(void* opaque) {
    auto* source = static_cast<InputSource*>(opaque);
    if (stop_requested()) return 1;
    return source->stall_clock_ran_out() ? 1 : 0;
}

// FFmpeg asks this while a read waits (the network protocols every 100 ms) and before every read
// of a protocol. Once the stall is declared it stays: a demuxer that answers the interruption by
// handing out what it still holds (a parser's last frame) and then reads again must not start a
// second wait.
bool InputSource::stall_clock_ran_out() {
    if (stalled_) return true;
    if (stall_timeout_ <= 0 || waiting_since_us_ == 0) return false;
    const int64_t now = av_gettime_relative();
    // Bytes still arriving (a demuxer reading on without a packet to give yet) are no stall.
    const AVFormatContext* context = input_.context();
    if (watch_bytes_ && context != nullptr && context->pb != nullptr &&
        context->pb->bytes_read != bytes_seen_) {
        bytes_seen_ = context->pb->bytes_read;
        waiting_since_us_ = now;
        return false;
    }
    if (now - waiting_since_us_ <= static_cast<int64_t>(stall_timeout_ * 1e6)) return false;
    stalled_ = true;
    return true;
}

bool InputSource::open(const InputOptions& options, std::string* error) {
    failure_ = OpenFailure::kError;
    stall_timeout_ = options.stall_timeout;
    // "-" is standard input, as for most command-line tools.
    const std::string url = options.url == "-" ? "pipe:0" : options.url;
    // The opening takes what it knows from a copy: the options stay whole for opening again.
    AVDictionary* left = nullptr;
    if (av_dict_copy(&left, options.options, 0) < 0) {
        av_dict_free(&left);
        *error = "out of memory";
        return false;
    }
    MediaOpening opening;
    opening.format = options.format;
    opening.options = &left;
    opening.interrupt = AVIOInterruptCB{&InputSource::interrupt, this};
    waiting_since_us_ = av_gettime_relative();
    int result = input_.open(url, opening, error);
    // From here on the input's byte count can be watched: its I/O context stays until the close.
    watch_bytes_ = result >= 0;
    // The source answered the opening (over RTSP, whose bytes are not seen, its handshake): the
    // reading of its streams has a stall timeout of its own. A source that answers late in an
    // attempt (a camera let go after a freeze) is so not cut off while its streams are read.
    if (result >= 0) waiting_since_us_ = av_gettime_relative();
    if (result >= 0) result = input_.read_stream_info(error);
    waiting_since_us_ = 0;
    // An opening the stall clock broke off is a failed one, whatever the reading of the streams
    // made of the interruption: what it found may be partial, and every read would stop at once.
    if (result >= 0 && stalled_) result = AVERROR_EXIT;
    if (result < 0) {
        av_dict_free(&left);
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
    AVDictionaryEntry* unused = av_dict_get(left, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (unused != nullptr) {
        *error = std::string("input option '") + unused->key + "' is not known to this input";
        failure_ = OpenFailure::kUsage;
    }
    av_dict_free(&left);
    if (failure_ == OpenFailure::kUsage) return false;
    failure_ = OpenFailure::kNone;
    return true;
}

int InputSource::read(AVPacket* packet) {
    if (waiting_since_us_ == 0) waiting_since_us_ = av_gettime_relative();
    const int result = av_read_frame(input_.context(), packet);
    if (result == AVERROR(EAGAIN)) {
        if (interrupt(this) != 0) return AVERROR_EXIT;
        av_usleep(10000);  // a live demuxer with nothing yet: ask again
        return result;
    }
    waiting_since_us_ = 0;
    return result;
}

bool InputSource::is_live(const std::string& url) {
    if (url == "-") return false;
    const char* protocol = avio_find_protocol_name(url.c_str());
    return !is_one_of(protocol, {"file", "pipe", "fd"});
}

bool InputSource::ended_whole() const {
    const AVFormatContext* context = input_.context();
    if (context == nullptr || context->url == nullptr) return false;
    const char* protocol = avio_find_protocol_name(context->url);
    if (is_one_of(protocol, {"file", "pipe", "fd"})) return true;
    // A download whose length the server gave, read to that length.
    if (context->pb == nullptr) return false;
    const int64_t size = avio_size(context->pb);
    return size > 0 && avio_tell(context->pb) >= size;
}

}  // namespace vxhls_segment
