// The library next to FFmpeg's own muxers on the same packets: four contenders over inputs A and
// B, interleaved round by round in one process, then allocations, idle memory and scaling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "child_run.h"
#include "contenders.h"
#include "input.h"
#include "measures.h"
#include "report.h"

namespace {

struct Options {
    std::string input_a;
    std::string input_b;
    std::string json;
    int32_t repetitions = 10;
    int32_t threads = 0;  // scaling up to this many; 0: the core count
    int32_t scaling_trials = 9;
    bool extras = true;  // allocations, memory and scaling after the timed comparison
    // Set in the child process that measures the hot feed's scaling with MALLOC_ARENA_MAX=1:
    // the library's and FFmpeg's "mpegts" passes per thread, as the parent calibrated them.
    bool scaling_child = false;
    int32_t child_library_passes = 1;
    int32_t child_mpegts_passes = 1;
};

// One timed pass: which input, which contender, which round.
struct Slot {
    int32_t input;
    Contender contender;
    int32_t round;
};

struct Outcome {
    std::vector<double> cpu_seconds;      // per round: the packet writes
    std::vector<double> outside_seconds;  // per round: creation and header, trailer and release
    std::vector<double> real_seconds;
    Tally tally;  // of the latest pass
    bool failed = false;
    std::string error;
};

// Larger than any last-level cache: written before every pass so that each contender starts
// with none of the input (nor of the previous contender's state) in cache.
std::vector<uint8_t> g_eviction(64u << 20);

void evict_caches() {
    static uint8_t value = 0;
    ++value;
    std::memset(g_eviction.data(), value, g_eviction.size());
    asm volatile("" : : "r"(g_eviction.data()) : "memory");
}

std::map<std::string, Slot> g_slots;                        // by benchmark name
std::map<std::pair<int32_t, int32_t>, Outcome> g_outcomes;  // by (input, contender)

// Collects the passes instead of printing each one; prints one line per round.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const auto found = g_slots.find(run.run_name.function_name);
            if (found == g_slots.end()) continue;
            const Slot& slot = found->second;
            Outcome& outcome = g_outcomes[{slot.input, slot.contender}];
            if (run.error_occurred) {
                outcome.failed = true;
                outcome.error = run.error_message;
                continue;
            }
            const double iterations = static_cast<double>(run.iterations);
            outcome.cpu_seconds.push_back(run.cpu_accumulated_time / iterations);
            outcome.real_seconds.push_back(run.real_accumulated_time / iterations);
            if (slot.input == 1 &&
                slot.contender == (slot.round + kContenderCount - 1) % kContenderCount) {
                std::fprintf(stderr, "round %d done\n", slot.round + 1);
            }
        }
    }
};

bool parse_options(int* argc, char** argv, Options* options) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= *argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--input-a") {
            if (!value(&options->input_a)) return false;
        } else if (arg == "--input-b") {
            if (!value(&options->input_b)) return false;
        } else if (arg == "--json") {
            if (!value(&options->json)) return false;
        } else if (arg == "--repetitions") {
            if (!value(&text)) return false;
            options->repetitions = std::atoi(text.c_str());
        } else if (arg == "--threads") {
            if (!value(&text)) return false;
            options->threads = std::atoi(text.c_str());
        } else if (arg == "--scaling-trials") {
            if (!value(&text)) return false;
            options->scaling_trials = std::atoi(text.c_str());
        } else if (arg == "--no-extras") {
            options->extras = false;
        } else if (arg == "--scaling-child") {
            if (!value(&text)) return false;
            options->scaling_child = true;
            if (std::sscanf(text.c_str(), "%d,%d", &options->child_library_passes,
                            &options->child_mpegts_passes) != 2)
                return false;
        } else {
            argv[kept++] = argv[i];  // left for Google Benchmark
        }
    }
    *argc = kept;
    return !options->input_a.empty() && !options->input_b.empty() && options->repetitions > 0;
}

