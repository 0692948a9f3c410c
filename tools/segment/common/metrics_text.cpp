/*
 * Turns one snapshot, together with the process's own CPU and memory figures, into a text of
 * Prometheus metric families. metrics_text() fixes the names and their order; a Families object
 * carries the camera label, made once, and appends each family's lines to one growing string that
 * is returned at the end. Some groups appear only when they mean something: the latest segment's
 * time and age need a closed segment, the upload figures a remote output, and the process figures
 * a successful reading.
 */
#include "segment/common/metrics_text.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "segment/common/process_usage.h"

namespace vxhls_segment {
namespace {

// A label value with its backslashes, quotes and line breaks escaped.
std::string label_value(const std::string& text) {
    std::string escaped;
    // One pass over the input, so a backslash added by an escape is not escaped again: `a"b`
    // becomes `a\"b`.
    for (const char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Collects the families in the order they are added. The overloads take a double or a uint64_t: an
// int argument converts equally well to both and does not compile, so a caller must cast it first.
// Whole counts go through std::to_string and keep their last digits, where a double would round
// above 2^53.
class Families {
public:
    explicit Families(const std::string& camera)
        : labels_("{camera=\"" + label_value(camera) + "\"} ") {}

    void counter(const char* name, const char* help, double value) {
        family(name, "counter", help, number(value));
    }
    void counter(const char* name, const char* help, uint64_t value) {
        family(name, "counter", help, std::to_string(value));
    }
    void gauge(const char* name, const char* help, double value) {
        family(name, "gauge", help, number(value));
    }
    void gauge(const char* name, const char* help, uint64_t value) {
        family(name, "gauge", help, std::to_string(value));
    }
    std::string text() const { return text_; }

private:
    static std::string number(double value) {
        char digits[32];
        // Fixed notation with six decimals, so 2.5 is written `2.500000`. A Unix time of ten
        // digits takes 17 characters of the buffer; snprintf would cut a longer text off at 31.
        std::snprintf(digits, sizeof digits, "%.6f", value);
        return digits;
    }
    void family(const char* name, const char* type, const char* help, const std::string& value) {
        // labels_ ends in a space that parts it from the value, giving a sample such as
        // `vxhls_segments_total{camera="door"} 3`. A name must be added only once per text, as its
        // HELP and TYPE lines may not repeat.
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type +
                 "\n" + name + labels_ + value + "\n";
    }

    std::string labels_;
    std::string text_;
};

}  // namespace

double unix_now_s() {
    timespec now{};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    // Seconds and nanoseconds join into one double: 1700000008 s and 250000000 ns give
    // 1700000008.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string metrics_text(const MetricsSnapshot& snapshot, const std::string& camera,
                         double now_unix_s) {
    Families out(camera);
    out.counter("vxhls_segments_total", "Segments written and closed.", snapshot.segments);
    out.counter("vxhls_segment_bytes_total", "Bytes written in closed segments.",
                snapshot.segment_bytes);
    out.counter("vxhls_media_seconds_total", "Media time in closed segments, in seconds.",
                snapshot.media_seconds);
    out.gauge("vxhls_last_segment_duration_seconds", "Duration of the latest closed segment.",
              snapshot.last_segment_seconds);
    out.gauge("vxhls_longest_segment_duration_seconds",
              "Duration of the longest segment closed in this run.",
              snapshot.longest_segment_seconds);
    // Zero stands for no segment closed yet. Left in, it would show an age of more than fifty
    // years, so both families stay out until there is a real time.
    if (snapshot.last_segment_unix_s > 0) {
        out.gauge("vxhls_last_segment_timestamp_seconds",
                  "Unix time at which the latest segment was closed.",
                  snapshot.last_segment_unix_s);
        // The wall clock can be set back between the two readings, which would make the age
        // negative; it is then shown as 0. With 1700000010.5 now and 1700000008 at the close, the
        // age is 2.5.
        const double age = now_unix_s - snapshot.last_segment_unix_s;
        out.gauge("vxhls_last_segment_age_seconds",
                  "Seconds since the latest segment was closed, as of this exposition.",
                  age > 0 ? age : 0.0);
    }
    out.counter("vxhls_reconnects_total", "Times the source was opened again after a loss.",
                snapshot.reconnects);
    out.counter("vxhls_source_away_seconds_total",
                "Wall time the source was lost, from its last packet to its next.",
                snapshot.away_seconds);
    out.counter("vxhls_video_parts_joined_total",
                "Video packets that were parts of a frame, joined to it.",
                snapshot.joined_video_parts);
    out.counter("vxhls_silent_audio_frames_total",
                "AAC frames of silence written where the source had no audio.",
                snapshot.silent_audio_frames);
    out.counter("vxhls_silent_audio_seconds_total",
                "Seconds of silence written where the source had no audio.",
                snapshot.silent_audio_seconds);
    const UploadCounts& uploads = snapshot.uploads;
    if (uploads.remote) {
        out.counter("vxhls_uploads_total", "Objects the origin stored (segments and playlists).",
                    uploads.stored);
        out.counter("vxhls_upload_deletes_total", "Segments the origin removed.", uploads.deleted);
        out.counter("vxhls_upload_retries_total",
                    "Requests sent again after no answer, a timeout, 5xx, 408 or 429.",
                    uploads.retried);
        out.counter("vxhls_upload_refusals_total", "Requests the origin refused with another 4xx.",
                    uploads.refused);
        out.counter("vxhls_segments_given_up_total",
                    "Segments never stored: no room to keep them, or refused.", uploads.given_up);
        out.gauge("vxhls_upload_queue_requests",
                  "Requests waiting for the origin, the spool's included.", uploads.queued);
        out.gauge("vxhls_upload_spool_segments", "Segments waiting in the spool folder.",
                  uploads.spooled);
        out.gauge("vxhls_upload_median_duration_seconds",
                  "Median time of the latest segment uploads (at most 1024).",
                  uploads.median_seconds);
        out.gauge("vxhls_upload_longest_duration_seconds", "Longest segment upload of this run.",
                  uploads.worst_seconds);
    }
    ProcessUsage usage;
    // A failed reading drops the process families and leaves the rest of the text whole.
    if (read_process_usage(&usage)) {
        out.counter("process_cpu_seconds_total", "User and system CPU time of the tool.",
                    usage.cpu_seconds);
        out.gauge("process_resident_memory_bytes", "Resident memory of the tool.",
                  usage.resident_bytes);
        out.gauge("vxhls_peak_resident_memory_bytes", "Largest resident memory of the tool.",
                  usage.peak_resident_bytes);
        out.gauge("process_start_time_seconds", "Unix time at which the tool started.",
                  usage.start_unix_s);
    }
    return out.text();
}

}  // namespace vxhls_segment
