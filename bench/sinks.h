// Byte sinks that count what they receive and discard it, shared by every contender, and the
// tally of one run: bytes, streams, and how early each segment's bytes reached the host.
#pragma once

#include <cstdint>

namespace vxhls_bench {

enum SinkKind { kSinkOutput = 0, kSinkSegment = 2, kSinkPlaylist = 3 };

struct Tally;

// One open byte stream.
struct Sink {
    Tally* tally = nullptr;
    int32_t kind = kSinkOutput;
    bool in_use = false;
    int64_t bytes = 0;
    uint64_t last_call = 0;          // the driver call during which the latest bytes came
    int64_t bytes_in_last_call = 0;  // bytes received during that call

    // Defined here, so that every host's write callback, in whichever file, compiles it inline.
    void on_write(int32_t size);
};

struct Tally {
    int64_t bytes = 0;   // every byte handed to the host
    int64_t writes = 0;  // write callbacks
    int64_t largest_write = 0;
    int64_t opens = 0;
    int64_t segments = 0;   // segment streams finished
    int64_t playlists = 0;  // playlist streams finished
    int64_t segment_bytes = 0;
    // Segment bytes that reached the host before the driver call that finished the segment:
    // bytes a host could already serve while the segment was still being written.
    int64_t segment_bytes_early = 0;
    uint64_t call = 0;  // the driver bumps it before every packet write and the release

    // Streams come from this fixed pool (at most three are open at once), so the host side of
    // the benchmark allocates nothing.
    static constexpr int kPoolSize = 8;
    Sink pool[kPoolSize];

    Sink* acquire(int32_t kind);  // null when the pool is exhausted
    void finish(Sink* sink);      // counts the stream as finished and frees its pool slot
    void reset();
};

// The tally a library muxer's streams are counted in. The library's open_io callback carries no
// user argument, so its host finds the tally of the muxer it serves through this binding: set
// for a scope on the thread that drives the muxer (every callback runs on that thread), so it
// needs no lock. The one such lookup: FFmpeg's muxers reach their tally through their contexts'
// opaque fields, and a stream's close through its sink.
class TallyBinding {
public:
    explicit TallyBinding(Tally* tally);
    ~TallyBinding();
    TallyBinding(const TallyBinding&) = delete;
    TallyBinding& operator=(const TallyBinding&) = delete;

    static Tally* current();  // the innermost binding's tally on this thread; null outside one

private:
    Tally* previous_;
};

// FFmpeg write callback over a Sink (the AVIOContext's opaque).
int sink_write(void* opaque, uint8_t* buf, int size);

inline void Sink::on_write(int32_t size) {
    bytes += size;
    if (last_call != tally->call) {
        last_call = tally->call;
        bytes_in_last_call = 0;
    }
    bytes_in_last_call += size;
    tally->bytes += size;
    ++tally->writes;
    if (size > tally->largest_write) tally->largest_write = size;
}

}  // namespace vxhls_bench
