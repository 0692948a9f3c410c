#include "alloc_counter.h"
#include "measures.h"

namespace vxhls_bench {

AllocationFigures measure_allocations(const PreparedInput& in) {
    AllocationFigures figures;
    figures.knows_library = alloc_counter_knows_library();

    // The library: each packet write is counted on its own. A write during which a segment was
    // opened is a split; writes before the first split are the warm-up and are left out.
    Tally tally;
    int64_t opens_before = 0;
    bool split_seen = false;
    uint64_t steady_ours = 0, steady_all = 0, split_ours = 0, split_all = 0;
    const PacketHook library_hook = [&](size_t, bool before) {
        if (before) {
            opens_before = tally.opens;
            alloc_counting_start();
            return;
        }
        const AllocCounts counts = alloc_counting_stop();
        if (tally.opens != opens_before) {
            split_seen = true;
            ++figures.splits;
            split_ours += counts.ours;
            split_all += counts.all;
        } else if (split_seen) {
            ++figures.steady_packets;
            steady_ours += counts.ours;
            steady_all += counts.all;
        }
    };
    run_library(in, &tally, &library_hook);
    if (figures.steady_packets > 0) {
        figures.ours_per_packet = static_cast<double>(steady_ours) / figures.steady_packets;
        figures.all_per_packet = static_cast<double>(steady_all) / figures.steady_packets;
    }
    if (figures.splits > 0) {
        figures.ours_per_split = static_cast<double>(split_ours) / figures.splits;
        figures.all_per_split = static_cast<double>(split_all) / figures.splits;
    }

    // FFmpeg's "mpegts" alone on the same packets, after its first second.
    tally.reset();
    int64_t video_seen = 0;
    int64_t counted = 0;
    uint64_t mpegts_all = 0;
    const PacketHook mpegts_hook = [&](size_t index, bool before) {
        if (before) {
            alloc_counting_start();
            return;
        }
        const AllocCounts counts = alloc_counting_stop();
        if (in.av_packets[index].stream_index == 0) ++video_seen;
        if (video_seen > 25) {
            ++counted;
            mpegts_all += counts.all;
        }
    };
    run_mpegts(in, &tally, &mpegts_hook);
    if (counted > 0) figures.mpegts_all_per_packet = static_cast<double>(mpegts_all) / counted;
    return figures;
}

}  // namespace vxhls_bench
