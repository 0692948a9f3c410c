/*
 * Measures and prints what lies beyond the timed comparison: allocations per packet, memory per
 * idle muxer, and how throughput holds up as threads are added. Results go into the figures table
 * first and are printed from there. Scaling is run on a looped feed and on the whole input, then
 * again in a child process with a single malloc arena. That last step depends on the first: it
 * reuses the hot feed's pass counts and wall times from the table. The child's side is
 * run_scaling_child, whose printed lines report_arena_scaling parses.
 */
#include "extras_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"

namespace vxhls_bench {
namespace {

double mb(double bytes) {
    return bytes / 1e6;
}

// A two-second window of A looped into 120 s, its payload in cache as a live feed's fresh packets
// are: the library's own scaling.
PreparedInput hot_feed(const PreparedInput& input_a) {
    return looped_feed(input_a, 2.0, 60);
}

// Gives "scaling_hot_4_threads" for the hot feed at 4 threads. Recording and printing both use it,
// so the names cannot drift apart.
std::string point_key(const std::string& feed, int32_t threads) {
    return "scaling_" + feed + "_" + std::to_string(threads) + "_threads";
}

// Runs one feed's scaling and records it; `feed` ("hot", "cold") prefixes its figures. Its
// "_over_copy_control" figure (scaling_over_copy_control for the hot feed) is the lowest, over
// the thread counts, of the library's efficiency over the copy control's.
std::vector<int32_t> record_scaling(const std::string& feed, const PreparedInput& in,
                                    int32_t max_threads, int32_t trials, Figures* figures) {
    // Other work on the machine takes cores from the threads: the load says how much.
    double load_before = NAN;
    (void)getloadavg(&load_before, 1);
    // Each contender runs about a quarter of a second per thread.
    const ScalingPasses passes = calibrate_scaling(in, 0.25);
    // The pass counts are fixed by the calibration before this call, so every thread count is
    // measured with the same work per thread.
    const std::vector<ScalingPoint> scaling =
        measure_scaling(in, max_threads, passes, trials, true);
    // Starts as NaN, so a failed getloadavg leaves a figure that cannot be mistaken for an idle
    // machine. It is read right after the measurement, before the recording below.
    double load_after = NAN;
    (void)getloadavg(&load_after, 1);
    std::vector<int32_t> threads;
    // Infinity lets the first point replace it. A NaN ratio is passed over, because std::min keeps
    // its first argument when the comparison is false.
    double lowest = INFINITY;
    for (const ScalingPoint& point : scaling) {
        // Divides out the loss that a plain memory copy suffers at the same thread count: a
        // library efficiency of 0.80 against 0.90 for the copy gives about 0.889.
        const double over_copy = point.efficiency / point.copy_efficiency;
        lowest = std::min(lowest, over_copy);
        threads.push_back(point.threads);
        const std::string key = point_key(feed, point.threads);
        figures->set(key + "_mb_per_s", mb(point.bytes_per_s));
        figures->set(key + "_efficiency", point.efficiency);
        figures->set(key + "_cpu_control_efficiency", point.control_efficiency);
        figures->set(key + "_copy_control_efficiency", point.copy_efficiency);
        figures->set(key + "_mpegts_control_efficiency", point.mpegts_efficiency);
        figures->set(key + "_over_copy_control", over_copy);
        figures->set(key + "_wall_s", point.seconds);
    }
    // The hot feed's summary names leave the feed out ("scaling_efficiency") while the cold feed's
    // keep it ("scaling_cold_efficiency"). The per-thread keys above carry the feed in both cases.
    // print_scaling repeats this rule and must stay in step.
    const std::string prefix = feed == "hot" ? "scaling" : "scaling_" + feed;
    // The summary figures take the last point measured, so the list must not be empty; the
    // copy-control ratio below is instead the lowest over all points.
    figures->set(prefix + "_threads", scaling.back().threads);
    figures->set(prefix + "_efficiency", scaling.back().efficiency);
    figures->set(prefix + "_cpu_control_efficiency", scaling.back().control_efficiency);
    figures->set(prefix + "_copy_control_efficiency", scaling.back().copy_efficiency);
    figures->set(prefix + "_mpegts_control_efficiency", scaling.back().mpegts_efficiency);
    figures->set(prefix + "_over_copy_control", lowest);
    figures->set(prefix + "_load_average_before", load_before);
    figures->set(prefix + "_load_average_after", load_after);
    figures->set(prefix + "_trials", trials);
    // Kept as figures because report_arena_scaling reads the hot feed's library and mpegts counts
    // back to hand them to the child.
    figures->set(prefix + "_library_passes", passes.library);
    figures->set(prefix + "_mpegts_passes", passes.mpegts);
    figures->set(prefix + "_copy_passes", passes.copy);
    return threads;
}

void print_scaling(const std::string& feed, const char* what, const std::vector<int32_t>& threads,
                   const Figures& figures) {
    const std::string prefix = feed == "hot" ? "scaling" : "scaling_" + feed;
    std::printf(
        "\nscaling, %s: independent muxers over %s, best of %.0f trials; passes per thread: "
        "library %.0f, mpegts %.0f, copy %.0f (each about 0.25 s on one thread); load average "
        "%.1f before, %.1f after\n",
        feed.c_str(), what, figures.get(prefix + "_trials"),
        figures.get(prefix + "_library_passes"), figures.get(prefix + "_mpegts_passes"),
        figures.get(prefix + "_copy_passes"), figures.get(prefix + "_load_average_before"),
        figures.get(prefix + "_load_average_after"));
    std::printf("  %8s %10s %12s %11s %15s %15s %16s %11s\n", "threads", "wall s", "MB/s total",
                "efficiency", "control: CPU", "control: copy", "control: mpegts", "lib / copy");
    // Goes through the thread counts that record_scaling returned, so each key looked up here was
    // set there.
    for (int32_t n : threads) {
        const std::string key = point_key(feed, n);
        std::printf("  %8d %10.3f %12.1f %11.3f %15.3f %15.3f %16.3f %11.3f\n", n,
                    figures.get(key + "_wall_s"), figures.get(key + "_mb_per_s"),
                    figures.get(key + "_efficiency"), figures.get(key + "_cpu_control_efficiency"),
                    figures.get(key + "_copy_control_efficiency"),
                    figures.get(key + "_mpegts_control_efficiency"),
                    figures.get(key + "_over_copy_control"));
    }
}

// The hot feed's scaling again in a child process started with MALLOC_ARENA_MAX=1 (glibc reads
// it only at start-up): every thread then allocates from one shared heap, so any allocation per
// packet makes the threads wait for each other. Same passes as the normal run, so the wall times
// compare directly.
void report_arena_scaling(const BenchOptions& options, int32_t max_threads, Figures* figures) {
    // Runs a third of the trials, but at least one: 10 gives 3, and 2 gives 0, which is raised to
    // 1.
    const int32_t trials = std::max(1, options.scaling_trials / 3);
    // The table holds doubles; the casts make the text "12,8" rather than one with decimals. The
    // hot feed must have been recorded before this point.
    const std::string passes =
        std::to_string(static_cast<int32_t>(figures->get("scaling_library_passes"))) + "," +
        std::to_string(static_cast<int32_t>(figures->get("scaling_mpegts_passes")));
    // The child loads the same first input and gets the same thread limit, so its points line up
    // with the parent's. The list of inputs must not be empty here.
    const std::vector<std::string> args{"--input-a",        options.inputs.front().path,
                                        "--threads",        std::to_string(max_threads),
                                        "--scaling-trials", std::to_string(trials),
                                        "--scaling-child",  passes};
    std::string output;
    // On failure no arena figures are set, and the rest of the report goes on.
    if (!run_self(args, {"MALLOC_ARENA_MAX=1"}, &output)) {
        std::printf("\nscaling, hot, MALLOC_ARENA_MAX=1: the child process failed\n");
        return;
    }
    std::vector<int32_t> threads;
    for (size_t at = 0; at < output.size();) {
        // Without a closing newline, find gives npos and the minimum turns that into the text's
        // length. For "ab\ncd" the lines end at 2 and 5; `at` then becomes 6, past the size of 5,
        // and the loop ends.
        const size_t line_end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, line_end - at);
        at = line_end + 1;
        ScalingPoint point;
        // All five fields must be read, in the order in which run_scaling_child prints them.
        // Anything else the child wrote to its output fails the match and is passed over.
        if (std::sscanf(line.c_str(), "point %d %lf %lf %lf %lf", &point.threads, &point.seconds,
                        &point.efficiency, &point.mpegts_seconds, &point.mpegts_efficiency) != 5)
            continue;
        threads.push_back(point.threads);
        const std::string key = "scaling_arena1_" + std::to_string(point.threads) + "_threads";
        figures->set(key + "_wall_s", point.seconds);
        figures->set(key + "_efficiency", point.efficiency);
        figures->set(key + "_mpegts_wall_s", point.mpegts_seconds);
        figures->set(key + "_mpegts_control_efficiency", point.mpegts_efficiency);
    }
    figures->set("scaling_arena1_trials", trials);

