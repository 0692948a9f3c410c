// The segment names: the playlist's url without the extension of its last path component, then
// the segment's number and ".ts" ("live.m3u8" gives "live0.ts", "live1.ts", ...), the number taken
// modulo hls_wrap when that is set. The name goes through av_get_frame_filename's template, each
// '%' of the url doubled; a template whose text before the number holds no '%' is written
// directly, with the same result.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

// Size of the segment name buffer, allocated once per inner context.
constexpr int SEGMENT_NAME_SIZE = 2048;

// A plain record inside the private context, which FFmpeg allocates zeroed;
// segment_names_release frees it.
struct SegmentNames {
    char* name_template;  // "<url without its last component's extension, '%' doubled>%d.ts"
    int32_t prefix_size;  // > 0: names are that much of the template, the number, ".ts"
};

// Builds the template from `url`. Gives 0, AVERROR(ENOMEM), or AVERROR(EINVAL) (logged on
// `log_context`) when a segment name could be longer than its playlist entry keeps, or than the
// name buffer holds, or would break the playlist's lines: a listed name is always the file's whole
// name.
int segment_names_start(SegmentNames* names, const char* url, void* log_context);

// Writes the name of the segment of number `sequence` (wrapped at `wrap` unless 0) into `name`,
// SEGMENT_NAME_SIZE bytes. Gives 0, or AVERROR(EINVAL) (logged on `log_context`) when the template
// gives no whole name.
int segment_names_form(const SegmentNames& names, int64_t sequence, int32_t wrap, char* name,
                       void* log_context);

void segment_names_release(SegmentNames* names);

}  // namespace vxhls
