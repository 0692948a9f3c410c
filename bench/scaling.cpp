#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "measures.h"

namespace vxhls_bench {
namespace {

// Runs `work(thread)` on `threads` threads started together; gives the wall time from the start
// until the last one finishes.
template <typename Work>
double run_together(int32_t threads, const Work& work) {
    std::atomic<int32_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(threads));
    for (int32_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t]() {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            work(t);
        });
    }
    while (ready.load() != threads) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& worker : workers) worker.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Independent library muxers, each over `passes` passes of the feed.
double run_muxers(const PreparedInput& in, int32_t threads, int32_t passes) {
    return run_together(threads, [&](int32_t) {
        Tally tally;
        for (int32_t p = 0; p < passes; ++p) {
            tally.reset();
            run_library(in, &tally);
        }
    });
}

// FFmpeg's "mpegts" muxer alone, each thread its own, over the same packets.
double run_mpegts_muxers(const PreparedInput& in, int32_t threads, int32_t passes) {
    return run_together(threads, [&](int32_t) {
        Tally tally;
        for (int32_t p = 0; p < passes; ++p) {
            tally.reset();
            run_mpegts(in, &tally);
        }
    });
}

// Plain copies of every payload byte of the feed, each thread into its own buffer, made before
// the start so that the timed part is the copying alone.
double run_copies(const PreparedInput& in, int32_t threads, int32_t passes) {
    std::vector<std::vector<uint8_t>> targets(static_cast<size_t>(threads), in.copy_target);
    return run_together(threads, [&](int32_t t) {
        uint8_t* target = targets[static_cast<size_t>(t)].data();
        for (int32_t p = 0; p < passes; ++p) {
            for (const DataPacket& packet : in.data_packets) {
                std::memcpy(target, packet.data, static_cast<size_t>(packet.size));
                // Keeps the copy: the compiler may not drop stores it cannot see read.
                asm volatile("" : : "r"(target) : "memory");
            }
        }
    });
}

// A register-only loop of `rounds` steps on every thread.
double run_control(int32_t threads, uint64_t rounds) {
    return run_together(threads, [rounds](int32_t) {
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (uint64_t i = 0; i < rounds; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        asm volatile("" : : "r"(x));
    });
}

// The best of the trials: on a shared machine the others' load only ever adds time.
double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// Passes of `one_pass` (seconds, on one thread) that last about `seconds`.
int32_t passes_for(double seconds, double one_pass) {
    if (!(one_pass > 0.0)) return 1;
    return std::max<int32_t>(1, static_cast<int32_t>(std::ceil(seconds / one_pass)));
}

}  // namespace

PreparedInput looped_feed(const PreparedInput& in, double window_seconds, int32_t repeats) {
    PreparedInput feed;
    feed.input = in.input;
    feed.copy_target = in.copy_target;
    const std::vector<DataPacket>& packets = in.data_packets;
    if (packets.empty() || in.av_packets.size() != packets.size()) return in;
    // The window runs from the first packet to the first video key frame after window_seconds,
    // so that every repeat starts on a key frame.
    const int64_t start =
        packets.front().dts != INT64_MIN ? packets.front().dts : packets.front().pts;
    const auto limit = static_cast<int64_t>(window_seconds / av_q2d(in.input->time_base));
    size_t end = packets.size();
    int64_t span = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        const DataPacket& p = packets[i];
        if (p.stream_type == VXHLS_STREAM_VIDEO && (p.flags & VXHLS_PACKET_FLAG_KEY) != 0 &&
            p.dts != INT64_MIN && p.dts - start >= limit) {
            end = i;
            span = p.dts - start;
            break;
        }
    }
    if (span == 0) return in;  // the input is shorter than the window: loop nothing
    // Both lists, so that the library and FFmpeg's muxers get the same long stream.
    for (int32_t r = 0; r < repeats; ++r) {
        for (size_t i = 0; i < end; ++i) {
            DataPacket p = packets[i];
            if (p.pts != INT64_MIN) p.pts += span * r;
            if (p.dts != INT64_MIN) p.dts += span * r;
            feed.data_packets.push_back(p);
            AVPacket a = in.av_packets[i];
            if (a.pts != AV_NOPTS_VALUE) a.pts += span * r;
            if (a.dts != AV_NOPTS_VALUE) a.dts += span * r;
            feed.av_packets.push_back(a);
            feed.payload_bytes += p.size;
        }
    }
    return feed;
}

ScalingPasses calibrate_scaling(const PreparedInput& in, double seconds) {
    // One pass each to warm up, then one timed; every contender then runs about `seconds`.
    ScalingPasses passes;
    run_muxers(in, 1, 1);
    passes.library = passes_for(seconds, run_muxers(in, 1, 1));
    run_mpegts_muxers(in, 1, 1);
    passes.mpegts = passes_for(seconds, run_mpegts_muxers(in, 1, 1));
    run_copies(in, 1, 1);
    passes.copy = passes_for(seconds, run_copies(in, 1, 1));
    passes.cpu_rounds = 1u << 20;
    while (run_control(1, passes.cpu_rounds) < seconds / 2 && passes.cpu_rounds < (1ull << 40))
        passes.cpu_rounds *= 2;
    return passes;
}

std::vector<ScalingPoint> measure_scaling(const PreparedInput& in, int32_t max_threads,
                                          const ScalingPasses& passes, int32_t trials,
                                          bool controls) {
    std::vector<int32_t> counts;
    for (int32_t n = 1; n < max_threads; n *= 2) counts.push_back(n);
    counts.push_back(max_threads);

    // Trials go round the thread counts, so that a slow spell of the machine falls on all of them
    // alike rather than on one.
    const size_t n = counts.size();
    std::vector<std::vector<double>> seconds(n), control(n), copies(n), mpegts(n);
    for (int32_t trial = 0; trial < trials; ++trial) {
        for (size_t i = 0; i < n; ++i) {
            seconds[i].push_back(run_muxers(in, counts[i], passes.library));
            mpegts[i].push_back(run_mpegts_muxers(in, counts[i], passes.mpegts));
            if (!controls) continue;
            control[i].push_back(run_control(counts[i], passes.cpu_rounds));
            copies[i].push_back(run_copies(in, counts[i], passes.copy));
        }
    }
    std::vector<ScalingPoint> points;
    const double bytes = static_cast<double>(in.payload_bytes) * passes.library;
    for (size_t i = 0; i < n; ++i) {
        ScalingPoint point;
        point.threads = counts[i];
        point.seconds = best(seconds[i]);
        point.mpegts_seconds = best(mpegts[i]);
        point.bytes_per_s = bytes * point.threads / point.seconds;
        // Equal work per thread: linear scaling keeps the wall time.
        point.efficiency = best(seconds[0]) / point.seconds;
        point.mpegts_efficiency = best(mpegts[0]) / point.mpegts_seconds;
        if (controls) {
            point.control_efficiency = best(control[0]) / best(control[i]);
            point.copy_efficiency = best(copies[0]) / best(copies[i]);
        }
        points.push_back(point);
    }
    return points;
}

}  // namespace vxhls_bench
