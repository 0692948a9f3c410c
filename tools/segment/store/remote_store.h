// The output store of a remote origin (segment/store/remote_address.h: an HTTP origin, an S3
// bucket): every object is kept whole in memory until it is finished, then queued
// (segment/store/upload_queue.h) for an upload thread beside the muxer, which never waits for
// the origin. The thread sends the requests in order over one connection
// (segment/store/remote_transfer.h), each with its Content-Type and a Cache-Control a CDN can
// follow, and sends a request that failed in a way the origin may recover from again, with a
// growing pause, before the next. A request the origin refuses is said in one line; after three
// refusals in a row the store fails, and the run ends. At the end, what waits is sent for up to a
// given time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "segment/common/console.h"
#include "segment/common/upload_counts.h"
#include "segment/store/output_store.h"
#include "segment/store/remote_address.h"
#include "segment/store/remote_transfer.h"
#include "segment/store/upload_queue.h"

namespace vxhls_segment {

struct SpoolSettings {
    std::string folder;  // where segments wait beyond the memory queue
    uint64_t limit_bytes = 0;
};

class RemoteStore : public OutputStore {
public:
    // With `show_requests` every request's outcome is a line on `console` (-v).
    RemoteStore(std::unique_ptr<RemoteAddress> address, const SpoolSettings& spool,
                Console& console, bool show_requests);
    ~RemoteStore() override;
    RemoteStore(const RemoteStore&) = delete;
    RemoteStore& operator=(const RemoteStore&) = delete;

    std::unique_ptr<StoredObject> open(const std::string& name, std::string* error) override;
    std::unique_ptr<StoredObject> open_replacing(const std::string& name,
                                                 std::string* error) override;
    bool replace(const std::string& name, const std::string& bytes, std::string* error) override;
    void remove(const std::string& name) override;
    std::vector<std::string> take_given_up() override;

    // Before the uploads start: the bytes of object `name` into *body. False with a one-line
    // *error; *missing when the origin has no such object.
    bool fetch(const std::string& name, std::string* body, bool* missing, std::string* error);
    // Starts the upload thread.
    void start();
    // Sends what waits, for up to `seconds`: true when everything went. Calls `on_give_up` while
    // it waits whenever segments were given up (for a playlist that lists them no more).
    bool drain(double seconds, const std::function<void()>& on_give_up);
    // Requests waiting, the one being sent included.
    size_t waiting() const { return queue_.waiting(); }
    UploadCounts counts() const { return queue_.counts(); }
    // The playlist's address as messages show it.
    std::string shown() const { return address_->shown(); }
    // The failure that ends the run (the origin refused too often), empty while there is none.
    std::string failure() const;

private:
    class Buffered;
    void finish_object(const std::string& name, std::string bytes, bool replacing);
    void upload_loop();
    void send(Upload& upload);
    void say_warnings();
    bool pause_before_retry(double seconds);

    std::unique_ptr<RemoteAddress> address_;
    Console& console_;
    bool show_requests_;
    UploadQueue queue_;
    std::atomic<bool> abort_{false};
    RemoteTransfer transfer_;
    std::thread thread_;
    mutable std::mutex failure_mutex_;
    std::string failure_;
    int refusals_in_a_row_ = 0;  // the upload thread's
};

}  // namespace vxhls_segment
