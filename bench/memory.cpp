#include <malloc.h>

#include <vector>

#include "measures.h"

namespace vxhls_bench {

int64_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
}

MemoryFigures measure_idle_memory(const BenchInput& input, int32_t muxers) {
    MemoryFigures figures;
    figures.muxers = muxers;
    const HlsMuxerSettings settings = library_settings(input);
    // Every muxer keeps its own tally (its streams stay open), allocated before the first count.
    std::vector<Tally> tallies(static_cast<size_t>(muxers) + 1);
    std::vector<HlsMuxer*> created(static_cast<size_t>(muxers), nullptr);

    // One muxer first, so that FFmpeg's one-time set-up is not charged to the others.
    {
        const TallyBinding binding(&tallies.back());
        HlsMuxer* warm = nullptr;
        HlsMuxerCreate(&warm, &settings);
        HlsMuxerRelease(&warm);
    }
    malloc_trim(0);

    const int64_t before = heap_in_use();
    for (int32_t i = 0; i < muxers; ++i) {
        const TallyBinding binding(&tallies[static_cast<size_t>(i)]);
        HlsMuxerCreate(&created[static_cast<size_t>(i)], &settings);
    }
    const int64_t after = heap_in_use();
    for (int32_t i = 0; i < muxers; ++i) {
        const TallyBinding binding(&tallies[static_cast<size_t>(i)]);
        HlsMuxerRelease(&created[static_cast<size_t>(i)]);
    }
    figures.bytes_per_idle_muxer = static_cast<double>(after - before) / muxers;
    return figures;
}

}  // namespace vxhls_bench
