#include "segment/file_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

FileHost* the_host = nullptr;

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool make_folders(const std::string& folder, std::vector<std::string>* created,
                  std::string* error) {
    std::string partial;
    size_t start = 0;
    while (start <= folder.size()) {
        size_t slash = folder.find('/', start);
        if (slash == std::string::npos) slash = folder.size();
        partial = folder.substr(0, slash);
        start = slash + 1;
        if (partial.empty() || partial == "." || partial == "..") continue;
        if (mkdir(partial.c_str(), 0777) == 0) {
            created->push_back(partial);
        } else if (errno != EEXIST) {
            *error = "cannot create output folder " + partial + ": " + std::strerror(errno);
            return false;
        }
        struct stat info {};
        if (stat(partial.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            *error = "output folder " + partial + " is not a folder";
            return false;
        }
    }
    return true;
}

}  // namespace

struct FileHost::Sink {
    IoKind kind = IO_KIND_OUTPUT;
    FILE* file = nullptr;
    std::string name;       // a segment's file name, as the library opened it
    std::string path;       // where the finished file ends up
    std::string temp_path;  // a playlist's temporary file, renamed to path when closed
    uint64_t bytes = 0;
    std::string tail;  // a discarded playlist's last bytes: whether it was the final one
};

namespace {

const char kEndList[] = "#EXT-X-ENDLIST\n";

}  // namespace

