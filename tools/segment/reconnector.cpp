/*
 * Opens the input and, when allowed, keeps trying with growing pauses. Both open and reopen end up
 * in keep_trying, which makes each attempt through try_open; open makes one immediate attempt
 * first, while reopen starts with a wait. A null reader after waiting means either a stop signal
 * or an expired limit, and only the latter sets gave_up_. The error and failure kind handed back
 * are those of the latest attempt.
 */
#include "segment/reconnector.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/time.h>
}

#include "segment/input_source.h"
#include "segment/stop_signal.h"

namespace vxhls_segment {
namespace {

constexpr int64_t kFirstWaitUs = 1000000;
constexpr int64_t kLongestWaitUs = 30000000;

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

Reconnector::Reconnector(const ReconnectOptions& options, Console& console, ProgressLine& progress)
    : options_(options), console_(console), progress_(progress) {}

std::unique_ptr<InputReader> Reconnector::try_open(const InputOptions& input,
                                                   std::optional<InputDescription>* description,
                                                   std::string* error, OpenFailure* failure) {
    auto reader = std::make_unique<InputReader>();
    // FFmpeg's messages while it probes the input are noise to a user (only -v shows them): the
    // level the run has set is put back after the opening.
    const int run_level = av_log_get_level();
    // FFmpeg's levels rise with verbosity: a run at AV_LOG_ERROR is silenced here, one at
    // AV_LOG_WARNING or above keeps its messages.
    if (run_level < AV_LOG_WARNING) av_log_set_level(AV_LOG_QUIET);
    *description = reader->open(input, error);
    av_log_set_level(run_level);
    *failure = reader->failure();
    // Dropped only after its failure kind has been read; from here on a non-null reader implies a
    // description.
    if (!*description) reader.reset();
    return reader;
}

std::unique_ptr<InputReader> Reconnector::open(const InputOptions& input,
                                               std::optional<InputDescription>* description,
                                               std::string* error, OpenFailure* failure) {
    std::unique_ptr<InputReader> reader = try_open(input, description, error, failure);
    // Other failure kinds are final: waiting is only worthwhile when the source could not be
    // reached or went silent.
    const bool unreachable = *failure == OpenFailure::kError || *failure == OpenFailure::kStalled;
    if (reader != nullptr || !options_.enabled || !unreachable || stop_requested() ||
        !InputSource::is_live(input.url)) {
        return reader;
    }
    console_.warning(*error + "; trying again (--reconnect)");
    const FeedCounts none;
    return keep_trying(input, description, none, error, failure);
}

std::unique_ptr<InputReader> Reconnector::reopen(const InputOptions& input, const std::string& why,
                                                 std::optional<InputDescription>* description,
                                                 FeedCounts* counts) {
    console_.warning(why + "; reconnecting");
    // A start of absence that is already set is kept. Otherwise it is the last packet's arrival,
    // so the silence before the loss was noticed counts as time away too.
    if (counts->away_since_us == 0) {
        counts->away_since_us =
            counts->last_packet_wall_us != 0 ? counts->last_packet_wall_us : av_gettime_relative();
    }
    std::string error;
    OpenFailure failure = OpenFailure::kNone;
    std::unique_ptr<InputReader> reader =
        keep_trying(input, description, *counts, &error, &failure);
    if (reader != nullptr) ++counts->reconnects;
    return reader;
}

// Waits, tries, and waits twice as long after each failure, within --reconnect-for.
std::unique_ptr<InputReader> Reconnector::keep_trying(const InputOptions& input,
                                                      std::optional<InputDescription>* description,
                                                      const FeedCounts& counts, std::string* error,
                                                      OpenFailure* failure) {
    const int64_t started = av_gettime_relative();
    // INT64_MAX stands for no limit and lets the std::min calls below work unchanged.
    const int64_t deadline = options_.give_up_after > 0
                                 ? started + static_cast<int64_t>(options_.give_up_after * 1e6)
                                 : INT64_MAX;
    int64_t wait = kFirstWaitUs;
    for (int attempt = 1;; ++attempt) {
        const int64_t now = av_gettime_relative();
        // The last wait is cut short so that one final attempt falls on the deadline. With a limit
        // of 10 s and attempts that fail at once, they come at about 1, 3, 7 and 10 s.
        const int64_t until = std::min(deadline, now + wait);
        progress_.reconnecting(counts, attempt, (until - now) / 1e6);
        sleep_until_stopped(until);
        // The sleep also ends early on a stop signal, which must not lead to another attempt.
        if (stop_requested()) return nullptr;
        std::unique_ptr<InputReader> reader = try_open(input, description, error, failure);
        const double tried = (av_gettime_relative() - started) / 1e6;
        if (reader != nullptr) {
            console_.warning("reconnected to " + input.url + " after " + seconds_text(tried) +
                             " (attempt " + std::to_string(attempt) + ")");
            return reader;
        }
        if (stop_requested()) return nullptr;
        // Checked only after an attempt, which the deadline does not interrupt, so the time tried
        // can exceed the limit.
        if (av_gettime_relative() >= deadline) {
            gave_up_ = true;
            tried_s_ = tried;
            console_.warning("reconnect attempt " + std::to_string(attempt) + " failed: " + *error);
            return nullptr;
        }
        // Waits run 1, 2, 4, 8, 16 and then 30 s, each counted from the end of the failed attempt.
        wait = std::min(kLongestWaitUs, wait * 2);
        // The clock may pass the deadline after the check above, making this negative; the message
        // then shows 0.0 s.
        const double next = std::min(wait, deadline - av_gettime_relative()) / 1e6;
        console_.warning("reconnect attempt " + std::to_string(attempt) + " failed: " + *error +
                         "; next in " + seconds_text(std::max(0.0, next)));
    }
}

}  // namespace vxhls_segment
