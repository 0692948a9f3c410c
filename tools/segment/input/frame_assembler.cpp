#include "segment/input/frame_assembler.h"

#include <algorithm>
#include <cstring>

#include "media/annexb.h"

using vxhls_media::find_first_slice;
using vxhls_media::first_slice_start;
using vxhls_media::FirstSlice;
using vxhls_media::SliceStart;
using vxhls_media::units_all_within;

namespace vxhls_segment {
namespace {

// Pool buffers grow in these steps, doubling at least, so that a growing frame size settles soon.
constexpr int kPoolStep = 64 * 1024;

bool has_timestamps(const AVPacket& packet) {
    return packet.pts != AV_NOPTS_VALUE || packet.dts != AV_NOPTS_VALUE;
}

}  // namespace

FrameAssembler::FrameAssembler() : pending_(av_packet_alloc()), ready_(av_packet_alloc()) {}

FrameAssembler::~FrameAssembler() {
    av_packet_free(&pending_);
    av_packet_free(&ready_);
    // Buffers still out (in packets queued elsewhere) keep the pool until they come back.
    av_buffer_pool_uninit(&pool_);
}

AVPacket* FrameAssembler::push(AVPacket* part) {
    if (pending_ == nullptr || ready_ == nullptr) return part;  // out of memory: parts as they come
    if (pending_->data != nullptr && continues(*part) && append(*part)) {
        ++joined_parts_;
        av_packet_unref(part);
        return nullptr;
    }
    AVPacket* done = hand_out();
    av_packet_move_ref(pending_, part);
    pending_pooled_ = false;
    const FirstSlice slice = find_first_slice(codec_, pending_->data, pending_->size);
    pending_has_slice_ = slice.start != SliceStart::kNoSlice;
    pending_prefix_size_ = slice.offset;
    return done;
}

AVPacket* FrameAssembler::finish() {
    if (pending_ != nullptr && pending_->data != nullptr && !pending_has_slice_) {
        av_packet_unref(pending_);
        return nullptr;
    }
    return hand_out();
}

AVPacket* FrameAssembler::hand_out() {
    if (pending_ == nullptr || ready_ == nullptr || pending_->data == nullptr) return nullptr;
    av_packet_unref(ready_);
    av_packet_move_ref(ready_, pending_);
    return ready_;
}

bool FrameAssembler::continues(const AVPacket& part) const {
    if (has_timestamps(*pending_) && part.pts == pending_->pts && part.dts == pending_->dts) {
        return true;
    }
    if (has_timestamps(*pending_) && has_timestamps(part)) return false;
    const SliceStart start = first_slice_start(codec_, part.data, part.size);
    if (start == SliceStart::kUnknown) return false;
    return !pending_has_slice_ || start == SliceStart::kLaterInPicture;
}

// Appends the part's bytes and takes over what the frame lacks of its properties. A later slice's
// copies of parameter sets, SEI and delimiters that the frame holds already are left out: before
// a slice inside a picture they would begin a new access unit for a decoder (H.264 7.4.1.2.3),
// which then splits the frame again.
bool FrameAssembler::append(const AVPacket& part) {
    const FirstSlice slice = find_first_slice(codec_, part.data, part.size);
    int skipped = 0;
    if (slice.start == SliceStart::kLaterInPicture && slice.offset > 0 &&
        units_all_within(part.data, slice.offset, pending_->data, pending_prefix_size_)) {
        skipped = slice.offset;
    }
    const int frame_size = pending_->size;
    const int64_t size = int64_t{frame_size} + part.size - skipped;
    if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE || !make_room(static_cast<int>(size))) {
        return false;
    }
    std::memcpy(pending_->data + frame_size, part.data + skipped,
                static_cast<size_t>(part.size - skipped));
    pending_->size = static_cast<int>(size);
    std::memset(pending_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    if (!has_timestamps(*pending_)) {
        pending_->pts = part.pts;
        pending_->dts = part.dts;
    }
    if (pending_->duration <= 0) pending_->duration = part.duration;
    if (!pending_has_slice_) {
        pending_->flags = (pending_->flags & ~AV_PKT_FLAG_KEY) | (part.flags & AV_PKT_FLAG_KEY);
        pending_has_slice_ = slice.start != SliceStart::kNoSlice;
        pending_prefix_size_ = frame_size - skipped + slice.offset;
    }
    for (int i = 0; i < part.side_data_elems; ++i) {
        const AVPacketSideData& side = part.side_data[i];
        if (av_packet_get_side_data(pending_, side.type, nullptr) != nullptr) continue;
        if (uint8_t* copy = av_packet_new_side_data(pending_, side.type, side.size)) {
            std::memcpy(copy, side.data, side.size);
        }
    }
    return true;
}

// Room for `size` bytes and the padding in a pool buffer, the frame's bytes so far moved there.
bool FrameAssembler::make_room(int size) {
    const int needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (pending_pooled_ && needed <= pool_buffer_size_) return true;
    if (needed > pool_buffer_size_) {
        const int64_t doubled = std::max<int64_t>(int64_t{pool_buffer_size_} * 2, needed);
        const int64_t rounded = (doubled + kPoolStep - 1) / kPoolStep * kPoolStep;
        if (rounded > INT32_MAX) return false;
        AVBufferPool* bigger = av_buffer_pool_init(static_cast<size_t>(rounded), nullptr);
        if (bigger == nullptr) return false;
        av_buffer_pool_uninit(&pool_);
        pool_ = bigger;
        pool_buffer_size_ = static_cast<int>(rounded);
    }
    AVBufferRef* buffer = av_buffer_pool_get(pool_);
    if (buffer == nullptr) return false;
    std::memcpy(buffer->data, pending_->data, static_cast<size_t>(pending_->size));
    av_buffer_unref(&pending_->buf);
    pending_->buf = buffer;
    pending_->data = buffer->data;
    pending_pooled_ = true;
    return true;
}

}  // namespace vxhls_segment
