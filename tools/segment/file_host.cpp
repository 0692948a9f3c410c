#include "segment/file_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "segment/base_name.h"
#include "segment/open_io_binding.h"
#include "segment/output_file.h"
#include "segment/replacing_file.h"

namespace vxhls_segment {

// One stream the library opened. Kind 0, the muxer's own stream, and a playlist under a window
// get no file: the library writes nothing into the first, and the second is discarded.
struct FileHost::Sink {
    FileHost* host = nullptr;
    IoKind kind = IO_KIND_OUTPUT;
    std::string name;        // a segment's file name, as the library opened it
    std::string path;        // where the finished file ends up
    OutputFile segment;      // a segment's file
    ReplacingFile playlist;  // the library's playlist, without a window
    uint64_t bytes = 0;
};

FileHost::FileHost(const OutputOptions& options)
    : playlist_path_(options.playlist_path), folder_(options.playlist_path) {
    for (char c : folder_.playlist_name()) {
        playlist_template_ += c;
        if (c == '%') playlist_template_ += '%';
    }
    if (options.list_size > 0) {
        window_ = std::make_unique<RetentionWindow>(options.list_size, options.delete_segments);
    }
}

FileHost::~FileHost() {
    // Streams the library still holds (only after a failure): their files are closed, and a
    // temporary playlist is removed rather than left beside the real one.
    for (Sink* sink : open_sinks_) delete sink;
    CustomIoFactoryRelease(&factory_);
    open_io_binding::unbind(this);
}

CustomIoFactory* FileHost::factory() {
    if (factory_ == nullptr) {
        open_io_binding::bind(this);
        CustomIoFactoryCreate(&factory_, &FileHost::open_io, &FileHost::close_io,
                              playlist_template_.c_str());
    }
    return factory_;
}

void FileHost::fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
}

void FileHost::open_io(CustomIO** slot, const char* name, IoKind kind) {
    FileHost* host = open_io_binding::bound_host();
    if (host == nullptr) return;
    std::unique_ptr<Sink> sink = host->open_sink(name, kind);
    // The write callback finds the sink through user_data; close_io takes it back as the parked
    // value, since it receives only the stream's handle.
    CustomIOCreate(sink.get(), slot, 1, nullptr, &FileHost::write_bytes, nullptr);
    if (*slot == nullptr) {
        host->fail("out of memory for an output stream");
        return;
    }
    void* parked = sink.get();
    CustomIOSetManagedOpaque(slot, &parked);
    host->open_sinks_.insert(sink.release());
}

std::unique_ptr<FileHost::Sink> FileHost::open_sink(const char* name, IoKind kind) {
    auto sink = std::make_unique<Sink>();
    sink->host = this;
    sink->kind = kind;
    if (kind == IO_KIND_SEGMENT) {
        // The library forms segment names from the playlist name; they go beside the playlist.
        sink->name = base_name(name);
        sink->path = folder_.path() + "/" + sink->name;
        if (!sink->segment.create(sink->path)) {
            fail("cannot create " + sink->path + ": " + std::strerror(errno));
        }
    } else if (kind == IO_KIND_PLAYLIST && window_ == nullptr) {
        sink->path = playlist_path_;
        if (!sink->playlist.create(folder_.path(), playlist_path_, folder_.file_mode())) {
            fail("cannot create a temporary playlist in " + folder_.path() + ": " +
                 std::strerror(errno));
        }
    }
    return sink;
}

int32_t FileHost::write_bytes(void* opaque, uint8_t* buf, int32_t size) {
    auto* sink = static_cast<Sink*>(static_cast<CustomIO*>(opaque)->user_data);
    if (sink == nullptr || size <= 0) return size;
    return sink->host->write_to_sink(*sink, buf, size);
}

int32_t FileHost::write_to_sink(Sink& sink, const uint8_t* buf, int32_t size) {
    sink.bytes += static_cast<uint64_t>(size);
    const auto length = static_cast<size_t>(size);
    bool written = true;
    if (sink.segment.is_open()) {
        written = sink.segment.write(buf, length);
    } else if (sink.playlist.is_open()) {
        written = sink.playlist.write(buf, length);
    }
    // A stream without a file takes its bytes and drops them.
    if (!written) {
        fail("cannot write " + sink.path + ": " + std::strerror(errno));
        return -1;
    }
    return size;
}

void FileHost::close_io(CustomIO** handle, double duration, IoKind /*kind*/, int64_t /*first_pts*/,
                        int64_t /*last_pts*/, int32_t /*flags*/) {
    void* parked = nullptr;
    CustomIOGetManagedOpaque(handle, &parked);
    CustomIORelease(handle);
    std::unique_ptr<Sink> sink(static_cast<Sink*>(parked));
    if (sink == nullptr) return;
    FileHost* host = sink->host;
    host->open_sinks_.erase(sink.get());
    host->finish_sink(*sink, duration);
}

void FileHost::finish_sink(Sink& sink, double duration) {
    const bool had_file = sink.segment.is_open() || sink.playlist.is_open();
    const bool closed = sink.segment.close() && sink.playlist.close();
    if (had_file && !closed) fail("cannot write " + sink.path + ": " + std::strerror(errno));
    if (sink.kind == IO_KIND_SEGMENT) {
        ++stats_.segments_closed;
        stats_.media_seconds += duration;
        stats_.segment_bytes += sink.bytes;
        // A segment that got no media is not listed, as the library does not list it.
        if (window_ != nullptr && duration > 0) window_->add_segment(sink.name, duration);
        if (final_playlist_due_) write_window_playlist(true);
    } else if (sink.kind == IO_KIND_PLAYLIST && window_ != nullptr) {
        // The library writes its last playlist while it is released, before it closes the last
        // segment.
        if (releasing_) {
            final_playlist_due_ = true;
        } else {
            write_window_playlist(false);
        }
    } else if (sink.kind == IO_KIND_OUTPUT && final_playlist_due_) {
        write_window_playlist(true);  // no segment came after the last playlist
    } else if (sink.kind == IO_KIND_PLAYLIST && had_file) {
        if (!failure_.empty()) {
            sink.playlist.discard();
        } else if (!sink.playlist.commit()) {
            fail("cannot replace " + sink.path + ": " + std::strerror(errno));
        }
    }
}

void FileHost::write_window_playlist(bool final) {
    final_playlist_due_ = false;
    if (!failure_.empty() || !replace_playlist(window_->playlist(final))) return;
    for (const std::string& name : window_->take_removable()) {
        const std::string path = folder_.path() + "/" + name;
        (void)std::remove(path.c_str());  // one already gone is no harm
    }
}

bool FileHost::replace_playlist(const std::string& text) {
    ReplacingFile file;
    if (!file.create(folder_.path(), playlist_path_, folder_.file_mode())) {
        fail("cannot create a temporary playlist in " + folder_.path() + ": " +
             std::strerror(errno));
        return false;
    }
    if (!file.write(text.data(), text.size()) || !file.commit()) {
        fail("cannot replace " + playlist_path_ + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace vxhls_segment
