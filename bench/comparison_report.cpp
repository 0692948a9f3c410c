/*
 * Turns the timed passes of one input into named figures, then prints a table from those figures.
 * record_comparison must run first, since print_comparison reads the numbers back by the same
 * names and goes to the comparison itself just for a failed contender's error text. Both build
 * their keys with figure_name and ratio_name, so a changed suffix has to change in both functions.
 * A NaN median is how the printing side recognises a contender without timings.
 */
#include "comparison_report.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vxhls_bench {
namespace {

// Decimal megabytes: 2,500,000 bytes give 2.5.
double mb(double bytes) {
    return bytes / 1e6;
}

std::string figure_name(const BenchInput& input, Contender contender) {
    return input.name + "." + contender_name(contender);
}

// For input "A" and the hls contender this gives "A.lib_over_hls"; "_min" and "_max" are appended
// for the ends of the spread.
std::string ratio_name(const BenchInput& input, Contender contender) {
    return input.name + ".lib_over_" + contender_name(contender);
}

// The contenders whose segments the host receives.
constexpr Contender kSegmenting[] = {kLibrary, kHls};

}  // namespace

void record_comparison(const BenchInput& input, size_t index, const TimedComparison& comparison,
                       Figures* figures) {
    const PassOutcome& lib = comparison.outcome(index, kLibrary);
    const double packets = static_cast<double>(input.packets.size());
    for (int32_t c = 0; c < kContenderCount; ++c) {
        const auto contender = static_cast<Contender>(c);
        const PassOutcome& outcome = comparison.outcome(index, contender);
        const std::string name = figure_name(input, contender);
        const std::string ratio_key = ratio_name(input, contender);
        // Without timings there is nothing to take a median of, so just the ratio is recorded, as
        // NaN, and the contender's other figures are left out.
        if (outcome.failed || outcome.cpu_seconds.empty()) {
            figures->set(ratio_key, NAN);
            continue;
        }
        const Spread time = spread_of(outcome.cpu_seconds);
        if (contender != kLibrary) {
            // Rounds pair the contenders in time, so the ratio is taken round by round.
            std::vector<double> ratios;
            // Stops at the shorter list, so each ratio has a time from both sides of the same
            // round.
            for (size_t r = 0; r < outcome.cpu_seconds.size() && r < lib.cpu_seconds.size(); ++r)
                ratios.push_back(lib.cpu_seconds[r] / outcome.cpu_seconds[r]);
            // Library time over the contender's, so below 1 the library was faster: 0.020 s
            // against 0.025 s gives 0.8. The median of these ratios need not equal the ratio of
            // the two medians.
            const Spread ratio = spread_of(ratios);
            figures->set(ratio_key, ratio.median);
            figures->set(ratio_key + "_min", ratio.min);
            figures->set(ratio_key + "_max", ratio.max);
        }
        figures->set(name + "_setup_finish_ms", spread_of(outcome.outside_seconds).median * 1e3);
        // Rates come from the median CPU time, not the wall time: 3000 packets in a median of
        // 0.015 s give 200,000 packets per second.
        figures->set(name + "_packets_per_s", packets / time.median);
        figures->set(name + "_mb_per_s", mb(input.payload_bytes) / time.median);
        figures->set(name + "_ms_median", time.median * 1e3);
        figures->set(name + "_ms_min", time.min * 1e3);
        figures->set(name + "_ms_max", time.max * 1e3);
        figures->set(name + "_wall_ms_median", spread_of(outcome.real_seconds).median * 1e3);
        // The plain copy's tally holds the payload bytes it copied, not a muxer's output, so it
        // gets no output size.
        if (contender != kCopy)
            figures->set(name + "_output_bytes", static_cast<double>(outcome.tally.bytes));
    }
    // When segment bytes reach the host.
    for (Contender c : kSegmenting) {
        const PassOutcome& outcome = comparison.outcome(index, c);
        const Tally& t = outcome.tally;
        // Skipped when no segment was written, as the early share below divides by the segment
        // bytes.
        if (outcome.failed || t.segments == 0) continue;
        const std::string name = figure_name(input, c);
        figures->set(name + "_segments", static_cast<double>(t.segments));
        figures->set(name + "_playlists", static_cast<double>(t.playlists));
        // A fraction from 0 to 1, made a double before the division so it isn't cut to a whole
        // number; the printing multiplies it by 100.
        figures->set(name + "_segment_bytes_early_share",
                     static_cast<double>(t.segment_bytes_early) / t.segment_bytes);
        figures->set(name + "_largest_write_bytes", static_cast<double>(t.largest_write));
    }
}

void print_comparison(const BenchInput& input, size_t index, const TimedComparison& comparison,
                      const Figures& figures) {
    std::printf("\n%-26s %12s %9s %9s %9s %9s   %-30s %s\n", ("input " + input.name).c_str(),
                "packets/s", "MB/s", "ms med", "ms min", "ms max", "lib / this: median [min, max]",
                "set-up + finish ms");
    for (int32_t c = 0; c < kContenderCount; ++c) {
        const auto contender = static_cast<Contender>(c);
        const std::string name = figure_name(input, contender);
        // The failure line replaces the whole row, so none of the missing figures below are
        // formatted.
        if (std::isnan(figures.get(name + "_ms_median"))) {
            std::printf("%-26s failed: %s\n", contender_title(contender),
                        comparison.outcome(index, contender).error.c_str());
            continue;
        }
        // Stays empty on the library's own row, which has nothing to be compared with, while the
        // column keeps its width.
        char ratio_text[64] = "";
        if (contender != kLibrary) {
            const std::string ratio = ratio_name(input, contender);
            std::snprintf(ratio_text, sizeof ratio_text, "%.3f [%.3f, %.3f]", figures.get(ratio),
                          figures.get(ratio + "_min"), figures.get(ratio + "_max"));
        }
        std::printf("%-26s %12.0f %9.1f %9.2f %9.2f %9.2f   %-30s %.3f\n",
                    contender_title(contender), figures.get(name + "_packets_per_s"),
                    figures.get(name + "_mb_per_s"), figures.get(name + "_ms_median"),
                    figures.get(name + "_ms_min"), figures.get(name + "_ms_max"), ratio_text,
                    figures.get(name + "_setup_finish_ms"));
    }
    for (Contender c : kSegmenting) {
        const std::string name = figure_name(input, c);
        // Contenders that record_comparison skipped have no segment count, and so get no line
        // here.
        if (std::isnan(figures.get(name + "_segments"))) continue;
        std::printf(
            "  %-6s %.0f segments, %.0f playlist writings; %.1f %% of segment bytes reach "
            "the host while the segment is still being written; largest single write "
            "%.0f bytes\n",
            contender_name(c), figures.get(name + "_segments"), figures.get(name + "_playlists"),
            figures.get(name + "_segment_bytes_early_share") * 100.0,
            figures.get(name + "_largest_write_bytes"));
    }
}

}  // namespace vxhls_bench
