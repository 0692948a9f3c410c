// The muxer object behind the host's HlsMuxer handle.
#pragma once

#include "ffmpeg.h"
#include "vxhls.h"

class HlsOutputFormat;
class MuxerOutput;

struct HlsMuxer {
    AVIOContext* output_io = nullptr;  // the muxer's own stream (IO_KIND_OUTPUT), the host's
    const CustomIoFactory* io_factory = nullptr;  // not owned
    HlsOutputFormat* format = nullptr;            // owned
    MuxerOutput* output = nullptr;                // owned
};

// Builds a muxer and writes its header. Gives null, after closing every stream it opened, when it
// cannot be built; a failed header still gives the muxer.
HlsMuxer* create_hls_muxer(const HlsMuxerSettings& settings);
// Writes the trailer, frees everything and closes the kind-0 stream last.
void release_hls_muxer(HlsMuxer* muxer);