FileHost::FileHost(const std::string& playlist_path) : playlist_path_(playlist_path) {
    const size_t slash = playlist_path.find_last_of('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : playlist_path.substr(0, slash);
    for (char c : base_name(playlist_path)) {
        playlist_name_ += c;
        if (c == '%') playlist_name_ += '%';
    }
    const mode_t mask = umask(0);
    umask(mask);
    file_mode_ = 0666 & ~mask;
}

FileHost::~FileHost() {
    // Streams the library still holds (only after a failure): their files are closed, and a
    // temporary playlist is removed rather than left beside the real one.
    for (Sink* sink : open_sinks_) {
        if (sink->file != nullptr) std::fclose(sink->file);
        if (!sink->temp_path.empty()) std::remove(sink->temp_path.c_str());
        delete sink;
    }
    CustomIoFactoryRelease(&factory_);
    if (the_host == this) the_host = nullptr;
}

bool FileHost::prepare(std::string* error) {
    if (base_name(playlist_path_).empty()) {
        *error = "the output " + playlist_path_ + " names a folder, not a playlist file";
        return false;
    }
    if (!make_folders(folder_, &created_folders_, error)) return false;
    std::string probe = folder_ + "/.vxhls-probe-XXXXXX";
    const int fd = mkstemp(&probe[0]);
    if (fd < 0) {
        *error = "cannot write in output folder " + folder_ + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

void FileHost::remove_created_folders() {
    for (auto folder = created_folders_.rbegin(); folder != created_folders_.rend(); ++folder) {
        (void)rmdir(folder->c_str());  // only while empty: nothing of the user's goes
    }
    created_folders_.clear();
}

void FileHost::set_window(int32_t list_size, bool delete_segments) {
    window_ =
        list_size > 0 ? std::make_unique<RetentionWindow>(list_size, delete_segments) : nullptr;
}

CustomIoFactory* FileHost::factory() {
    if (factory_ == nullptr) {
        the_host = this;
        CustomIoFactoryCreate(&factory_, &FileHost::open_io, &FileHost::close_io,
                              playlist_name_.c_str());
    }
    return factory_;
}

void FileHost::fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
}

FileHost::Sink* FileHost::open_sink(const char* name, IoKind kind) {
    auto* sink = new Sink();
    sink->kind = kind;
    if (kind == IO_KIND_SEGMENT) {
        // The library forms segment names from the playlist name; they go beside the playlist.
        sink->name = base_name(name);
        sink->path = folder_ + "/" + sink->name;
        sink->file = std::fopen(sink->path.c_str(), "wb");
        if (sink->file == nullptr)
            fail("cannot create " + sink->path + ": " + std::strerror(errno));
    } else if (kind == IO_KIND_PLAYLIST && window_ == nullptr) {
        sink->path = playlist_path_;
        sink->temp_path = folder_ + "/." + base_name(playlist_path_) + ".XXXXXX";
        const int fd = mkstemp(&sink->temp_path[0]);
        if (fd >= 0) {
            (void)fchmod(fd, file_mode_);  // mkstemp makes it private; a web server must read it
            sink->file = fdopen(fd, "wb");
            if (sink->file == nullptr) close(fd);
        }
        if (sink->file == nullptr) {
            fail("cannot create a temporary playlist in " + folder_ + ": " + std::strerror(errno));
            if (fd >= 0) std::remove(sink->temp_path.c_str());
            sink->temp_path.clear();
        }
    }
    // Kind 0, the muxer's own stream, gets no file: the library writes nothing into it.
    return sink;
}

void FileHost::open_io(CustomIO** slot, const char* name, IoKind kind) {
    FileHost* host = the_host;
    if (host == nullptr) return;
    Sink* sink = host->open_sink(name, kind);
    // The write callback finds the sink through user_data; close_io takes it back as the parked
    // value, since it receives only the stream's handle.
    CustomIOCreate(sink, slot, 1, nullptr, &FileHost::write_bytes, nullptr);
    if (*slot == nullptr) {
        host->fail("out of memory for an output stream");
        if (sink->file != nullptr) std::fclose(sink->file);
        if (!sink->temp_path.empty()) std::remove(sink->temp_path.c_str());
        delete sink;
        return;
    }
    void* parked = sink;
    CustomIOSetManagedOpaque(slot, &parked);
    host->open_sinks_.insert(sink);
}

int32_t FileHost::write_bytes(void* opaque, uint8_t* buf, int32_t size) {
    auto* sink = static_cast<Sink*>(static_cast<CustomIO*>(opaque)->user_data);
    if (sink == nullptr || size <= 0) return size;
    sink->bytes += static_cast<uint64_t>(size);
    if (sink->kind == IO_KIND_PLAYLIST && sink->file == nullptr) {
        sink->tail.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
        if (sink->tail.size() > sizeof kEndList)
            sink->tail.erase(0, sink->tail.size() - sizeof kEndList);
        return size;
    }
    if (sink->file == nullptr) return size;
    if (std::fwrite(buf, 1, static_cast<size_t>(size), sink->file) != static_cast<size_t>(size)) {
        if (the_host != nullptr) {
            the_host->fail("cannot write " + sink->path + ": " + std::strerror(errno));
        }
        return -1;
    }
    return size;
}

void FileHost::close_io(CustomIO** handle, double duration, IoKind /*kind*/, int64_t /*first_pts*/,
                        int64_t /*last_pts*/, int32_t /*flags*/) {
    void* parked = nullptr;
    CustomIOGetManagedOpaque(handle, &parked);
    CustomIORelease(handle);
    FileHost* host = the_host;
    auto* sink = static_cast<Sink*>(parked);
    if (host == nullptr || sink == nullptr) return;
    host->open_sinks_.erase(sink);
    host->finish_sink(sink, duration);
}

void FileHost::finish_sink(Sink* sink, double duration) {
    if (sink->file != nullptr) {
        const bool flushed = std::fflush(sink->file) == 0;
        const bool closed = std::fclose(sink->file) == 0;
        sink->file = nullptr;
        if (!flushed || !closed) fail("cannot write " + sink->path + ": " + std::strerror(errno));
    }
    if (sink->kind == IO_KIND_SEGMENT) {
        ++segments_closed;
        media_seconds += duration;
        segment_bytes += sink->bytes;
        // A segment that got no media is not listed, as the library does not list it.
        if (window_ != nullptr && duration > 0) window_->add_segment(sink->name, duration);
        if (final_playlist_due_) write_window_playlist(true);
    } else if (sink->kind == IO_KIND_PLAYLIST && window_ != nullptr) {
        // The library writes its last playlist before it closes the last segment.
        const bool final = sink->tail.size() >= sizeof kEndList - 1 &&
                           sink->tail.compare(sink->tail.size() - (sizeof kEndList - 1),
                                              std::string::npos, kEndList) == 0;
        if (final) {
            final_playlist_due_ = true;
        } else {
            write_window_playlist(false);
        }
    } else if (sink->kind == IO_KIND_OUTPUT && final_playlist_due_) {
        write_window_playlist(true);  // no segment came after the last playlist
    } else if (sink->kind == IO_KIND_PLAYLIST && !sink->temp_path.empty()) {
        if (failure_.empty() && std::rename(sink->temp_path.c_str(), sink->path.c_str()) == 0) {
            ++playlist_writes;
        } else {
            if (failure_.empty()) {
                fail("cannot replace " + sink->path + ": " + std::strerror(errno));
            }
            std::remove(sink->temp_path.c_str());
        }
    }
    delete sink;
}

void FileHost::write_window_playlist(bool final) {
    final_playlist_due_ = false;
    if (!failure_.empty() || !replace_playlist(window_->playlist(final))) return;
    ++playlist_writes;
    for (const std::string& name : window_->take_removable()) {
        const std::string path = folder_ + "/" + name;
        (void)std::remove(path.c_str());  // one already gone is no harm
    }
}

// Writes `text` to a temporary file in the folder and renames it over the playlist.
bool FileHost::replace_playlist(const std::string& text) {
    std::string temp_path = folder_ + "/." + base_name(playlist_path_) + ".XXXXXX";
    const int fd = mkstemp(&temp_path[0]);
    if (fd < 0) {
        fail("cannot create a temporary playlist in " + folder_ + ": " + std::strerror(errno));
        return false;
    }
    (void)fchmod(fd, file_mode_);  // mkstemp makes it private; a web server must read it
    bool written = true;
    for (size_t at = 0; at < text.size() && written;) {
        const ssize_t done = write(fd, text.data() + at, text.size() - at);
        written = done > 0;
        if (written) at += static_cast<size_t>(done);
    }
    const bool closed = close(fd) == 0;
    if (!written || !closed || std::rename(temp_path.c_str(), playlist_path_.c_str()) != 0) {
        fail("cannot replace " + playlist_path_ + ": " + std::strerror(errno));
        std::remove(temp_path.c_str());
        return false;
    }
    return true;
}
