// The muxer object behind the host's HlsMuxer handle.
#pragma once

#include <memory>

#include "bridge/output_stream.h"
#include "hls/hls_output_format.h"
#include "muxer/muxer_output.h"
#include "muxer/refusal.h"
#include "vxhls.h"

// The type that the C interface declares; what it holds lives in the library's namespace.
// Members go in reverse: the outer context first (it refers to the format), then the format, and
// last the kind-0 stream, whose close is the muxer's last callback.
struct HlsMuxer {
    HlsMuxer(const CustomIoFactory& factory, const char* url) : output_stream(factory, url) {}

    vxhls::OutputStream output_stream;  // the muxer's own stream (IO_KIND_OUTPUT)
    std::unique_ptr<vxhls::HlsOutputFormat> format;
    std::unique_ptr<vxhls::MuxerOutput> output;
};

namespace vxhls {

// Builds a muxer, up to but without its header. Gives null, after closing every stream it
// opened, when it cannot be built.
std::unique_ptr<HlsMuxer> create_hls_muxer(const HlsMuxerSettings& settings);

// Writes the header of a muxer just built; a muxer whose header failed is still a muxer.
Refusal write_hls_muxer_header(HlsMuxer& muxer);

// Writes the trailer of a muxer about to be destroyed (destroying it frees everything and closes
// the kind-0 stream last).
Refusal finish_hls_muxer(HlsMuxer& muxer);

}  // namespace vxhls
