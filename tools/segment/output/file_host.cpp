#include "segment/output/file_host.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "segment/output/base_name.h"
#include "segment/output/open_io_binding.h"
#include "segment/output/output_file.h"
#include "segment/output/presentation_end.h"
#include "segment/output/replacing_file.h"

namespace vxhls_segment {
namespace {

constexpr off_t kMaxEarlierPlaylistBytes = off_t{1} << 30;

double earlier_duration(const EarlierPlaylist& earlier) {
    double seconds = 0;
    for (const ListedSegment& segment : earlier.segments) seconds += segment.duration;
    return seconds;
}

bool read_whole_file(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    *text = bytes.str();
    return !in.bad();
}

}  // namespace

// One stream the library opened. Kind 0, the muxer's own stream, and a playlist under a window
// get no file: the library writes nothing into the first, and the second is discarded.
struct FileHost::Sink {
    FileHost* host = nullptr;
    IoKind kind = IO_KIND_OUTPUT;
    std::string name;          // a segment's file name, as the library opened it
    std::string path;          // where the finished file ends up
    OutputFile segment;        // a segment's file
    ReplacingFile playlist;    // the library's playlist, without a window
    CounterRewriter counters;  // a continued run's segment: its counters follow the earlier run's
    uint64_t bytes = 0;
};

FileHost::FileHost(const OutputOptions& options)
    : playlist_path_(options.playlist_path), folder_(options.playlist_path) {
    if (options.list_size > 0 || options.continue_presentation || options.reconnect) {
        window_ = std::make_unique<RetentionWindow>(options.list_size, options.delete_segments);
    }
    // As the library names them: the playlist's name up to its last dot.
    const std::string& name = folder_.playlist_name();
    segment_stem_ = name.substr(0, name.find_last_of('.'));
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
                              folder_.playlist_name().c_str());
    }
    return factory_;
}

bool FileHost::earlier_playlist_exists() const {
    struct stat info {};
    return stat(playlist_path_.c_str(), &info) == 0;
}

bool FileHost::continue_earlier(std::string* error) {
    if (window_ == nullptr) return true;
    // Whatever the playlist says, no file of the presentation's is written over: the numbers go
    // on after the highest segment file in the folder.
    const std::vector<std::string> files = segment_files();
    const int64_t after_files = files.empty() ? 0 : segment_number(files.back(), segment_stem_) + 1;
    if (!earlier_playlist_exists()) {
        // A new presentation, beside the segments of one whose playlist is gone.
        if (after_files > 0) {
            damage_note_ =
                "no " + playlist_path_ + " to continue, but " +
                unlisted_range(segment_number(files.front(), segment_stem_), after_files - 1);
        }
        next_segment_number_ = after_files;
        return true;
    }
    const auto refuse = [&](const std::string& why) {
        *error = "cannot continue " + playlist_path_ + ": " + why;
        return false;
    };
    // Only a regular file of a size a playlist can have: a pipe or a device would block or never
    // end (a month of one-second segments listed whole is less than 100 MB).
    struct stat playlist {};
    if (stat(playlist_path_.c_str(), &playlist) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(playlist.st_mode)) return refuse("not a regular file");
    if (playlist.st_size > kMaxEarlierPlaylistBytes) return refuse("larger than 1 GiB");
    std::string text;
    if (!read_whole_file(playlist_path_, &text)) return refuse(std::strerror(errno));
    EarlierPlaylist earlier;
    std::string why;
    if (!read_earlier_playlist(text, segment_stem_, &earlier, &why)) return refuse(why);
    leave_out_absent(&earlier, [this](const std::string& name) {
        struct stat info {};
        const std::string path = folder_.path() + "/" + name;
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    });
    const int64_t first_new = std::max(earlier.next_number, after_files);
    if (first_new > earlier.next_number) {
        earlier.left_out.push_back(unlisted_range(earlier.next_number, first_new - 1));
    }
    if (earlier.sequence_unknown) earlier.media_sequence = first_new;
    if (!earlier.left_out.empty()) damage_note_ = damage_note(earlier);
    earlier_end_ = presentation_end(folder_.path(), earlier.segments);
    if (!earlier.segments.empty()) {
        shift_counters_ =
            counter_shift_.read_ending(folder_.path() + "/" + earlier.segments.back().name);
    }
    window_->continue_from(earlier);
    window_->retire_earlier(unlisted(files, earlier), earlier.target_duration,
                            earlier_duration(earlier));
    next_segment_number_ = first_new;
    continued_from_ = segment_stem_ + std::to_string(next_segment_number_) + ".ts";
    return true;
}

