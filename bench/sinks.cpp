/*
 * Lends out pooled sinks, adds each finished stream to its tally, and keeps one current tally per
 * thread.
 */
#include "sinks.h"

namespace vxhls_bench {
namespace {

Tally*& bound_tally() {
    thread_local Tally* tally = nullptr;
    return tally;
}

}  // namespace

TallyBinding::TallyBinding(Tally* tally) : previous_(bound_tally()) {
    bound_tally() = tally;
}

TallyBinding::~TallyBinding() {
    // Bindings nest, so they must end in the reverse of the order they began.
    bound_tally() = previous_;
}

Tally* TallyBinding::current() {
    return bound_tally();
}

Sink* Tally::acquire(int32_t kind) {
    for (Sink& sink : pool) {
        if (sink.in_use) continue;
        sink = Sink{};
        sink.tally = this;
        sink.kind = kind;
        sink.in_use = true;
        sink.last_call = call;
        ++opens;
        return &sink;
    }
    return nullptr;
}

void Tally::finish(Sink* sink) {
    if (sink->kind == kSinkSegment) {
        ++segments;
        segment_bytes += sink->bytes;
        // Of 1000 bytes with 300 from the current call, 700 count as early; with none from it, all
        // 1000 do.
        const int64_t late = sink->last_call == call ? sink->bytes_in_last_call : 0;
        segment_bytes_early += sink->bytes - late;
    } else if (sink->kind == kSinkPlaylist) {
        ++playlists;
    }
    sink->in_use = false;
}

void Tally::reset() {
    *this = Tally{};
}

int sink_write(void* opaque, uint8_t* /*buf*/, int size) {
    static_cast<Sink*>(opaque)->on_write(size);
    return size;
}

}  // namespace vxhls_bench
