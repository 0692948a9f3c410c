// The figures beside the timed comparison: allocations per packet, memory per idle muxer and
// scaling over threads.
#pragma once

#include <cstdint>
#include <vector>

#include "contenders.h"

namespace vxhls_bench {

struct AllocationFigures {
    bool knows_library = false;
    int64_t steady_packets = 0;    // packet writes between splits, after the first split
    double ours_per_packet = 0.0;  // the library's own allocations per such packet
    double all_per_packet = 0.0;   // everyone's (FFmpeg's included) per such packet
    int64_t splits = 0;
    double ours_per_split = 0.0;  // in the packet writes that split
    double all_per_split = 0.0;
    double mpegts_all_per_packet = 0.0;  // FFmpeg's "mpegts" alone, same packets, after 1 s
};
AllocationFigures measure_allocations(const PreparedInput& in);

struct MemoryFigures {
    int32_t muxers = 0;
    double bytes_per_idle_muxer = 0.0;  // heap held per created muxer that has no packet yet
};
MemoryFigures measure_idle_memory(const BenchInput& input, int32_t muxers);

// Heap bytes in use (allocated blocks and mapped chunks) right now.
int64_t heap_in_use();

struct ScalingPoint {
    int32_t threads = 0;
    double seconds = 0.0;      // wall time for every thread's library passes, best of the trials
    double bytes_per_s = 0.0;  // aggregate payload throughput of the library
    double efficiency = 0.0;   // one thread's wall time over this one's (equal work per thread)
    // The same ratio for a loop that touches no memory: what the machine itself allows (a
    // virtual machine's cores may share physical ones).
    double control_efficiency = 0.0;
    // The same ratio for plain copies of the feed's payload: what the memory system allows.
    double copy_efficiency = 0.0;
    // The same ratio, and the wall time, for FFmpeg's "mpegts" muxer alone on the same packets.
    double mpegts_efficiency = 0.0;
    double mpegts_seconds = 0.0;
};

// Passes per thread of each contender, chosen so that each lasts about as long on one thread.
struct ScalingPasses {
    int32_t library = 1;
    int32_t mpegts = 1;
    int32_t copy = 1;
    uint64_t cpu_rounds = 1;  // steps of the register-only loop
};

// A feed of the input's first window_seconds (up to the next key frame) repeated, timestamps
// moved on at each repeat: a long stream whose payload stays in cache, as a live feed's freshly
// received packets are. Both packet lists are filled: the library's and FFmpeg's.
PreparedInput looped_feed(const PreparedInput& in, double window_seconds, int32_t repeats);
// Times one pass of each contender on one thread and gives the passes that last about `seconds`.
ScalingPasses calibrate_scaling(const PreparedInput& in, double seconds);
// The library and FFmpeg's "mpegts" alone, and with `controls` the CPU loop and the copies, at
// 1, 2, 4, ... max_threads threads.
std::vector<ScalingPoint> measure_scaling(const PreparedInput& in, int32_t max_threads,
                                          const ScalingPasses& passes, int32_t trials,
                                          bool controls);

}  // namespace vxhls_bench
