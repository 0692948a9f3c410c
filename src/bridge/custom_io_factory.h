// The factory operations through which the library opens and finishes every byte stream.
#pragma once

#include <cstdint>

#include "ffmpeg.h"
#include "vxhls.h"

namespace vxhls {

// Asks the host for a new stream and gives its AVIOContext, or null when the host stored no
// CustomIO or one without a stream (then no close_io is ever made for it).
AVIOContext* open_stream(const CustomIoFactory& factory, const char* name, IoKind kind);

// Finishes the stream held in *field: flushes it, clears *field, then calls close_io with the
// address of the stream's opaque field as the handle. Nothing happens when *field is null. For
// kinds other than IO_KIND_SEGMENT the pts values and flags passed are 0.
void close_stream(const CustomIoFactory& factory, AVIOContext** field, double duration, IoKind kind,
                  int64_t first_pts, int64_t last_pts, int32_t flags);

}  // namespace vxhls
