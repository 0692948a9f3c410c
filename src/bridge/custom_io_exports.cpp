// The six exports over CustomIO and CustomIoFactory.
#include <cstring>
#include <new>

#include "ffmpeg.h"
#include "vxhls.h"

namespace vxhls {
// Bytes of each stream's transfer buffer.
constexpr int32_t kTransferBufferSize = 4096;
}  // namespace vxhls

using vxhls::kTransferBufferSize;

// Builds a CustomIO and the AVIOContext that uses it. *out is nulled first and set only in the
// last step, so a null there after the call means an allocation failed and nothing was kept. The
// CustomIO is also passed as the context's opaque pointer, so FFmpeg hands it to the three
// callbacks.
extern "C" VXHLS_API void CustomIOCreate(void* user_data, CustomIO** out, int32_t write_flag,
                                         CustomIoReadCallback read_packet,
                                         CustomIoWriteCallback write_packet,
                                         CustomIoSeekCallback seek) {
    if (out == nullptr) return;
    *out = nullptr;
    auto* cio = new (std::nothrow) CustomIO{};
    if (cio == nullptr) return;
    cio->managed_opaque = nullptr;
    cio->user_data = user_data;
    cio->buffer_size = kTransferBufferSize;
    // Must come from av_malloc: FFmpeg may free or replace this buffer, and the release uses
    // av_freep.
    cio->buffer = static_cast<uint8_t*>(av_malloc(kTransferBufferSize));
    if (cio->buffer == nullptr) {
        delete cio;
        return;
    }
    std::memset(cio->buffer, 0, kTransferBufferSize);
    cio->read_packet = read_packet;
    cio->write_packet = write_packet;
    cio->seek = seek;
    AVIOContext* io = avio_alloc_context(cio->buffer, kTransferBufferSize, write_flag, cio,
                                         read_packet, write_packet, seek);
    // A failed avio_alloc_context leaves the buffer with the caller, so it is freed here.
    if (io == nullptr) {
        av_freep(&cio->buffer);
        delete cio;
        return;
    }
    cio->io = io;
    *out = cio;
}

// Takes the address of any pointer to the CustomIO, including the AVIOContext's own opaque field.
// A second call through the same slot finds null and does nothing.
extern "C" VXHLS_API void CustomIORelease(CustomIO** slot) {
    if (slot == nullptr) return;
    CustomIO* cio = *slot;
    *slot = nullptr;  // the slot may lie inside the AVIOContext freed below
    if (cio == nullptr) return;
    cio->user_data = nullptr;
    cio->buffer_size = 0;
    auto* io = static_cast<AVIOContext*>(cio->io);
    if (io != nullptr) {
        io->opaque = nullptr;
        // FFmpeg may have replaced the buffer it was given; the one in use is in io->buffer.
        av_freep(&io->buffer);
        cio->buffer = nullptr;
        // Frees the context alone, not its buffer, hence the av_freep before it. A slot inside the
        // context dangles from here on.
        avio_context_free(&io);
        cio->io = nullptr;
    } else {
        av_freep(&cio->buffer);
    }
    delete cio;
}

extern "C" VXHLS_API void CustomIOSetManagedOpaque(CustomIO** slot, void* const* value) {
    if (slot == nullptr || *slot == nullptr || value == nullptr) return;
    (*slot)->managed_opaque = *value;
}

// Moves the value out: the field is cleared, so a second call yields null until another value is
// set.
extern "C" VXHLS_API void CustomIOGetManagedOpaque(CustomIO** slot, void** value) {
    if (value == nullptr) return;
    if (slot == nullptr || *slot == nullptr) {
        *value = nullptr;
        return;
    }
    *value = (*slot)->managed_opaque;
    (*slot)->managed_opaque = nullptr;
}

// Keeps the url pointer without copying the text, so the string must outlive its use through the
// factory.
extern "C" VXHLS_API void CustomIoFactoryCreate(CustomIoFactory** out, OpenIoCallback open_io,
                                                CloseIoCallback close_io, const char* url) {
    if (out == nullptr) return;
    *out = nullptr;
    auto* factory = new (std::nothrow) CustomIoFactory{};
    if (factory == nullptr) return;
    factory->open_io = open_io;
    factory->close_io = close_io;
    factory->url = url;
    *out = factory;
}

// Frees the factory only; the url text stays with whoever supplied it.
extern "C" VXHLS_API void CustomIoFactoryRelease(CustomIoFactory** slot) {
    if (slot == nullptr) return;
    CustomIoFactory* factory = *slot;
    if (factory != nullptr) {
        factory->open_io = nullptr;
        factory->close_io = nullptr;
        factory->url = nullptr;
        delete factory;
    }
    *slot = nullptr;
}
