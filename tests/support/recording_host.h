// A host that records every callback with its arguments and every stream's bytes. It drives the
// library only through the public header.
//
// open_io has no user argument, so the host in charge is the one made last on the calling thread
// (a thread-local pointer); writes and closes find their stream through the CustomIO's user_data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vxhls.h"

namespace vxhls_test {

struct HostEvent {
    enum Type { kOpen, kClose } type;
    IoKind kind;
    std::string name;          // open: the name passed
    const void* name_pointer;  // open: the address of the name passed
    int stream;                // index into streams(), -1 when the host stored nothing
    double duration;           // close
    int64_t first_pts;         // close
    int64_t last_pts;          // close
    int32_t flags;             // close
};

struct RecordedStream {
    IoKind kind;
    std::string name;
    std::string bytes;
    std::vector<int32_t> write_sizes;
    int closes = 0;
    CustomIO* io = nullptr;  // null once released
};

// What the host does wrong on purpose, per stream kind.
struct HostFaults {
    bool open_stores_nothing = false;  // open_io leaves the slot null
    bool open_without_stream = false;  // stores a CustomIO whose io is null
    bool open_read_only = false;       // stores a CustomIO made with write flag 0
    bool open_without_writer = false;  // stores a CustomIO for writing without a write callback
    bool write_fails = false;          // write callback returns an error
    bool short_write = false;          // write callback reports half of the bytes
    bool release_later = false;        // close_io does not release; the destructor does
};

class RecordingHost {
public:
    explicit RecordingHost(std::string url);
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    CustomIoFactory* factory() const { return factory_; }
    const std::string& url() const { return url_; }
    HostFaults& faults(IoKind kind) { return faults_[kind & 3]; }

    const std::vector<HostEvent>& events() const { return events_; }
    const std::vector<RecordedStream>& streams() const { return streams_; }

    // The events as one line each: "open 2 live0.ts", "close 2 live0.ts 1.400000 0 13 128".
    std::vector<std::string> event_lines() const;
    int opens(IoKind kind) const;
    int closes(IoKind kind) const;
    // Every opened stream closed exactly once, none twice, none left open.
    bool opens_match_closes() const;
    // Bytes of every playlist writing, in order; and of every segment stream, in order.
    std::vector<std::string> playlists() const;
    std::vector<const RecordedStream*> segments() const;
    // Writes every segment and the last playlist into dir (names as the library gave them, last
    // writing wins), so that ffprobe or FFmpeg's HLS demuxer can read them.
    void write_files(const std::string& dir) const;

    // Callbacks, public so that tests may wrap them.
    static void open_io(CustomIO** slot, const char* name, IoKind kind);
    static void close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                         int64_t last_pts, int32_t flags);
    static int32_t write_packet(void* opaque, uint8_t* buf, int32_t size);

private:
    struct StreamRef {
        RecordingHost* host;
        int index;
    };
    std::string url_;
    CustomIoFactory* factory_ = nullptr;
    HostFaults faults_[4];
    std::vector<HostEvent> events_;
    std::vector<RecordedStream> streams_;
    std::vector<StreamRef*> refs_;
    std::vector<CustomIO*> hollow_;
    RecordingHost* previous_ = nullptr;
};

}  // namespace vxhls_test
