#include "segment/input/source_start.h"

#include <chrono>

extern "C" {
#include <libavutil/parseutils.h>
}

namespace vxhls_segment {

SourceStart source_start(const AVFormatContext* context, int64_t opened_unix_ms) {
    // The NTP time of the stream's start, from the first RTCP sender report.
    if (context->start_time_realtime != AV_NOPTS_VALUE && context->start_time_realtime > 0) {
        return {context->start_time_realtime / 1000, "the source's RTCP sender reports"};
    }
    const AVDictionaryEntry* created = av_dict_get(context->metadata, "creation_time", nullptr, 0);
    int64_t created_us = 0;
    if (created != nullptr && av_parse_time(&created_us, created->value, 0) == 0 &&
        created_us > 0) {
        return {created_us / 1000, "the input's creation_time"};
    }
    // A live source's media time 0 is its first packet, which opening read; a file without a
    // creation time starts when the run did.
    return {opened_unix_ms, "the clock when the input was opened"};
}

int64_t wall_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace vxhls_segment
