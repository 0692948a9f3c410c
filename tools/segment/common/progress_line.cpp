/*
 * Composes the status text in a fixed buffer and hands it to the console, doing nothing when that
 * is no terminal. The regular line limits its own rate through next_us_; the reconnect line
 * neither checks nor moves that time, so its caller sets the pace.
 */
#include "segment/common/progress_line.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/time.h>
}

namespace vxhls_segment {
namespace {

std::string clock_text(double seconds) {
    if (seconds < 0) seconds = 0;
    // Rounding to whole hundredths before the split lets the carry reach the minutes: 59.996 s
    // becomes 6000 and prints 00:01:00.00, not 60 seconds.
    const int64_t centis = static_cast<int64_t>(seconds * 100 + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%02" PRId64,
                  centis / 360000, centis / 6000 % 60, centis / 100 % 60, centis % 100);
    return text;
}

}  // namespace

ProgressLine::ProgressLine(Console& console)
    : console_(console), run_start_us_(av_gettime_relative()) {}

void ProgressLine::update(const WrittenCounts& written, const FeedCounts& fed,
                          const UploadCounts& uploads) {
    if (!console_.is_terminal() || av_gettime_relative() < next_us_) return;
    next_us_ = av_gettime_relative() + 250000;
    // Without a video timestamp yet the media time is 0, as AV_NOPTS_VALUE must not enter the
    // subtraction.
    const double media = fed.latest_video_us == AV_NOPTS_VALUE
                             ? 0
                             : (fed.latest_video_us - fed.first_video_us) / 1e6;
    // Wall time counts from construction, so the speed is the run's average: 12 s of media after
    // 10 s shows 1.20x.
    const double wall = (av_gettime_relative() - run_start_us_) / 1e6;
    char line[320];
    int length = std::snprintf(line, sizeof line, "segments %d  media %s  speed %.2fx",
                               written.segments_closed, clock_text(media).c_str(),
                               wall > 0 ? media / wall : 0.0);
    // snprintf returns the length the full text would need, which may exceed the buffer; the check
    // keeps the remaining size from wrapping around.
    if (fed.reconnects > 0 && length > 0 && static_cast<size_t>(length) < sizeof line) {
        std::snprintf(line + length, sizeof line - static_cast<size_t>(length),
                      "  reconnects %" PRIu64 " (away %.1f s)", fed.reconnects, fed.away_us / 1e6);
        // Measured anew because a truncated append stores less than snprintf reports; the uploads
        // part then starts at the real end.
        length = static_cast<int>(std::strlen(line));
    }
    if (uploads.remote && length > 0 && static_cast<size_t>(length) < sizeof line) {
        std::snprintf(line + length, sizeof line - static_cast<size_t>(length),
                      "  uploads %" PRIu64 " (retried %" PRIu64 ", queued %" PRIu64
                      ", spooled %" PRIu64 ", given up %" PRIu64 ", median %.2f s, worst %.2f s)",
                      uploads.stored, uploads.retried, uploads.queued, uploads.spooled,
                      uploads.given_up, uploads.median_seconds, uploads.worst_seconds);
    }
    console_.progress(line);
}

void ProgressLine::reconnecting(const FeedCounts& fed, int attempt, double next_in_s) {
    if (!console_.is_terminal()) return;
    char line[200];
    std::snprintf(line, sizeof line,
                  "source away: reconnect attempt %d in %.1f s  reconnects %" PRIu64, attempt,
                  next_in_s, fed.reconnects);
    console_.progress(line);
}

}  // namespace vxhls_segment
