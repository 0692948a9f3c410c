// Whole access units. A live demuxer may hand one video frame over in several packets: FFmpeg's
// RTSP input gives each slice of a key frame that carries its own parameter sets a packet of its
// own, all with the frame's pts and dts and each flagged key. The library cuts segments between
// packets, so a frame in parts would end one segment with part of a picture and start the next
// inside it. The assembler joins consecutive video packets of one frame into one packet before
// anything else sees them, for every codec.
//
// Packets of one frame: the same pts and dts. For Annex B H.264 and HEVC also a packet whose
// first slice is not the first of its picture, or one that follows a packet without any slice
// (parameter sets alone), when their timestamps do not say otherwise (one of them has none).
// The joined frame keeps the first part's timestamps (the first set ones, when it had none), its
// key flag (of the first part with a slice) and its side data, with what later parts add of
// other kinds; a later slice's repeats of the frame's parameter sets are left out. Its bytes go
// into buffers of a pool that grows to the largest frame joined, so a feed of frames in parts
// allocates no payload per frame; a frame that comes whole passes as it is, without a copy.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vxhls_segment {

class FrameAssembler {
public:
    FrameAssembler();
    ~FrameAssembler();
    FrameAssembler(const FrameAssembler&) = delete;
    FrameAssembler& operator=(const FrameAssembler&) = delete;

    // `annex_b`: the packets' H.264 or HEVC is in start codes. Length-prefixed units (MP4,
    // Matroska) can look like start codes, so their parts are joined by timestamps alone.
    void start(AVCodecID codec, bool annex_b) { codec_ = annex_b ? codec : AV_CODEC_ID_NONE; }

    // Takes the reference of a video packet in decode order (`part` is left blank). Gives the
    // frame before it when `part` begins a new one, else nullptr; the frame stays the
    // assembler's, valid until the next call (take its reference with av_packet_move_ref or
    // av_bsf_send_packet).
    AVPacket* push(AVPacket* part);
    // The input has ended: the frame still held, or nullptr; valid as push's. What is held
    // without a slice (a delimiter or parameter sets whose picture never came, as when a camera
    // stops between two frames) is no frame and is dropped.
    AVPacket* finish();

    // Packets that went into the frame before them.
    uint64_t joined_parts() const { return joined_parts_; }

private:
    AVPacket* hand_out();
    bool continues(const AVPacket& part) const;
    bool append(const AVPacket& part);
    bool make_room(int size);

    AVCodecID codec_ = AV_CODEC_ID_NONE;
    AVPacket* pending_ = nullptr;  // the frame being put together; blank when none
    AVPacket* ready_ = nullptr;    // the frame handed out
    bool pending_has_slice_ = true;
    int pending_prefix_size_ = 0;  // its bytes before its first slice
    bool pending_pooled_ = false;  // its bytes are in a pool buffer of ours, with room behind
    AVBufferPool* pool_ = nullptr;
    int pool_buffer_size_ = 0;
    uint64_t joined_parts_ = 0;
};

}  // namespace vxhls_segment
