// --metrics-file and --metrics-listen: the run's figures taken at each segment and once a second
// while packets flow, written to the metrics file (replaced whole at every segment) and handed
// to the HTTP endpoint. Without either option it does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "segment/common/console.h"
#include "segment/common/feed_counts.h"
#include "segment/common/metrics_endpoint.h"
#include "segment/common/metrics_snapshot.h"
#include "segment/common/options.h"
#include "segment/common/upload_counts.h"
#include "segment/common/written_counts.h"
#include "segment/input/input_description.h"
#include "segment/input/input_reader.h"
#include "segment/run/read_totals.h"

namespace vxhls_segment {

// The camera label: --camera, else the config file's name, else the playlist's, each without
// its folder and extension.
std::string camera_label(const MetricsOptions& options, const std::string& config_path,
                         const std::string& playlist_path);

class MetricsPublisher {
public:
    // `options.camera` is the label as camera_label gives it. `earlier_sessions` is what the
    // readers before the current one counted; it is read at each publication.
    MetricsPublisher(const MetricsOptions& options, const ReadTotals& earlier_sessions,
                     Console& console);

    // Starts the endpoint, if asked for. False with the reason in *error when it cannot listen.
    bool start(std::string* error);

    // After each packet: publishes when a segment closed since the last time, or a second passed.
    void packet_written(const WrittenCounts& written, const FeedCounts& fed,
                        const UploadCounts& uploads, const InputReader& reader,
                        const InputDescription& input);
    // Once the run has ended and every session is in the totals.
    void run_ended(const WrittenCounts& written, const FeedCounts& fed,
                   const UploadCounts& uploads);

private:
    void publish(const WrittenCounts& written, const FeedCounts& fed, const UploadCounts& uploads,
                 const ReadTotals& totals);
    void write_file(const MetricsSnapshot& snapshot);

    const MetricsOptions& options_;
    const ReadTotals& earlier_sessions_;
    Console& console_;
    std::unique_ptr<MetricsEndpoint> endpoint_;
    int segments_seen_ = 0;
    double last_segment_unix_s_ = 0;
    int64_t next_tick_us_ = 0;
    bool file_failing_ = false;  // warned once until a write succeeds again
};

}  // namespace vxhls_segment