double mb(double bytes) {
    return bytes / 1e6;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void describe(const BenchInput& input) {
    std::printf(
        "input %s: %s, %.1f s, %dx%d H.264%s, %lld video + %lld audio packets, %.1f MB of "
        "payload (%.2f Mbit/s)\n",
        input.name.c_str(), input.path.c_str(), input.seconds, input.width, input.height,
        input.has_audio ? " + AAC" : "", static_cast<long long>(input.video_packets),
        static_cast<long long>(input.audio_packets), mb(input.payload_bytes),
        input.payload_bytes * 8.0 / 1e6 / (input.seconds > 0 ? input.seconds : 1));
}

// Prints one input's table and records its figures.
void report_input(const BenchInput& input, int32_t index, Figures* figures) {
    const std::string prefix = input.name + ".";
    const Outcome& lib = g_outcomes[{index, kLibrary}];
    const double packets = static_cast<double>(input.packets.size());
    std::printf("\n%-26s %12s %9s %9s %9s %9s   %-30s %s\n", ("input " + input.name).c_str(),
                "packets/s", "MB/s", "ms med", "ms min", "ms max", "lib / this: median [min, max]",
                "set-up + finish ms");
    for (int32_t c = 0; c < kContenderCount; ++c) {
        const auto contender = static_cast<Contender>(c);
        const Outcome& outcome = g_outcomes[{index, c}];
        const std::string name = prefix + contender_name(contender);
        if (outcome.failed || outcome.cpu_seconds.empty()) {
            std::printf("%-26s failed: %s\n", contender_title(contender), outcome.error.c_str());
            figures->set(prefix + "lib_over_" + contender_name(contender), NAN);
            continue;
        }
        const Spread time = spread_of(outcome.cpu_seconds);
        // Rounds pair the contenders in time, so the ratio is taken round by round.
        std::vector<double> ratios;
        for (size_t r = 0; r < outcome.cpu_seconds.size() && r < lib.cpu_seconds.size(); ++r) {
            ratios.push_back(lib.cpu_seconds[r] / outcome.cpu_seconds[r]);
        }
        const Spread ratio = spread_of(ratios);
        char ratio_text[64] = "";
        if (c != kLibrary) {
            std::snprintf(ratio_text, sizeof ratio_text, "%.3f [%.3f, %.3f]", ratio.median,
                          ratio.min, ratio.max);
            figures->set(prefix + "lib_over_" + contender_name(contender), ratio.median);
            figures->set(prefix + "lib_over_" + contender_name(contender) + "_min", ratio.min);
            figures->set(prefix + "lib_over_" + contender_name(contender) + "_max", ratio.max);
        }
        const double outside = spread_of(outcome.outside_seconds).median;
        std::printf("%-26s %12.0f %9.1f %9.2f %9.2f %9.2f   %-30s %.3f\n",
                    contender_title(contender), packets / time.median,
                    mb(input.payload_bytes) / time.median, time.median * 1e3, time.min * 1e3,
                    time.max * 1e3, ratio_text, outside * 1e3);
        figures->set(name + "_setup_finish_ms", outside * 1e3);
        figures->set(name + "_packets_per_s", packets / time.median);
        figures->set(name + "_mb_per_s", mb(input.payload_bytes) / time.median);
        figures->set(name + "_ms_median", time.median * 1e3);
        figures->set(name + "_ms_min", time.min * 1e3);
        figures->set(name + "_ms_max", time.max * 1e3);
        figures->set(name + "_wall_ms_median", spread_of(outcome.real_seconds).median * 1e3);
        if (c != kCopy)
            figures->set(name + "_output_bytes", static_cast<double>(outcome.tally.bytes));
    }
    // When segment bytes reach the host.
    for (Contender c : {kLibrary, kHls}) {
        const Outcome& outcome = g_outcomes[{index, c}];
        const Tally& t = outcome.tally;
        if (outcome.failed || t.segments == 0) continue;
        const double early = static_cast<double>(t.segment_bytes_early) / t.segment_bytes;
        std::printf(
            "  %-6s %lld segments, %lld playlist writings; %.1f %% of segment bytes reach "
            "the host while the segment is still being written; largest single write "
            "%lld bytes\n",
            contender_name(c), static_cast<long long>(t.segments),
            static_cast<long long>(t.playlists), early * 100.0,
            static_cast<long long>(t.largest_write));
        figures->set(prefix + contender_name(c) + "_segments", static_cast<double>(t.segments));
        figures->set(prefix + contender_name(c) + "_segment_bytes_early_share", early);
        figures->set(prefix + contender_name(c) + "_largest_write_bytes",
                     static_cast<double>(t.largest_write));
    }
}

// Runs and prints one scaling table; `name` prefixes its figures. Its "_over_copy_control" figure
// (scaling_over_copy_control for the hot feed) is the lowest, over the thread counts, of the
// library's efficiency over the copy control's.
void report_scaling(const std::string& name, const char* what, const PreparedInput& feed,
                    int32_t max_threads, int32_t trials, Figures* figures,
                    std::vector<ScalingPoint>* points, ScalingPasses* calibrated) {
    // Each contender runs about a quarter of a second per thread.
    double load_before = NAN;
    (void)getloadavg(&load_before, 1);
    const ScalingPasses passes = calibrate_scaling(feed, 0.25);
    *calibrated = passes;
    trials = std::max(1, trials);
    const std::vector<ScalingPoint> scaling =
        measure_scaling(feed, max_threads, passes, trials, true);
    *points = scaling;
    // Other work on the machine takes cores from the threads: the load says how much.
    double load_after = NAN;
    (void)getloadavg(&load_after, 1);
    std::printf(
        "\nscaling, %s: independent muxers over %s, best of %d trials; passes per thread: "
        "library %d, mpegts %d, copy %d (each about 0.25 s on one thread); load average %.1f "
        "before, %.1f after\n",
        name.c_str(), what, trials, passes.library, passes.mpegts, passes.copy, load_before,
        load_after);
    std::printf("  %8s %10s %12s %11s %15s %15s %16s %11s\n", "threads", "wall s", "MB/s total",
                "efficiency", "control: CPU", "control: copy", "control: mpegts", "lib / copy");
    double lowest = INFINITY;
    for (const ScalingPoint& point : scaling) {
        const double over_copy = point.efficiency / point.copy_efficiency;
        lowest = std::min(lowest, over_copy);
        std::printf("  %8d %10.3f %12.1f %11.3f %15.3f %15.3f %16.3f %11.3f\n", point.threads,
                    point.seconds, mb(point.bytes_per_s), point.efficiency,
                    point.control_efficiency, point.copy_efficiency, point.mpegts_efficiency,
                    over_copy);
        const std::string key =
            "scaling_" + name + "_" + std::to_string(point.threads) + "_threads";
        figures->set(key + "_mb_per_s", mb(point.bytes_per_s));
        figures->set(key + "_efficiency", point.efficiency);
        figures->set(key + "_cpu_control_efficiency", point.control_efficiency);
        figures->set(key + "_copy_control_efficiency", point.copy_efficiency);
        figures->set(key + "_mpegts_control_efficiency", point.mpegts_efficiency);
        figures->set(key + "_over_copy_control", over_copy);
    }
    const std::string prefix = name == "hot" ? "scaling" : "scaling_" + name;
    figures->set(prefix + "_threads", scaling.back().threads);
    figures->set(prefix + "_efficiency", scaling.back().efficiency);
    figures->set(prefix + "_cpu_control_efficiency", scaling.back().control_efficiency);
    figures->set(prefix + "_copy_control_efficiency", scaling.back().copy_efficiency);
    figures->set(prefix + "_mpegts_control_efficiency", scaling.back().mpegts_efficiency);
    figures->set(prefix + "_over_copy_control", lowest);
    figures->set(prefix + "_load_average_before", load_before);
    figures->set(prefix + "_load_average_after", load_after);
}

// The hot feed's scaling again in a child process started with MALLOC_ARENA_MAX=1 (glibc reads
// it only at start-up): every thread then allocates from one shared heap, so any allocation per
// packet makes the threads wait for each other. Same passes as the normal run, so the wall times
// compare directly.
void report_arena_scaling(const Options& options, const ScalingPasses& passes,
                          const std::vector<ScalingPoint>& normal, int32_t max_threads,
                          Figures* figures) {
    const int32_t trials = std::max(1, options.scaling_trials / 3);
    const std::vector<std::string> args{
        "--input-a",        options.input_a,
        "--input-b",        options.input_b,
        "--threads",        std::to_string(max_threads),
        "--scaling-trials", std::to_string(trials),
        "--scaling-child",  std::to_string(passes.library) + "," + std::to_string(passes.mpegts)};
    std::string output;
    if (!run_self(args, {"MALLOC_ARENA_MAX=1"}, &output)) {
        std::printf("\nscaling, hot, MALLOC_ARENA_MAX=1: the child process failed\n");
        return;
    }
    std::printf(
        "\nscaling, hot, MALLOC_ARENA_MAX=1 (a child process; one heap for every thread): same "
        "feed and passes, best of %d trials\n",
        trials);
    std::printf("  %8s %10s %11s %18s %16s %18s\n", "threads", "wall s", "efficiency",
                "wall s without it", "mpegts: wall s", "mpegts: efficiency");
    for (size_t at = 0; at < output.size();) {
        const size_t line_end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, line_end - at);
        at = line_end + 1;
        ScalingPoint point;
        if (std::sscanf(line.c_str(), "point %d %lf %lf %lf %lf", &point.threads, &point.seconds,
                        &point.efficiency, &point.mpegts_seconds, &point.mpegts_efficiency) != 5)
            continue;
        double without = NAN;
        for (const ScalingPoint& other : normal)
            if (other.threads == point.threads) without = other.seconds;
        std::printf("  %8d %10.3f %11.3f %18.3f %16.3f %18.3f\n", point.threads, point.seconds,
                    point.efficiency, without, point.mpegts_seconds, point.mpegts_efficiency);
        const std::string key = "scaling_arena1_" + std::to_string(point.threads) + "_threads";
        figures->set(key + "_wall_s", point.seconds);
        figures->set(key + "_efficiency", point.efficiency);
        figures->set(key + "_mpegts_wall_s", point.mpegts_seconds);
        figures->set(key + "_mpegts_control_efficiency", point.mpegts_efficiency);
    }
}

