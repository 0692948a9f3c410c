// MPEG-TS continuity counters carried on across a --continue join. Every muxer starts each PID's
// counter afresh, so the segments of a continued run, read after the earlier run's as a player or
// demultiplexer that does not look at #EXT-X-DISCONTINUITY reads them, would break every PID's
// count at the join, as if packets had been lost there. The tool reads where each counter stood at
// the end of the earlier presentation and moves the new run's counters on by as much, packet by
// packet as the bytes pass to the segment files: with the time also going on, the transport stream
// goes on as one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vxhls_segment {

// Where each PID's counter stood at the end of a transport stream, and how far a stream that
// starts afresh must move its counters to follow on.
class CounterShift {
public:
    // Reads the TS file at `path` to its end; false (and no shift) when it holds no packets.
    bool read_ending(const std::string& path);
    bool empty() const { return empty_; }
    // What to add to the counters of `pid`, 0 for a PID the earlier stream did not have.
    uint8_t shift_of(uint16_t pid) const { return shifts_[pid]; }

private:
    std::array<uint8_t, 8192> shifts_{};
    bool empty_ = true;
};

// The counters of one segment's bytes, moved by a CounterShift as they are written. The bytes come
// in pieces of any size; the segment starts on a packet boundary.
class CounterRewriter {
public:
    explicit CounterRewriter(const CounterShift* shift = nullptr) : shift_(shift) {}
    bool active() const { return shift_ != nullptr && !shift_->empty(); }
    // Moves the counters in the next `size` bytes of the segment, in place.
    void rewrite(uint8_t* bytes, size_t size);

private:
    const CounterShift* shift_;
    uint64_t position_ = 0;  // bytes of the segment seen so far
    uint16_t pid_ = 0;       // of the packet whose header is passing
};

}  // namespace vxhls_segment
