/*
 * Times every contender on every input, round by round, through Google Benchmark. The constructor
 * registers one single-iteration benchmark per round, input and contender; run() then executes
 * them. Each pass stores its tally and untimed CPU itself, while the reporter finds the pass by
 * name and appends its times to the same outcome. The registered benchmarks hold pointers into
 * this object and the inputs, so both must stay in place until run() returns.
 */
#include "timed_comparison.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace vxhls_bench {
namespace {

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

// Writing the whole buffer displaces what the previous pass left in the CPU caches, as far as its
// size reaches; the empty asm keeps the compiler from dropping the stores.
void CacheEvictor::evict() {
    ++value_;
    std::memset(buffer_.data(), value_, buffer_.size());
    asm volatile("" : : "r"(buffer_.data()) : "memory");
}

// Collects the passes' times instead of printing each; prints one line per round.
class TimedComparison::Reporter : public benchmark::BenchmarkReporter {
public:
    explicit Reporter(TimedComparison* comparison) : comparison_(comparison) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) record(run);
        }
    }

private:
    void record(const Run& run) {
        const auto found = comparison_->slots_.find(run.run_name.function_name);
        if (found == comparison_->slots_.end()) return;
        const Slot& slot = found->second;
        PassOutcome& outcome = comparison_->outcomes_[{slot.input, slot.contender}];
        // A failed pass adds no times, so a pair's samples can be fewer than the rounds.
        if (run.error_occurred) {
            outcome.failed = true;
            outcome.error = run.error_message;
            return;
        }
        const double iterations = static_cast<double>(run.iterations);
        outcome.cpu_seconds.push_back(run.cpu_accumulated_time / iterations);
        outcome.real_seconds.push_back(run.real_accumulated_time / iterations);
        // The round's last pass: the last input with the contender that came last in the turn.
        const bool last_input = slot.input + 1 == comparison_->inputs_->size();
        if (last_input && slot.contender == (slot.round + kContenderCount - 1) % kContenderCount) {
            std::fprintf(stderr, "round %d done\n", slot.round + 1);
        }
    }

    TimedComparison* comparison_;
};

TimedComparison::TimedComparison(std::vector<PreparedInput>* inputs, int32_t rounds)
    : inputs_(inputs) {
    for (int32_t round = 0; round < rounds; ++round) {
        for (size_t input = 0; input < inputs->size(); ++input) {
            for (int32_t k = 0; k < kContenderCount; ++k) {
                // The starting contender moves on by one each round: with three, round 0 runs 0,
                // 1, 2 and round 1 runs 1, 2, 0.
                register_pass(input, static_cast<Contender>((k + round) % kContenderCount), round);
            }
        }
    }
}

void TimedComparison::register_pass(size_t input, Contender contender, int32_t round) {
    PreparedInput* prepared = &(*inputs_)[input];
    const std::string name = prepared->input->name + "/" + contender_name(contender) +
                             "/round:" + std::to_string(round + 1);
    slots_[name] = Slot{input, contender, round};
    // Every round of a pair gets this same outcome and the benchmark keeps the pointer, so entries
    // must not move as others are added.
    PassOutcome* outcome = &outcomes_[{input, contender}];
    CacheEvictor* evictor = &evictor_;
    benchmark::RegisterBenchmark(name.c_str(), run_pass, prepared, contender, outcome, evictor)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

// Only the packet writes are timed; creation and header, trailer and release are measured apart.
void TimedComparison::run_pass(benchmark::State& state, PreparedInput* input, Contender contender,
                               PassOutcome* outcome, CacheEvictor* evictor) {
    Tally tally;
    bool ok = true;
    double outside = 0.0;
    evictor->evict();
    for (auto _ : state) {
        // The loop enters with the timer running; it stays paused until the contender calls the
        // first phase callback.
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
        ok = run_contender(contender, *input, &tally, &phases) && ok;
        // With start 1.0, begin 1.2, end 3.0 and now 3.1, 0.3 s is outside; if neither callback
        // ran, begin and end still equal start and the whole span counts.
        outside += (begin - start) + (thread_cpu_seconds() - end);
        // The library stops the timer itself when the loop ends, so it must be running again here.
        state.ResumeTiming();
    }
    if (!ok) state.SkipWithError("the contender could not be set up");
    // The tally is replaced, so the latest round's stays, while the outside times gather one per
    // pass.
    outcome->tally = tally;
    outcome->outside_seconds.push_back(outside);
}

void TimedComparison::run() {
    Reporter reporter(this);
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

const PassOutcome& TimedComparison::outcome(size_t input, Contender contender) const {
    return outcomes_.at({input, contender});  // every pass's outcome is made at its registration
}

}  // namespace vxhls_bench
