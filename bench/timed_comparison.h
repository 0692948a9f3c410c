// The timed comparison: every contender over every input, one pass per round, the rounds
// interleaved in one process through Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "contenders.h"

namespace vxhls_bench {

// What the passes of one contender over one input gave.
struct PassOutcome {
    std::vector<double> cpu_seconds;      // per round: the packet writes
    std::vector<double> outside_seconds;  // per round: creation and header, trailer and release
    std::vector<double> real_seconds;
    Tally tally;  // of the latest pass
    bool failed = false;
    std::string error;
};

// Written before every pass, larger than any last-level cache, so that each contender starts
// with none of the input (nor of the previous contender's state) in cache.
class CacheEvictor {
public:
    CacheEvictor() : buffer_(64u << 20) {}
    void evict();

private:
    std::vector<uint8_t> buffer_;
    uint8_t value_ = 0;
};

class TimedComparison {
public:
    // Registers `rounds` rounds over `inputs`: each round every input in turn, each with every
    // contender, the contenders' order turning by one each round so that none always runs first
    // or right after another.
    TimedComparison(std::vector<PreparedInput>* inputs, int32_t rounds);
    TimedComparison(const TimedComparison&) = delete;
    TimedComparison& operator=(const TimedComparison&) = delete;

    // Runs every pass; Google Benchmark must have been initialised.
    void run();

    const PassOutcome& outcome(size_t input, Contender contender) const;

private:
    // One timed pass: which input, which contender, which round.
    struct Slot {
        size_t input;
        Contender contender;
        int32_t round;
    };
    class Reporter;

    void register_pass(size_t input, Contender contender, int32_t round);
    static void run_pass(benchmark::State& state, PreparedInput* input, Contender contender,
                         PassOutcome* outcome, CacheEvictor* evictor);

    std::vector<PreparedInput>* inputs_;
    std::map<std::string, Slot> slots_;  // by benchmark name
    std::map<std::pair<size_t, Contender>, PassOutcome> outcomes_;
    CacheEvictor evictor_;
};

}  // namespace vxhls_bench