    std::printf(
        "\nscaling, hot, MALLOC_ARENA_MAX=1 (a child process; one heap for every thread): same "
        "feed and passes, best of %.0f trials\n",
        figures->get("scaling_arena1_trials"));
    std::printf("  %8s %10s %11s %18s %16s %18s\n", "threads", "wall s", "efficiency",
                "wall s without it", "mpegts: wall s", "mpegts: efficiency");
    // The "wall s without it" column comes from the parent's own hot run at the same thread count,
    // beside the child's time for the same passes.
    for (int32_t n : threads) {
        const std::string key = "scaling_arena1_" + std::to_string(n) + "_threads";
        std::printf(
            "  %8d %10.3f %11.3f %18.3f %16.3f %18.3f\n", n, figures->get(key + "_wall_s"),
            figures->get(key + "_efficiency"), figures->get(point_key("hot", n) + "_wall_s"),
            figures->get(key + "_mpegts_wall_s"), figures->get(key + "_mpegts_control_efficiency"));
    }
}

}  // namespace

// The prefix goes in front of every figure name, so several inputs can be reported into one table
// without overwriting each other.
void report_allocations(const PreparedInput& input, const std::string& prefix, Figures* figures) {
    const AllocationFigures allocations = measure_allocations(input);
    // When the library wasn't found, its own count would stay 0 and look like a perfect result, so
    // NaN is recorded in its place.
    figures->set(prefix + "allocs_per_packet",
                 allocations.knows_library ? allocations.ours_per_packet : NAN);
    figures->set(prefix + "allocs_per_split", allocations.ours_per_split);
    figures->set(prefix + "allocs_all_per_packet", allocations.all_per_packet);
    figures->set(prefix + "allocs_all_per_split", allocations.all_per_split);
    figures->set(prefix + "mpegts_allocs_all_per_packet", allocations.mpegts_all_per_packet);
    // The same value as "allocs_all_per_packet", recorded under a second name.
    figures->set(prefix + "thread_allocs_per_packet", allocations.all_per_packet);
    // Counts the writes the per-packet averages rest on: those after the first split that did not
    // open a segment themselves.
    figures->set(prefix + "allocs_steady_packets", static_cast<double>(allocations.steady_packets));

    const Figures& f = *figures;
    std::printf(
        "\nallocations (input %s, packet writes between splits after the first, %.0f "
        "packets):\n",
        input.input->name.c_str(), f.get(prefix + "allocs_steady_packets"));
    if (std::isnan(f.get(prefix + "allocs_per_packet")))
        std::printf("  libvxhls.so not found: own calls not told apart\n");
    std::printf("  library's own code: %.3f per packet, %.1f per split\n",
                f.get(prefix + "allocs_per_packet"), f.get(prefix + "allocs_per_split"));
    std::printf(
        "  everything on the thread (FFmpeg included): library %.3f per packet, %.1f per "
        "split; FFmpeg mpegts alone %.3f per packet\n",
        f.get(prefix + "allocs_all_per_packet"), f.get(prefix + "allocs_all_per_split"),
        f.get(prefix + "mpegts_allocs_all_per_packet"));
}

