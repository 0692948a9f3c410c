// The tool's side of the library's callback contract: every stream the library opens becomes an
// object in the output store (segment/store/output_store.h), a segment under the name the
// presentation's playlist gives it, the library's playlist text where that playlist wants it
// (segment/output/presentation_playlist.h). A continued run's first muxer writes its segments
// with their continuity counters moved on from the earlier run's.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "segment/common/written_counts.h"
#include "segment/output/continuity_counters.h"
#include "segment/output/presentation_playlist.h"
#include "segment/store/output_failure.h"
#include "segment/store/output_store.h"
#include "vxhls.h"

namespace vxhls_segment {

class SegmentFiles {
public:
    // The library's playlist is `playlist_name` (its url); failures go to `failure`.
    SegmentFiles(OutputStore& store, PresentationPlaylist& playlist, std::string playlist_name,
                 OutputFailure& failure);
    ~SegmentFiles();
    SegmentFiles(const SegmentFiles&) = delete;
    SegmentFiles& operator=(const SegmentFiles&) = delete;

    // The factory for HlsMuxerSettings; it serves one muxer at a time
    // (segment/output/open_io_binding.h).
    CustomIoFactory* factory();

    // The segments from now on move their counters by `shift` (null: not).
    void shift_counters(const CounterShift* shift) { counter_shift_ = shift; }

    const WrittenCounts& counts() const { return counts_; }

private:
    struct Sink;
    static void open_io(CustomIO** slot, const char* name, IoKind kind);
    static void close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                         int64_t last_pts, int32_t flags);
    static int32_t write_bytes(void* opaque, uint8_t* buf, int32_t size);
    std::unique_ptr<Sink> open_sink(const char* name, IoKind kind);
    int32_t write_to_sink(Sink& sink, const uint8_t* buf, int32_t size);
    void finish_sink(Sink& sink, double duration);

    OutputStore& store_;
    PresentationPlaylist& playlist_;
    std::string playlist_name_;
    OutputFailure& failure_;
    const CounterShift* counter_shift_ = nullptr;
    std::vector<uint8_t> counter_scratch_;
    std::set<Sink*> open_sinks_;  // owned: the library holds them until close_io
    CustomIoFactory* factory_ = nullptr;
    WrittenCounts counts_;
};

}  // namespace vxhls_segment
