/*
 * Takes this program's own flags out of the command line and leaves the others, closed up at the
 * front of argv, for Google Benchmark. Inputs are gathered as given and then put in the order of
 * kInputNames, which the final check relies on to find A at the front. A false result means a
 * usage error and may leave the options partly filled.
 */
#include "options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vxhls_bench {

const char kBenchUsage[] =
    "usage: vxhls_bench [--input-a FILE] [--input-b FILE] [--input-c FILE] [--input-d FILE]\n"
    "                   [--repetitions N] [--json FILE]\n"
    "                   [--threads N] [--scaling-trials N] [--no-extras] [benchmark flags]\n"
    "  input A is needed unless --no-extras is given\n";

namespace {

// The inputs' flags, in the order their passes run within a round.
constexpr const char* kInputNames[] = {"A", "B", "C", "D"};

// Only the lower-case form matches: "A" gives "--input-a", while "--input-A" is left for Google
// Benchmark. The name is set only on a match.
bool input_flag(const std::string& arg, std::string* name) {
    for (const char* input : kInputNames) {
        std::string flag = std::string("--input-") + input;
        for (char& ch : flag) ch = static_cast<char>(std::tolower(ch));
        if (arg == flag) {
            *name = input;
            return true;
        }
    }
    return false;
}

}  // namespace

bool parse_options(int* argc, char** argv, BenchOptions* options) {
    int kept = 1;
    std::vector<NamedInput> given;
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            // Taking a value moves i past it, so the loop does not read it as a flag; a flag at
            // the very end has none and fails.
            if (i + 1 >= *argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string text;
        NamedInput input;
        if (input_flag(arg, &input.name)) {
            if (!value(&input.path)) return false;
            given.push_back(input);
        } else if (arg == "--json") {
            if (!value(&options->json)) return false;
        } else if (arg == "--repetitions") {
            if (!value(&text)) return false;
            // atoi gives 0 for text that is no number, which the last check refuses.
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
            // Both numbers are needed: "3,5" sets 3 library passes and 5 mpegts passes, "3" alone
            // fails.
            if (std::sscanf(text.c_str(), "%d,%d", &options->child_library_passes,
                            &options->child_mpegts_passes) != 2)
                return false;
        } else {
            // kept is never ahead of i, so this overwrites only slots already read.
            argv[kept++] = argv[i];  // left for Google Benchmark
        }
    }
    *argc = kept;
    // Given as C then A, the inputs come out as A, C. A flag given twice keeps both files, in the
    // order given.
    for (const char* name : kInputNames) {
        for (const NamedInput& input : given) {
            if (input.name == name) options->inputs.push_back(input);
        }
    }
    // The measures beside the timed comparison are made on input A.
    const bool has_a = !options->inputs.empty() && options->inputs.front().name == "A";
    return !options->inputs.empty() && (has_a || !options->extras) && options->repetitions > 0;
}

}  // namespace vxhls_bench
