// The playlist's cost: the time of one rewrite at n listed entries, the heap held per entry, and
// the CPU of a whole day of one-second segments.
//
// The playlist code is internal, so this binary links the library's objects and drives the
// playlist window directly, with a host that counts and discards the bytes. That isolates the
// rewrite: through the exports every split would also flush and reopen an MPEG-TS segment.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/custom_io_factory.h"
#include "hls/playlist_window.h"
#include "report.h"

namespace vxhls_bench {
namespace {

constexpr int64_t kDaySegments = 86400;

int64_t g_playlist_bytes = 0;

int32_t count_write(void*, uint8_t*, int32_t size) {
    g_playlist_bytes += size;
    return size;
}

void open_io(CustomIO** slot, const char*, IoKind) {
    CustomIOCreate(nullptr, slot, 1, nullptr, count_write, nullptr);
}

void close_io(CustomIO** handle, double, IoKind, int64_t, int64_t, int32_t) {
    CustomIORelease(handle);
}

// The playlist as the segmenter holds it between splits, at the muxer's options (start_number 0,
// hls_list_size 0, no base url), rewritten through the factory as the segmenter rewrites it.
class PlaylistFixture {
public:
    PlaylistFixture() {
        factory_.open_io = open_io;
        factory_.close_io = close_io;
        factory_.url = "live.m3u8";
        window_.start(0, 0, nullptr);
    }
    ~PlaylistFixture() { window_.release(); }
    PlaylistFixture(const PlaylistFixture&) = delete;
    PlaylistFixture& operator=(const PlaylistFixture&) = delete;

    // Appends the next segment, named as the segmenter names it, with a duration near one second.
    void append() {
        static const double kDurations[] = {1.0, 0.96, 1.04, 1.0, 1.0};
        char name[32];
        std::snprintf(name, sizeof name, "live%" PRId64 ".ts", sequence_);
        name_bytes_ += static_cast<int64_t>(std::strlen(name));
        if (window_.append(name, kDurations[sequence_ % 5]) != 0) std::abort();
        ++sequence_;
    }
    void rewrite(int final) {
        AVIOContext* stream = vxhls::open_stream(factory_, factory_.url, IO_KIND_PLAYLIST);
        if (stream == nullptr) std::abort();
        window_.write(stream, final, nullptr);
        vxhls::close_stream(factory_, &stream, 0.0, IO_KIND_PLAYLIST, 0, 0, 0);
    }
    int64_t entries() const { return window_.count(); }
    int64_t name_bytes() const { return name_bytes_; }

private:
    CustomIoFactory factory_{};
    vxhls::PlaylistWindow window_{};
    int64_t sequence_ = 0;
    int64_t name_bytes_ = 0;
};

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wall_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int64_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<int64_t>(info.uordblks) + static_cast<int64_t>(info.hblkhd);
}

void rewrite_benchmark(benchmark::State& state) {
    PlaylistFixture fixture;
    for (int64_t i = 0; i < state.range(0); ++i) fixture.append();
    g_playlist_bytes = 0;
    for (auto _ : state) fixture.rewrite(0);
    state.counters["bytes_per_rewrite"] =
        static_cast<double>(g_playlist_bytes) / static_cast<double>(state.iterations());
}

std::map<int64_t, double> g_rewrite_ns;  // by entry count: CPU ns per rewrite

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Counters as columns, without colour codes: the output is mostly read from logs.
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const int64_t n = std::atoll(run.run_name.args.c_str());
            g_rewrite_ns[n] = run.cpu_accumulated_time / static_cast<double>(run.iterations) * 1e9;
        }
    }
};