// The child's part of report_arena_scaling: the hot feed's scaling, one line per thread count.
int run_scaling_child(const Options& options, const PreparedInput& input_a) {
    const PreparedInput hot = looped_feed(input_a, 2.0, 60);
    ScalingPasses passes;
    passes.library = std::max(1, options.child_library_passes);
    passes.mpegts = std::max(1, options.child_mpegts_passes);
    int32_t max_threads = options.threads > 0 ? options.threads : 1;
    const std::vector<ScalingPoint> points =
        measure_scaling(hot, max_threads, passes, std::max(1, options.scaling_trials), false);
    for (const ScalingPoint& point : points) {
        std::printf("point %d %.6f %.6f %.6f %.6f\n", point.threads, point.seconds,
                    point.efficiency, point.mpegts_seconds, point.mpegts_efficiency);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(&argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: vxhls_bench --input-a FILE --input-b FILE [--repetitions N] "
                     "[--json FILE] [--threads N] [--scaling-trials N] [benchmark flags]\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);

    std::vector<BenchInput> inputs(2);
    const std::string paths[2] = {options.input_a, options.input_b};
    const char* names[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        std::string error;
        if (!load_input(names[i], paths[i], &inputs[i], &error)) {
            std::fprintf(stderr, "vxhls_bench: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<PreparedInput> prepared(2);
    for (int i = 0; i < 2; ++i) prepare_input(inputs[i], &prepared[i]);
    if (options.scaling_child) return run_scaling_child(options, prepared[0]);

    // Every pass is its own benchmark, registered round by round (A then B, each with the four
    // contenders), so that Google Benchmark runs them interleaved in that order. The contenders'
    // order turns by one each round, so that none always runs first or right after another.
    for (int32_t round = 0; round < options.repetitions; ++round) {
        for (int32_t i = 0; i < 2; ++i) {
            for (int32_t k = 0; k < kContenderCount; ++k) {
                const int32_t c = (k + round) % kContenderCount;
                const auto contender = static_cast<Contender>(c);
                const std::string name = std::string(names[i]) + "/" + contender_name(contender) +
                                         "/round:" + std::to_string(round + 1);
                PreparedInput* in = &prepared[static_cast<size_t>(i)];
                const std::pair<int32_t, int32_t> key{i, c};
                g_slots[name] = Slot{i, contender, round};
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [in, contender, key](benchmark::State& state) {
                        Tally tally;
                        t_tally = &tally;
                        bool ok = true;
                        double outside = 0.0;
                        evict_caches();
                        for (auto _ : state) {
                            // Only the packet writes are timed; creation and header, trailer and
                            // release are measured on their own.
                            state.PauseTiming();
                            const double start = thread_cpu_seconds();
                            double begin = start;
                            double end = start;
                            const PassPhases phases{[&]() {
                                                        begin = thread_cpu_seconds();
                                                        state.ResumeTiming();
                                                    },
                                                    [&]() {
                                                        state.PauseTiming();
                                                        end = thread_cpu_seconds();
                                                    }};
                            ok = run_contender(contender, *in, &tally, &phases) && ok;
                            outside += (begin - start) + (thread_cpu_seconds() - end);
                            state.ResumeTiming();
                        }
                        t_tally = nullptr;
                        if (!ok) state.SkipWithError("the contender could not be set up");
                        g_outcomes[key].tally = tally;
                        g_outcomes[key].outside_seconds.push_back(outside);
                    })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }

    benchmark::Initialize(&argc, argv);
    for (const BenchInput& input : inputs) describe(input);
    std::fflush(stdout);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    Figures figures;
    std::printf(
        "\ntimes are CPU time of every packet write of a pass; set-up (creation, header) "
        "and finish (trailer, release) are timed apart. Caches evicted before each pass, "
        "%d rounds interleaved A B A B ..., the contenders' order turning each round\n",
        options.repetitions);
    for (int32_t i = 0; i < 2; ++i) report_input(inputs[i], i, &figures);

    if (!options.extras) {
        if (!options.json.empty()) (void)figures.write_json(options.json);
        benchmark::Shutdown();
        return 0;
    }

    const AllocationFigures allocations = measure_allocations(prepared[0]);
    std::printf(
        "\nallocations (input A, packet writes between splits after the first, %lld "
        "packets):\n",
        static_cast<long long>(allocations.steady_packets));
    if (!allocations.knows_library)
        std::printf("  libvxhls.so not found: own calls not told apart\n");
    std::printf("  library's own code: %.3f per packet, %.1f per split\n",
                allocations.ours_per_packet, allocations.ours_per_split);
    std::printf(
        "  everything on the thread (FFmpeg included): library %.3f per packet, %.1f per "
        "split; FFmpeg mpegts alone %.3f per packet\n",
        allocations.all_per_packet, allocations.all_per_split, allocations.mpegts_all_per_packet);
    figures.set("allocs_per_packet", allocations.knows_library ? allocations.ours_per_packet : NAN);
    figures.set("allocs_per_split", allocations.ours_per_split);
    figures.set("allocs_all_per_packet", allocations.all_per_packet);
    figures.set("allocs_all_per_split", allocations.all_per_split);
    figures.set("mpegts_allocs_all_per_packet", allocations.mpegts_all_per_packet);
    figures.set("thread_allocs_per_packet", allocations.all_per_packet);

    const MemoryFigures memory = measure_idle_memory(inputs[0], 100);
    std::printf(
        "\nmemory: %.0f bytes held per idle muxer (%d created, input A's settings, with "
        "their open streams)\n",
        memory.bytes_per_idle_muxer, memory.muxers);
    figures.set("muxer_idle_bytes", memory.bytes_per_idle_muxer);

    int32_t max_threads = options.threads > 0
                              ? options.threads
                              : static_cast<int32_t>(std::thread::hardware_concurrency());
    if (max_threads < 1) max_threads = 1;
    // Hot: a two-second window of A looped into 120 s, its payload in cache as a live feed's
    // fresh packets are; this is the library's own scaling. Cold: the whole of A from memory.
    const PreparedInput hot = looped_feed(prepared[0], 2.0, 60);
    std::vector<ScalingPoint> hot_points, cold_points;
    ScalingPasses hot_passes, cold_passes;
    report_scaling("hot", "a 2 s window of input A looped into 120 s (payload stays in cache)", hot,
                   max_threads, options.scaling_trials, &figures, &hot_points, &hot_passes);
    report_scaling("cold", "the whole of input A (payload read from memory)", prepared[0],
                   max_threads, options.scaling_trials, &figures, &cold_points, &cold_passes);
    report_arena_scaling(options, hot_passes, hot_points, max_threads, &figures);

    if (!options.json.empty() && !figures.write_json(options.json)) {
        std::fprintf(stderr, "vxhls_bench: cannot write %s\n", options.json.c_str());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
