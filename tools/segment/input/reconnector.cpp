/*
 * Opens an input and, when a live one fails or is lost, blocks the caller in a retry loop until
 * there is a reader, a stop or a deadline. Both public entries end in one loop, which differs only
 * in whether an attempt has already been made, and each attempt goes through one function that
 * opens a fresh reader. A null reader after a loss has two meanings, told apart by the give-up
 * flag, which is set only at the deadline.
 */
#include "segment/input/reconnector.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/time.h>
}

#include "segment/common/stop_signal.h"
#include "segment/input/input_source.h"
#include "segment/input/reconnect_schedule.h"

namespace vxhls_segment {
namespace {

// Failures for the reason told last are told again once this long after it.
constexpr int64_t kRetellAfterUs = 60000000;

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
    // The level belongs to the whole process, so it is lowered only for the opening and put back
    // on success and failure alike. A run at warning level or more verbose keeps its messages.
    if (run_level < AV_LOG_WARNING) av_log_set_level(AV_LOG_QUIET);
    *description = reader->open(input, error);
    av_log_set_level(run_level);
    *failure = reader->failure();
    // An empty description is what marks a failed opening; the failure's kind is read first, while
    // the reader still exists.
    if (!*description) reader.reset();
    return reader;
}

std::unique_ptr<InputReader> Reconnector::open(const InputOptions& input,
                                               std::optional<InputDescription>* description,
                                               std::string* error, OpenFailure* failure) {
    const int64_t tried_at = av_gettime_relative();
    std::unique_ptr<InputReader> reader = try_open(input, description, error, failure);
    const bool unreachable = *failure == OpenFailure::kError || *failure == OpenFailure::kStalled;
    // A stop during the opening also ends here, with the error of that one attempt left for the
    // caller.
    if (reader != nullptr || !options_.enabled || !unreachable || stop_requested() ||
        !InputSource::is_live(input.url)) {
        return reader;
    }
    console_.warning(*error + "; trying again (--reconnect)");
    const FeedCounts none;
    return keep_trying(input, description, none, tried_at, error, failure);
}

std::unique_ptr<InputReader> Reconnector::reopen(const InputOptions& input, const std::string& why,
                                                 std::optional<InputDescription>* description,
                                                 FeedCounts* counts) {
    console_.warning(why + "; reconnecting");
    // A time already set is kept. It does not drive the retries: keep_trying counts its schedule
    // and deadline from its own start.
    if (counts->away_since_us == 0) {
        counts->away_since_us =
            counts->last_packet_wall_us != 0 ? counts->last_packet_wall_us : av_gettime_relative();
    }
    std::string error;
    OpenFailure failure = OpenFailure::kNone;
    std::unique_ptr<InputReader> reader =
        keep_trying(input, description, *counts, 0, &error, &failure);
    if (reader != nullptr) ++counts->reconnects;
    return reader;
}

// Tries at once (or a second after the failed opening at the start), then on the schedule,
// within --reconnect-for.
std::unique_ptr<InputReader> Reconnector::keep_trying(const InputOptions& input,
                                                      std::optional<InputDescription>* description,
                                                      const FeedCounts& counts, int64_t tried_at_us,
                                                      std::string* error, OpenFailure* failure) {
    const int64_t started = tried_at_us != 0 ? tried_at_us : av_gettime_relative();
    const int64_t deadline = options_.give_up_after > 0
                                 ? started + static_cast<int64_t>(options_.give_up_after * 1e6)
                                 : INT64_MAX;
    // Zero means no attempt yet, so the first is due now. After a failed opening that started at 0
    // s, the next is due at 1 s, or at once if the opening took longer.
    int64_t last_start = tried_at_us;
    std::string told_error;  // the reason of the last failure told
    int64_t told_at = 0;
    int untold = 0;  // failures since the last one told
    for (int attempt = 1;; ++attempt) {
        const int64_t now = av_gettime_relative();
        // Capping at the deadline gives one last attempt there: with a limit of 2.5 s and quick
        // failures after a loss, attempts start at 0, 1, 2 and 2.5 s.
        const int64_t due =
            last_start == 0 ? now : std::min(deadline, next_attempt_us(started, last_start, now));
        if (due > now) {
            progress_.reconnecting(counts, attempt, (due - now) / 1e6);
            sleep_until_stopped(due);
        }
        // The sleep may have been cut short by a stop, so this comes before another opening is
        // begun.
        if (stop_requested()) return nullptr;
        last_start = av_gettime_relative();
        std::unique_ptr<InputReader> reader = try_open(input, description, error, failure);
        const int64_t ended = av_gettime_relative();
        const double tried = (ended - started) / 1e6;
        if (reader != nullptr) {
            console_.warning("reconnected to " + input.url + " after " + seconds_text(tried) +
                             " (attempt " + std::to_string(attempt) + ")");
            return reader;
        }
        // A failure during a stop is not told, and gave_up_ stays false.
        if (stop_requested()) return nullptr;
        std::string line = "reconnect attempt " + std::to_string(attempt) + " failed: " + *error;
        if (untold > 0) {
            line += " (and the " + std::to_string(untold) + " attempt" + (untold > 1 ? "s" : "") +
                    " since the last one told)";
        }
        // The deadline is tested only after an attempt, so a long opening can run past it. This
        // last failure is told even if it repeats the one before.
        if (ended >= deadline) {
            gave_up_ = true;
            tried_s_ = tried;
            console_.warning(line);
            return nullptr;
        }
        // told_at stays as it was here, so the minute runs from the last line told, not from the
        // last failure.
        if (told_at != 0 && *error == told_error && ended - told_at < kRetellAfterUs) {
            ++untold;
            continue;
        }
        // The same sum as at the top of the loop, so the wait told is the wait made; it is 0.0 s
        // when the attempt outlasted its interval.
        const int64_t next = std::min(deadline, next_attempt_us(started, last_start, ended));
        line += "; next in " + seconds_text((next - ended) / 1e6);
        if (told_at == 0) {
            line += " (trying every " + seconds_text(reconnect_interval_us(ended - started) / 1e6) +
                    " for now; the same failure is told again after a minute)";
        }
        console_.warning(line);
        told_error = *error;
        told_at = ended;
        untold = 0;
    }
}

}  // namespace vxhls_segment