int run(int argc, char** argv) {
    std::vector<int64_t> sizes = {100, 1000, 10000, kDaySegments};
    std::string json;
    bool day = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ',')) sizes.push_back(std::atoll(item.c_str()));
        } else if (arg == "--json" && i + 1 < argc) {
            json = argv[++i];
        } else if (arg == "--day") {
            day = true;
        } else if (arg == "--quick") {
            // Shorter timing per size; the sizes come with --sizes.
            static char min_time[] = "--benchmark_min_time=0.05";
            argv[kept++] = min_time;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    av_log_set_level(AV_LOG_ERROR);

    // An empty list too: its rewrite is the fixed cost of one playlist stream.
    benchmark::internal::Benchmark* rewrite =
        benchmark::RegisterBenchmark("playlist_rewrite", rewrite_benchmark);
    rewrite->Arg(0);
    for (int64_t n : sizes) rewrite->Arg(n);
    rewrite->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    {
        // Warms the allocator, the stream set-up and the clock up before the first timing.
        PlaylistFixture warm;
        for (int i = 0; i < 1000; ++i) warm.append();
        const double until = wall_seconds() + 0.2;
        while (wall_seconds() < until) warm.rewrite(0);
    }
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    Figures figures;
    // Least squares over (n, ns): the slope is the cost per entry, the intercept the fixed cost.
    double sn = 0, st = 0, snn = 0, snt = 0;
    for (const auto& [n, ns] : g_rewrite_ns) {
        sn += n;
        st += ns;
        snn += static_cast<double>(n) * n;
        snt += n * ns;
        figures.set("playlist_rewrite_ns_" + std::to_string(n), ns);
    }
    const double k = static_cast<double>(g_rewrite_ns.size());
    const double slope = (k * snt - sn * st) / (k * snn - sn * sn);
    const double intercept = (st - slope * sn) / k;
    // A day: the rewrite after split k lists k entries.
    const double n_day = static_cast<double>(kDaySegments);
    const double day_ns = n_day * intercept + slope * n_day * (n_day + 1) / 2;
    std::printf(
        "\nplaylist rewrite: %.2f ns per entry, %.0f ns fixed (least squares over %zu "
        "sizes)\n",
        slope, intercept, g_rewrite_ns.size());
    std::printf(
        "a day of one-second segments (%lld rewrites, %.3g entries written): %.1f s of CPU "
        "by the formula\n",
        static_cast<long long>(kDaySegments), n_day * (n_day + 1) / 2, day_ns * 1e-9);
    figures.set("playlist_ns_per_entry", slope);
    figures.set("playlist_ns_fixed", intercept);
    figures.set("playlist_day_cpu_s_formula", day_ns * 1e-9);

    // Memory held per entry: a day's list, as the heap sees it.
    {
        malloc_trim(0);
        const int64_t before = heap_in_use();
        PlaylistFixture fixture;
        for (int64_t i = 0; i < kDaySegments; ++i) fixture.append();
        const int64_t held = heap_in_use() - before;
        const double per_entry = static_cast<double>(held) / kDaySegments;
        const double name = static_cast<double>(fixture.name_bytes()) / kDaySegments;
        std::printf(
            "memory: %.1f bytes held per entry for %lld entries, of which the name is %.1f "
            "on average: %.1f beyond the name\n",
            per_entry, static_cast<long long>(kDaySegments), name, per_entry - name);
        figures.set("playlist_bytes_per_entry", per_entry);
        figures.set("playlist_name_bytes_per_entry", name);
        figures.set("playlist_bytes_per_entry_beyond_name", per_entry - name);
    }

    if (day) {
        PlaylistFixture fixture;
        g_playlist_bytes = 0;
        const double cpu_start = thread_cpu_seconds();
        const double wall_start = wall_seconds();
        for (int64_t i = 0; i < kDaySegments; ++i) {
            fixture.append();
            fixture.rewrite(i + 1 == kDaySegments);
        }
        const double cpu = thread_cpu_seconds() - cpu_start;
        const double wall = wall_seconds() - wall_start;
        std::printf(
            "a day in full: %lld appends and rewrites, %.1f GB written, %.1f s of CPU "
            "(%.1f s wall); the formula gave %.1f s\n",
            static_cast<long long>(kDaySegments), g_playlist_bytes / 1e9, cpu, wall, day_ns * 1e-9);
        figures.set("playlist_day_cpu_s_measured", cpu);
        figures.set("playlist_day_bytes", static_cast<double>(g_playlist_bytes));
    }

    if (!json.empty() && !figures.write_json(json)) {
        std::fprintf(stderr, "vxhls_playlist_bench: cannot write %s\n", json.c_str());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace
}  // namespace vxhls_bench

int main(int argc, char** argv) {
    return vxhls_bench::run(argc, argv);
}
