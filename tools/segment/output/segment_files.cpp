#include "segment/output/segment_files.h"

#include <utility>

#include "segment/output/open_io_binding.h"

namespace vxhls_segment {

// One stream the library opened. Kind 0, the muxer's own stream, and a playlist whose text is
// dropped get no object: the library writes nothing into the first.
struct SegmentFiles::Sink {
    SegmentFiles* files = nullptr;
    IoKind kind = IO_KIND_OUTPUT;
    std::string name;                      // a segment's name in the store
    std::unique_ptr<StoredObject> object;  // where the bytes go; null: they are dropped
    CounterRewriter counters;  // a continued run's segment: its counters follow the earlier run's
    uint64_t bytes = 0;
};

SegmentFiles::SegmentFiles(OutputStore& store, PresentationPlaylist& playlist,
                           std::string playlist_name, OutputFailure& failure)
    : store_(store),
      playlist_(playlist),
      playlist_name_(std::move(playlist_name)),
      failure_(failure) {}

SegmentFiles::~SegmentFiles() {
    // Streams the library still holds (only after a failure): their objects are abandoned, so a
    // temporary playlist is removed rather than left beside the real one.
    for (Sink* sink : open_sinks_) delete sink;
    CustomIoFactoryRelease(&factory_);
    open_io_binding::unbind(this);
}

CustomIoFactory* SegmentFiles::factory() {
    if (factory_ == nullptr) {
        open_io_binding::bind(this);
        CustomIoFactoryCreate(&factory_, &SegmentFiles::open_io, &SegmentFiles::close_io,
                              playlist_name_.c_str());
    }
    return factory_;
}

void SegmentFiles::open_io(CustomIO** slot, const char* name, IoKind kind) {
    SegmentFiles* files = open_io_binding::bound_host();
    if (files == nullptr) return;
    std::unique_ptr<Sink> sink = files->open_sink(name, kind);
    // The write callback finds the sink through user_data; close_io takes it back as the parked
    // value, since it receives only the stream's handle.
    CustomIOCreate(sink.get(), slot, 1, nullptr, &SegmentFiles::write_bytes, nullptr);
    if (*slot == nullptr) {
        files->failure_.fail("out of memory for an output stream");
        return;
    }
    void* parked = sink.get();
    CustomIOSetManagedOpaque(slot, &parked);
    files->open_sinks_.insert(sink.release());
}

std::unique_ptr<SegmentFiles::Sink> SegmentFiles::open_sink(const char* name, IoKind kind) {
    auto sink = std::make_unique<Sink>();
    sink->files = this;
    sink->kind = kind;
    std::string error;
    if (kind == IO_KIND_SEGMENT) {
        sink->name = playlist_.segment_name(name);
        sink->counters = CounterRewriter(counter_shift_);
        sink->object = store_.open(sink->name, &error);
    } else if (kind == IO_KIND_PLAYLIST) {
        sink->object = playlist_.open_library_playlist(&error);
    }
    if (!error.empty()) failure_.fail(error);
    return sink;
}

int32_t SegmentFiles::write_bytes(void* opaque, uint8_t* buf, int32_t size) {
    auto* sink = static_cast<Sink*>(static_cast<CustomIO*>(opaque)->user_data);
    if (sink == nullptr || size <= 0) return size;
    return sink->files->write_to_sink(*sink, buf, size);
}

int32_t SegmentFiles::write_to_sink(Sink& sink, const uint8_t* buf, int32_t size) {
    sink.bytes += static_cast<uint64_t>(size);
    const auto length = static_cast<size_t>(size);
    if (sink.counters.active()) {
        // The library's buffer stays as it is: the counters are moved in a copy.
        counter_scratch_.assign(buf, buf + length);
        sink.counters.rewrite(counter_scratch_.data(), length);
        buf = counter_scratch_.data();
    }
    // A stream without an object takes its bytes and drops them.
    if (sink.object != nullptr && !sink.object->write(buf, length)) {
        failure_.fail(sink.object->error());
        return -1;
    }
    return size;
}

void SegmentFiles::close_io(CustomIO** handle, double duration, IoKind /*kind*/,
                            int64_t /*first_pts*/, int64_t /*last_pts*/, int32_t /*flags*/) {
    void* parked = nullptr;
    CustomIOGetManagedOpaque(handle, &parked);
    CustomIORelease(handle);
    std::unique_ptr<Sink> sink(static_cast<Sink*>(parked));
    if (sink == nullptr) return;
    SegmentFiles* files = sink->files;
    files->open_sinks_.erase(sink.get());
    files->finish_sink(*sink, duration);
}

void SegmentFiles::finish_sink(Sink& sink, double duration) {
    // A segment is finished whatever came before; the library's playlist only while nothing
    // failed, else the one before it stays.
    const bool finish = sink.kind == IO_KIND_SEGMENT || !failure_.failed();
    if (sink.object != nullptr && finish && !sink.object->finish()) {
        failure_.fail(sink.object->error());
    }
    sink.object.reset();
    if (sink.kind == IO_KIND_SEGMENT) {
        ++counts_.segments_closed;
        counts_.media_seconds += duration;
        counts_.segment_bytes += sink.bytes;
        counts_.last_segment_seconds = duration;
        counts_.last_segment_bytes = sink.bytes;
        if (duration > counts_.longest_segment_seconds) counts_.longest_segment_seconds = duration;
        playlist_.segment_closed(sink.name, duration, sink.bytes);
    } else if (sink.kind == IO_KIND_PLAYLIST) {
        playlist_.library_playlist_closed();
    }
}

}  // namespace vxhls_segment
