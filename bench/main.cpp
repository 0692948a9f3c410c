// The library next to FFmpeg's own muxers on the same packets: four contenders over every input,
// interleaved round by round in one process, then allocations, idle memory and scaling. Every
// figure goes into one table, from which the report is printed and the JSON written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comparison_report.h"
#include "contenders.h"
#include "extras_report.h"
#include "input.h"
#include "options.h"
#include "report.h"
#include "timed_comparison.h"

namespace vxhls_bench {
namespace {

// The list gets its full size first and each file is loaded in place, so no element moves
// afterwards. Loading stops at the first file that fails, with its reason on stderr.
bool load_inputs(const BenchOptions& options, std::vector<BenchInput>* inputs) {
    inputs->resize(options.inputs.size());
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        std::string error;
        if (!load_input(options.inputs[i].name, options.inputs[i].path, &(*inputs)[i], &error)) {
            std::fprintf(stderr, "vxhls_bench: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// The rate is payload alone, without container overhead: 2.5 MB over 10 s prints as 2.00 Mbit/s. A
// length of zero counts as one second, to avoid dividing by it.
void describe(const BenchInput& input) {
    std::printf(
        "input %s: %s, %.1f s, %dx%d %s%s, %lld video + %lld audio packets, %.1f MB of "
        "payload (%.2f Mbit/s)\n",
        input.name.c_str(), input.path.c_str(), input.seconds, input.width, input.height,
        input.video_codec == AV_CODEC_ID_HEVC ? "HEVC" : "H.264", input.has_audio ? " + AAC" : "",
        static_cast<long long>(input.video_packets), static_cast<long long>(input.audio_packets),
        input.payload_bytes / 1e6,
        input.payload_bytes * 8.0 / 1e6 / (input.seconds > 0 ? input.seconds : 1));
}

// The inputs and the prepared list must be in the same order, because the index i alone links an
// input to its results. The descriptions are flushed before the long run so that they show while
// it works.
void run_comparison(const BenchOptions& options, const std::vector<BenchInput>& inputs,
                    std::vector<PreparedInput>* prepared, Figures* figures) {
    TimedComparison comparison(prepared, options.repetitions);
    for (const BenchInput& input : inputs) describe(input);
    std::fflush(stdout);
    comparison.run();
    std::printf(
        "\ntimes are CPU time of every packet write of a pass; set-up (creation, header) "
        "and finish (trailer, release) are timed apart. Caches evicted before each pass, "
        "%d rounds interleaved, the inputs in turn, the contenders' order turning each round\n",
        options.repetitions);
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Recording comes first: printing takes the table as const and reads the figures from it.
        record_comparison(inputs[i], i, comparison, figures);
        print_comparison(inputs[i], i, comparison, *figures);
    }
}

// Gives the process's exit code: 2 for a bad command line, 1 when an input cannot be loaded or the
// JSON cannot be written, 0 otherwise; a scaling child gives its own.
int run(int argc, char** argv) {
    BenchOptions options;
    if (!parse_options(&argc, argv, &options)) {
        std::fputs(kBenchUsage, stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);

    std::vector<BenchInput> inputs;
    if (!load_inputs(options, &inputs)) return 1;
    std::vector<PreparedInput> prepared(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) prepare_input(inputs[i], &prepared[i]);
    // The child leaves before the comparison, so none of the report's text gets into its output.
    if (options.scaling_child) return run_scaling_child(options, prepared.front());

    // parse_options has already taken this program's flags out of argv, so Google Benchmark sees
    // only the remaining ones.
    benchmark::Initialize(&argc, argv);
    Figures figures;
    run_comparison(options, inputs, &prepared, &figures);
    if (options.extras) {
        // The front is input A here: parse_options puts A first and refuses a command line that
        // wants the extras without it.
        report_allocations(prepared.front(), "", &figures);
        // A camera's feed: no delimiters, so FFmpeg's "mpegts" alone allocates for every frame.
        for (const PreparedInput& input : prepared) {
            if (input.input->name == "C") report_allocations(input, "C.", &figures);
        }
        report_idle_memory(inputs.front(), &figures);
        report_scaling(options, prepared.front(), &figures);
    }
    benchmark::Shutdown();
    // An empty path means that no JSON was asked for.
    if (!options.json.empty() && !figures.write_json(options.json)) {
        std::fprintf(stderr, "vxhls_bench: cannot write %s\n", options.json.c_str());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace vxhls_bench

int main(int argc, char** argv) {
    return vxhls_bench::run(argc, argv);
}