void report_idle_memory(const BenchInput& input, Figures* figures) {
    // Asks for 100 muxers, but the number printed is the one the measurement reports back.
    const MemoryFigures memory = measure_idle_memory(input, 100);
    figures->set("muxer_idle_bytes", memory.bytes_per_idle_muxer);
    figures->set("muxer_idle_count", memory.muxers);
    std::printf(
        "\nmemory: %.0f bytes held per idle muxer (%.0f created, input A's settings, with "
        "their open streams)\n",
        figures->get("muxer_idle_bytes"), figures->get("muxer_idle_count"));
}

void report_scaling(const BenchOptions& options, const PreparedInput& input_a, Figures* figures) {
    // A thread option of 0 or less means the machine's own count. hardware_concurrency may give 0
    // when it cannot tell, which the next check raises to 1.
    int32_t max_threads = options.threads > 0
                              ? options.threads
                              : static_cast<int32_t>(std::thread::hardware_concurrency());
    if (max_threads < 1) max_threads = 1;
    const int32_t trials = std::max(1, options.scaling_trials);
    const PreparedInput hot = hot_feed(input_a);
    const std::vector<int32_t> hot_threads =
        record_scaling("hot", hot, max_threads, trials, figures);
    print_scaling("hot", "a 2 s window of input A looped into 120 s (payload stays in cache)",
                  hot_threads, *figures);
    // Cold: the whole of A from memory.
    const std::vector<int32_t> cold_threads =
        record_scaling("cold", input_a, max_threads, trials, figures);
    print_scaling("cold", "the whole of input A (payload read from memory)", cold_threads,
                  *figures);
    // Must stay after the hot feed's recording, whose pass counts and wall times it takes from the
    // figures.
    report_arena_scaling(options, max_threads, figures);
}

int run_scaling_child(const BenchOptions& options, const PreparedInput& input_a) {
    // Builds the same looped feed as the parent, so that a pass means the same amount of work in
    // both processes.
    const PreparedInput hot = hot_feed(input_a);
    ScalingPasses passes;
    // The counts come from the parent instead of a calibration here, which could settle on other
    // numbers and make the wall times incomparable. Values below 1 are raised to 1.
    passes.library = std::max(1, options.child_library_passes);
    passes.mpegts = std::max(1, options.child_mpegts_passes);
    const int32_t max_threads = options.threads > 0 ? options.threads : 1;
    // The trial count is used as given, since the parent has already reduced it to a third.
    const std::vector<ScalingPoint> points =
        measure_scaling(hot, max_threads, passes, std::max(1, options.scaling_trials), false);
    for (const ScalingPoint& point : points) {
        // This line is the protocol between the two processes: the word "point", the thread count,
        // then seconds and efficiency for the library and for mpegts. A change here needs the same
        // change in report_arena_scaling's sscanf.
        std::printf("point %d %.6f %.6f %.6f %.6f\n", point.threads, point.seconds,
                    point.efficiency, point.mpegts_seconds, point.mpegts_efficiency);
    }
    return 0;
}

}  // namespace vxhls_bench
