/*
 * Turns the run's running counts into snapshots for an HTTP endpoint and a text file.
 * packet_written is called for every packet and lets through only those at a segment's close or a
 * due tick; run_ended skips that test. Both end in publish, which alone advances segments_seen_,
 * the count that packet_written compares against. The options and the earlier sessions' totals are
 * held by reference, so they must outlive the publisher.
 */
#include "segment/run/metrics_publisher.h"

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/time.h>
}

#include "segment/common/metrics_text.h"
#include "segment/store/base_name.h"
#include "segment/store/replacing_file.h"

namespace vxhls_segment {
namespace {

constexpr int64_t kTickUs = 1000000;

std::string stem_of(const std::string& path) {
    std::string name = base_name(path);
    // Only the last extension goes, and a leading dot is no extension: "cam.front.yaml" gives
    // "cam.front", ".yaml" stays whole.
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// "m.prom" gives ".", "/m.prom" gives "/", and "/var/m.prom" gives "/var".
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string camera_label(const MetricsOptions& options, const std::string& config_path,
                         const std::string& playlist_path) {
    if (!options.camera.empty()) return options.camera;
    return stem_of(config_path.empty() ? playlist_path : config_path);
}

MetricsPublisher::MetricsPublisher(const MetricsOptions& options,
                                   const ReadTotals& earlier_sessions, Console& console)
    : options_(options), earlier_sessions_(earlier_sessions), console_(console) {}

bool MetricsPublisher::start(std::string* error) {
    if (options_.listen.empty()) return true;
    endpoint_ = std::make_unique<MetricsEndpoint>(options_.camera);
    if (!endpoint_->listen(options_.listen, error)) {
        // A null endpoint_ is what the other methods take for "no endpoint", so one that cannot
        // listen must not stay.
        endpoint_.reset();
        return false;
    }
    return true;
}

void MetricsPublisher::packet_written(const WrittenCounts& written, const FeedCounts& fed,
                                      const UploadCounts& uploads, const InputReader& reader,
                                      const InputDescription& input) {
    if (options_.file.empty() && endpoint_ == nullptr) return;
    const int64_t now_us = av_gettime_relative();
    // next_tick_us_ starts at 0, so the first packet publishes at once. The tick counts from the
    // last publication: a segment closed at 10.4 s puts the next one at 11.4 s.
    if (written.segments_closed == segments_seen_ && now_us < next_tick_us_) return;
    next_tick_us_ = now_us + kTickUs;
    // A copy, because the reader's counts run on through its session: added to earlier_sessions_
    // itself, they would be counted again at every tick.
    ReadTotals totals = earlier_sessions_;
    totals.add(reader, input);
    publish(written, fed, uploads, totals);
}

void MetricsPublisher::run_ended(const WrittenCounts& written, const FeedCounts& fed,
                                 const UploadCounts& uploads) {
    if (options_.file.empty() && endpoint_ == nullptr) return;
    publish(written, fed, uploads, earlier_sessions_);
}

void MetricsPublisher::publish(const WrittenCounts& written, const FeedCounts& fed,
                               const UploadCounts& uploads, const ReadTotals& totals) {
    // Kept before segments_seen_ moves, as the choice to write the file below still needs it.
    const bool segment_closed = written.segments_closed != segments_seen_;
    if (segment_closed) {
        segments_seen_ = written.segments_closed;
        last_segment_unix_s_ = unix_now_s();
    }
    MetricsSnapshot snapshot;
    snapshot.segments = static_cast<uint64_t>(written.segments_closed);
    snapshot.segment_bytes = written.segment_bytes;
    snapshot.media_seconds = written.media_seconds;
    snapshot.last_segment_seconds = written.last_segment_seconds;
    snapshot.longest_segment_seconds = written.longest_segment_seconds;
    snapshot.last_segment_unix_s = last_segment_unix_s_;
    snapshot.reconnects = fed.reconnects;
    // An absence still going on counts up to now: 3 s ended plus 2 s running gives 5.0. feed_muxer
    // clears away_since_us before packet_written, so there this part is 0.
    const int64_t away_now_us =
        fed.away_since_us != 0 ? av_gettime_relative() - fed.away_since_us : 0;
    snapshot.away_seconds = static_cast<double>(fed.away_us + away_now_us) / 1e6;
    snapshot.joined_video_parts = totals.joined_video_parts;
    snapshot.silent_audio_frames = totals.order.silent_frames;
    snapshot.silent_audio_seconds = totals.silent_seconds;
    snapshot.uploads = uploads;
    if (endpoint_ != nullptr) endpoint_->publish(snapshot);
    // Until a first segment has closed, each publication writes the file; from then on a tick
    // reaches the endpoint only.
    if (!options_.file.empty() && (segment_closed || last_segment_unix_s_ == 0)) {
        write_file(snapshot);
    }
}

void MetricsPublisher::write_file(const MetricsSnapshot& snapshot) {
    const std::string text = metrics_text(snapshot, options_.camera, unix_now_s());
    ReplacingFile file;
    const bool written = file.create(folder_of(options_.file), options_.file, 0644) &&
                         file.write(text.data(), text.size()) && file.commit();
    // Fail, fail, succeed, fail gives two warnings, one for each row of failures.
    if (!written && !file_failing_) {
        console_.warning("cannot write the metrics file " + options_.file + ": " +
                         std::strerror(errno));
    }
    file_failing_ = !written;
}

}  // namespace vxhls_segment
