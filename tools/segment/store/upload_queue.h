// The requests of a remote store, in the order the muxer made them, between the muxer's thread
// and the upload thread. Segments wait in memory (the latest 10, 64 MiB at most) and beyond that
// in the spool (segment/store/spool_folder.h); only when neither has room are the oldest waiting
// segments given up, each named for a warning and for the playlist, which leaves them out. A
// playlist replaces the one still waiting (only the latest needs sending), and goes behind every
// segment waiting: the origin lists nothing it does not hold. A segment removed while it still
// waits is never sent at all. The upload thread takes the oldest request, and only when it is
// done (or refused) asks for the next: the requests go in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "segment/common/upload_counts.h"
#include "segment/store/spool_folder.h"

namespace vxhls_segment {

struct Upload {
    enum class Method { kPut, kDelete };
    Method method = Method::kPut;
    std::string name;
    bool segment = false;  // a segment (else the playlist): may be spooled and given up
    std::string bytes;     // what a PUT sends; of a spooled segment, read back when taken
    size_t size = 0;
    bool spooled = false;
};

class UploadQueue {
public:
    explicit UploadQueue(SpoolFolder spool);

    // The muxer's side; none of them waits for the origin.
    void put_segment(const std::string& name, std::string bytes);
    void put_playlist(const std::string& name, std::string bytes);
    void remove(const std::string& name);
    // The segments given up since the last call, oldest first.
    std::vector<std::string> take_given_up();
    // Messages for the user (warnings) since the last call.
    std::vector<std::string> take_warnings();

    // The upload thread's side. Waits for the next request: false once the queue is closed and
    // (unless abandoned) empty.
    bool take(Upload* upload);
    // The request taken last was stored (after `seconds`), retried, or refused by the origin.
    void done(const Upload& upload, double seconds);
    void retried();
    void refused(const Upload& upload);

    // No more requests come: take() gives what waits, then false; abandon() makes it false at
    // once.
    void close();
    void abandon();
    // Waits until every request is done or `deadline_us` (av_gettime_relative) passes; true when
    // all are done.
    bool wait_until_empty(int64_t deadline_us);
    // Requests waiting, the one being sent included.
    size_t waiting() const;
    UploadCounts counts() const;
    std::string spool_path() const;
    // Before the first segment: the spool's files of an earlier run removed; how many.
    size_t remove_spool_leftovers();

private:
    bool fits_in_memory(size_t size) const;
    void give_up_oldest_segment();
    void drop(std::deque<Upload>::iterator at);
    void give_up(const std::string& name, const std::string& why);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Upload> waiting_;
    bool in_flight_ = false;
    bool closed_ = false;
    bool abandoned_ = false;
    SpoolFolder spool_;
    size_t memory_segments_ = 0;
    size_t memory_bytes_ = 0;
    uint64_t spooled_ = 0;  // segments waiting in the spool
    std::vector<std::string> given_up_;
    std::vector<std::string> warnings_;
    UploadCounts counts_;
    std::vector<double> recent_seconds_;  // a ring of the latest segment uploads' times
    size_t next_recent_ = 0;
};

}  // namespace vxhls_segment
