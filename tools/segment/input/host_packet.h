// One packet as the input side hands it to the run, ready for HlsMuxerWriteDataPacket.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace vxhls_segment {

// Timestamps are in the time base of its stream.
struct HostPacket {
    bool video = false;
    int32_t flags = 0;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int64_t duration = 0;
    bool silent = false;         // a silent AAC frame the tool made, with no timestamps
    AVPacket* packet = nullptr;  // owned by the reader, valid until the next call to next()
};

}  // namespace vxhls_segment
