// --metrics-listen: a small HTTP server on a thread of its own that answers GET /metrics with
// the latest snapshot the run published. The run only copies a snapshot in under a mutex, so a
// slow or stuck client never holds up the muxer; clients are served one at a time, each with a
// bounded wait for its request.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "segment/common/metrics_snapshot.h"

namespace vxhls_segment {

class MetricsEndpoint {
public:
    explicit MetricsEndpoint(std::string camera);
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // Binds `address` (ADDRESS:PORT, [IPv6]:PORT, or PORT alone on 127.0.0.1) and starts serving.
    // False with the reason in *error when it cannot listen.
    bool listen(const std::string& address, std::string* error);

    // What GET /metrics shows from now on.
    void publish(const MetricsSnapshot& snapshot);

private:
    void serve();
    void answer(int client);

    const std::string camera_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // a pipe whose write end, closed, ends serve()
    std::thread server_;
    std::mutex mutex_;  // guards snapshot_
    MetricsSnapshot snapshot_;
};

}  // namespace vxhls_segment
