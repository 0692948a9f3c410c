// A packet on the stack over bytes the caller keeps, without timestamps: nothing is allocated or
// copied per packet.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

inline void init_stack_packet(AVPacket* frame, const uint8_t* data, int32_t size) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the stack packet needs it in 5.1
    av_init_packet(frame);
#pragma GCC diagnostic pop
    frame->data = const_cast<uint8_t*>(data);
    frame->size = size;
}

}  // namespace vxhls