// The segment files of the presentation's stem in the folder, by number.
std::vector<std::string> FileHost::segment_files() const {
    std::vector<std::string> names;
    if (DIR* folder = opendir(folder_.path().c_str())) {
        while (const dirent* entry = readdir(folder)) {
            if (segment_number(entry->d_name, segment_stem_) >= 0) names.push_back(entry->d_name);
        }
        closedir(folder);
    }
    std::sort(names.begin(), names.end(), [this](const std::string& a, const std::string& b) {
        return segment_number(a, segment_stem_) < segment_number(b, segment_stem_);
    });
    return names;
}

// The files of the folder's presentation that the earlier playlist does not list (any more):
// segments that had left its window, or ones cut off from it. With --delete-segments they go as
// if they had just left the playlist.
std::vector<std::string> FileHost::unlisted(const std::vector<std::string>& files,
                                            const EarlierPlaylist& earlier) const {
    std::set<std::string> listed;
    for (const ListedSegment& segment : earlier.segments) listed.insert(segment.name);
    std::vector<std::string> names;
    for (const std::string& name : files) {
        if (listed.count(name) == 0) names.push_back(name);
    }
    return names;
}

// Files after the last entry that the playlist does not list (entries cut off, or the segment a
// killed run had begun), which the numbering skips.
std::string FileHost::unlisted_range(int64_t first, int64_t last) const {
    const std::string from = segment_stem_ + std::to_string(first) + ".ts";
    if (first == last) return from + " is in the folder but not listed: the numbers go on after it";
    return from + " to " + segment_stem_ + std::to_string(last) +
           ".ts are in the folder but not listed: the numbers go on after them";
}

// One line: what of the earlier playlist was left out, by line, a few at most.
std::string FileHost::damage_note(const EarlierPlaylist& earlier) const {
    constexpr size_t kShown = 4;
    std::string note = playlist_path_ + " is damaged or incomplete: ";
    for (size_t i = 0; i < earlier.left_out.size() && i < kShown; ++i) {
        note += (i > 0 ? "; " : "") + earlier.left_out[i];
    }
    if (earlier.left_out.size() > kShown) {
        note += "; and " + std::to_string(earlier.left_out.size() - kShown) + " more";
    }
    return note + "; it goes on with the " + std::to_string(earlier.segments.size()) +
           " whole entries whose files are there";
}

void FileHost::next_muxer() {
    // Another layout: its stream starts afresh after the discontinuity, counters included.
    shift_counters_ = false;
    releasing_ = false;
    release_final_ = true;
    if (window_ != nullptr) window_->mark_discontinuity();
}

// With the host's playlist the host counts the segments on; otherwise the library's name stands.
std::string FileHost::segment_name(const char* library_name) {
    if (window_ == nullptr) return base_name(library_name);
    return segment_stem_ + std::to_string(next_segment_number_++) + ".ts";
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
        sink->name = segment_name(name);
        sink->path = folder_.path() + "/" + sink->name;
        sink->segment.lend_buffer(std::move(spare_buffer_));
        if (shift_counters_) sink->counters = CounterRewriter(&counter_shift_);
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
    if (sink.counters.active()) {
        // The library's buffer stays as it is: the counters are moved in a copy.
        counter_scratch_.assign(buf, buf + length);
        sink.counters.rewrite(counter_scratch_.data(), length);
        buf = counter_scratch_.data();
    }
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
    if (sink.kind == IO_KIND_SEGMENT) spare_buffer_ = sink.segment.take_buffer();
    if (sink.kind == IO_KIND_SEGMENT) {
        ++stats_.segments_closed;
        stats_.media_seconds += duration;
        stats_.segment_bytes += sink.bytes;
        // A segment that got no media is not listed, as the library does not list it, and its
        // file goes.
        if (window_ != nullptr && duration > 0) window_->add_segment(sink.name, duration);
        if (window_ != nullptr && !(duration > 0)) (void)std::remove(sink.path.c_str());
        if (final_playlist_due_) write_window_playlist(release_final_);
    } else if (sink.kind == IO_KIND_PLAYLIST && window_ != nullptr) {
        // The library writes its last playlist while it is released, before it closes the last
        // segment.
        if (releasing_) {
            final_playlist_due_ = true;
        } else {
            write_window_playlist(false);
        }
    } else if (sink.kind == IO_KIND_OUTPUT && final_playlist_due_) {
        write_window_playlist(release_final_);  // no segment came after the last playlist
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
