// The three muxer exports: a thin layer that converts the C arguments and lets nothing escape.
#include "muxer/hls_muxer.h"
#include "muxer/host_messages.h"
#include "muxer/muxer_output.h"

extern "C" VXHLS_API void HlsMuxerCreate(HlsMuxer** out, const HlsMuxerSettings* settings) {
    if (out == nullptr) return;
    *out = nullptr;
    HlsMuxer* muxer = nullptr;
    try {
        if (settings != nullptr) muxer = create_hls_muxer(*settings);
    } catch (...) {
        muxer = nullptr;
    }
    if (muxer == nullptr) {
        print_host_message(kErrCreateMuxer);
        return;
    }
    *out = muxer;
}

extern "C" VXHLS_API void HlsMuxerWriteDataPacket(HlsMuxer* muxer, const DataPacket* packet) {
    if (packet == nullptr) {
        print_host_message(kInvalidStreamType);
        return;
    }
    if (muxer == nullptr) {
        const int32_t type = packet->stream_type;
        print_host_message(type == VXHLS_STREAM_VIDEO   ? kErrWriteVideoFrame
                           : type == VXHLS_STREAM_AUDIO ? kErrWriteSoundFrame
                                                        : kInvalidStreamType);
        return;
    }
    try {
        muxer->output->write_data_packet(*packet);
    } catch (...) {
        print_host_message(packet->stream_type == VXHLS_STREAM_VIDEO ? kErrWriteVideoFrame
                                                                     : kErrWriteSoundFrame);
    }
}

extern "C" VXHLS_API void HlsMuxerRelease(HlsMuxer** slot) {
    if (slot == nullptr) return;
    HlsMuxer* muxer = *slot;
    *slot = nullptr;
    if (muxer == nullptr) return;
    try {
        release_hls_muxer(muxer);
    } catch (...) {
    }
}
