/*
 * Wraps the host's open and close callbacks so that callers handle plain AVIOContext pointers. The
 * CustomIO obtained on opening is not returned; closing reaches it again through the context's
 * opaque field.
 */
#include "bridge/custom_io_factory.h"

namespace vxhls {

AVIOContext* open_stream(const CustomIoFactory& factory, const char* name, IoKind kind) {
    CustomIO* slot = nullptr;
    factory.open_io(&slot, name, kind);
    if (slot == nullptr || slot->io == nullptr) return nullptr;
    return static_cast<AVIOContext*>(slot->io);
}

void close_stream(const CustomIoFactory& factory, AVIOContext** field, double duration, IoKind kind,
                  int64_t first_pts, int64_t last_pts, int32_t flags) {
    AVIOContext* io = *field;
    if (io == nullptr) return;
    // Pushes buffered bytes to the write callback while the stream still exists; after close_io
    // the context may be freed.
    avio_flush(io);
    // The handle lies inside the AVIOContext: the host may release the stream through it.
    auto** handle = reinterpret_cast<CustomIO**>(&io->opaque);
    *field = nullptr;
    const bool segment = kind == IO_KIND_SEGMENT;
    factory.close_io(handle, duration, kind, segment ? first_pts : 0, segment ? last_pts : 0,
                     segment ? flags : 0);
}

}  // namespace vxhls
