// The three muxer exports: a thin layer that converts the C arguments, lets nothing escape, and
// is the one place where a refusal becomes the host's fixed text.
#include <memory>

#include "muxer/hls_muxer.h"
#include "muxer/host_messages.h"

using vxhls::Refusal;

extern "C" VXHLS_API void HlsMuxerCreate(HlsMuxer** out, const HlsMuxerSettings* settings) {
    if (out == nullptr) return;
    *out = nullptr;
    std::unique_ptr<HlsMuxer> muxer;
    Refusal header = Refusal::kNone;
    try {
        if (settings != nullptr) muxer = vxhls::create_hls_muxer(*settings);
        if (muxer != nullptr) header = vxhls::write_hls_muxer_header(*muxer);
    } catch (...) {
        muxer = nullptr;
    }
    if (muxer == nullptr) {
        vxhls::print_host_message(Refusal::kCreateMuxer);
        return;
    }
    vxhls::print_host_message(header);
    *out = muxer.release();
}

extern "C" VXHLS_API void HlsMuxerWriteDataPacket(HlsMuxer* muxer, const DataPacket* packet) {
    if (packet == nullptr) {
        vxhls::print_host_message(Refusal::kInvalidStreamType);
        return;
    }
    if (muxer == nullptr) {
        const int32_t type = packet->stream_type;
        vxhls::print_host_message(type == VXHLS_STREAM_VIDEO   ? Refusal::kWriteVideoFrame
                                  : type == VXHLS_STREAM_AUDIO ? Refusal::kWriteSoundFrame
                                                               : Refusal::kInvalidStreamType);
        return;
    }
    Refusal refusal;
    try {
        refusal = muxer->output->write_data_packet(*packet);
    } catch (...) {
        refusal = packet->stream_type == VXHLS_STREAM_VIDEO ? Refusal::kWriteVideoFrame
                                                            : Refusal::kWriteSoundFrame;
    }
    if (refusal != Refusal::kNone) vxhls::print_host_message(refusal);
}

extern "C" VXHLS_API void HlsMuxerRelease(HlsMuxer** slot) {
    if (slot == nullptr) return;
    std::unique_ptr<HlsMuxer> muxer(*slot);
    *slot = nullptr;
    if (muxer == nullptr) return;
    try {
        // The trailer's refusal is printed before the muxer goes and closes its kind-0 stream.
        vxhls::print_host_message(vxhls::finish_hls_muxer(*muxer));
    } catch (...) {
    }
    muxer.reset();
}
