/*
 * Plays the host that supplies output streams, recording each open, write and close and, on
 * request, failing in chosen ways. open_io finds its host through a thread-local pointer, attaches
 * a StreamRef to the stream it makes, and write_packet and close_io use that to get back to the
 * host and its record. The query methods then work only on the recorded events and streams.
 */
#include "recording_host.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>

namespace vxhls_test {
namespace {
// The open callback receives no host pointer, so it reads this one. Being per thread, it is set
// only on the thread that constructed the host, and opens must happen there.
thread_local RecordingHost* current_host = nullptr;
}

RecordingHost::RecordingHost(std::string url) : url_(std::move(url)) {
    CustomIoFactoryCreate(&factory_, &RecordingHost::open_io, &RecordingHost::close_io,
                          url_.c_str());
    // Hosts nest like a stack: with A made before B, opens go to B until it is destroyed and then
    // to A again. They must therefore be destroyed in reverse order.
    previous_ = current_host;
    current_host = this;
}

RecordingHost::~RecordingHost() {
    // An io still set here was not closed, or was closed under release_later. The refs are deleted
    // after the streams whose user_data points to them.
    for (RecordedStream& stream : streams_) {
        if (stream.io != nullptr) CustomIORelease(&stream.io);
    }
    for (StreamRef* ref : refs_) delete ref;
    for (CustomIO* hollow : hollow_) delete hollow;
    CustomIoFactoryRelease(&factory_);
    current_host = previous_;
}

void RecordingHost::open_io(CustomIO** slot, const char* name, IoKind kind) {
    RecordingHost* host = current_host;
    HostEvent event{HostEvent::kOpen, kind, name != nullptr ? name : "", name, -1, 0, 0, 0, 0};
    const HostFaults& faults = host->faults(kind);
    // The event keeps stream -1 and no record is added, so opens() counts this attempt while
    // opens_match_closes() does not see it.
    if (faults.open_stores_nothing) {
        host->events_.push_back(event);
        return;
    }
    // The index is the size before the push below: with two streams recorded, the new one gets 2.
    // Unlike a pointer, an index stays right if the list moves its elements as it grows.
    auto* ref = new StreamRef{host, static_cast<int>(host->streams_.size())};
    host->refs_.push_back(ref);
    RecordedStream stream;
    stream.kind = kind;
    stream.name = event.name;
    if (faults.open_without_stream) {
        // A record whose stream is missing: the library must not write through it.
        auto* hollow = new CustomIO{};
        hollow->user_data = ref;
        host->hollow_.push_back(hollow);
        *slot = hollow;
        // The hollow record is freed through hollow_, so the destructor must not release it as a
        // real stream too.
        stream.io = nullptr;
    } else {
        CustomIOCreate(ref, slot, faults.open_read_only ? 0 : 1, nullptr,
                       faults.open_without_writer ? nullptr : &RecordingHost::write_packet,
                       nullptr);
        stream.io = *slot;
    }
    event.stream = ref->index;
    host->streams_.push_back(stream);
    host->events_.push_back(event);
}

void RecordingHost::close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                             int64_t last_pts, int32_t flags) {
    CustomIO* io = *handle;
    auto* ref = static_cast<StreamRef*>(io->user_data);
    RecordingHost* host = ref->host;
    RecordedStream& stream = host->streams_[ref->index];
    // Counted before the release is decided, so a late release still counts as a close and a
    // second close shows up as 2.
    ++stream.closes;
    host->events_.push_back(HostEvent{HostEvent::kClose, kind, stream.name, nullptr, ref->index,
                                      duration, first_pts, last_pts, flags});
    // The handle and stream.io stay set, which leaves the release to the destructor.
    if (host->faults(kind).release_later) return;
    void* parked = nullptr;
    CustomIOGetManagedOpaque(handle, &parked);
    CustomIORelease(handle);
    // Cleared so that the destructor does not release the stream a second time.
    stream.io = nullptr;
}

int32_t RecordingHost::write_packet(void* opaque, uint8_t* buf, int32_t size) {
    auto* io = static_cast<CustomIO*>(opaque);
    auto* ref = static_cast<StreamRef*>(io->user_data);
    RecordingHost* host = ref->host;
    RecordedStream& stream = host->streams_[ref->index];
    const HostFaults& faults = host->faults(stream.kind);
    // The size asked for is noted before the faults apply, so failed and short writes are listed
    // in full as well.
    stream.write_sizes.push_back(size);
    if (faults.write_fails) return -5;  // AVERROR(EIO)
    // Half is rounded down: a short write of 7 bytes takes 3, and only those 3 are recorded.
    const int32_t taken = faults.short_write ? size / 2 : size;
    stream.bytes.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(taken));
    return taken;
}

std::vector<std::string> RecordingHost::event_lines() const {
    std::vector<std::string> lines;
    for (const HostEvent& e : events_) {
        char text[2300];
        if (e.type == HostEvent::kOpen) {
            std::snprintf(text, sizeof text, "open %d %s", e.kind, e.name.c_str());
        } else {
            // %f prints six decimals, so a duration of 2.5 reads 2.500000 in the expected lines.
            std::snprintf(text, sizeof text, "close %d %s %f %" PRId64 " %" PRId64 " %d", e.kind,
                          e.name.c_str(), e.duration, e.first_pts, e.last_pts, e.flags);
        }
        lines.emplace_back(text);
    }
    return lines;
}

int RecordingHost::opens(IoKind kind) const {
    int count = 0;
    for (const HostEvent& e : events_) count += e.type == HostEvent::kOpen && e.kind == kind;
    return count;
}

int RecordingHost::closes(IoKind kind) const {
    int count = 0;
    for (const HostEvent& e : events_) count += e.type == HostEvent::kClose && e.kind == kind;
    return count;
}

// Zero closes fail just as two do; a host with no streams passes.
bool RecordingHost::opens_match_closes() const {
    for (const RecordedStream& stream : streams_) {
        if (stream.closes != 1) return false;
    }
    return true;
}

std::vector<std::string> RecordingHost::playlists() const {
    std::vector<std::string> texts;
    for (const RecordedStream& stream : streams_) {
        if (stream.kind == IO_KIND_PLAYLIST) texts.push_back(stream.bytes);
    }
    return texts;
}

// The pointers lead into the host's own records, so they must not outlive the host, and should be
// fetched again after further opens.
std::vector<const RecordedStream*> RecordingHost::segments() const {
    std::vector<const RecordedStream*> list;
    for (const RecordedStream& stream : streams_) {
        if (stream.kind == IO_KIND_SEGMENT) list.push_back(&stream);
    }
    return list;
}

void RecordingHost::write_files(const std::string& dir) const {
    for (const RecordedStream& stream : streams_) {
        if (stream.kind == IO_KIND_OUTPUT) continue;
        std::string name = stream.name;
        const size_t slash = name.find_last_of('/');
        // Only the part after the last slash is kept: live/a/seg1.ts is written as seg1.ts.
        // Streams that share a name overwrite each other in opening order, so the last playlist
        // text remains.
        if (slash != std::string::npos) name = name.substr(slash + 1);
        std::ofstream(dir + "/" + name, std::ios::binary) << stream.bytes;
    }
}

}  // namespace vxhls_test
