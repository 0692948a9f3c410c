/*
 * Queues finished objects from the caller's side and sends them one after another on an upload
 * thread. Objects come in through open, open_replacing or replace; start launches the loop that
 * takes an upload, sends it and tells the queue how it ended, and drain or the destructor ends
 * that loop. The two sides share the queue, the failure text under its mutex, and abort_, which
 * the transfer also watches. fetch uses the same transfer as the thread, so it has to come before
 * start.
 */
#include "segment/store/remote_store.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "segment/common/stop_signal.h"

extern "C" {
#include <libavutil/time.h>
}

namespace vxhls_segment {
namespace {

constexpr int kRefusalsThatEndTheRun = 3;
constexpr double kFirstRetryPause = 0.25;
constexpr double kLongestRetryPause = 4.0;
// Segments and the final playlist never change; the live playlist does at every segment.
constexpr char kLongCache[] = "public, max-age=31536000, immutable";
constexpr char kLiveCache[] = "max-age=1";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* content_type_of(const std::string& name) {
    if (ends_with(name, ".ts")) return "video/mp2t";
    if (ends_with(name, ".m3u8")) return "application/vnd.apple.mpegurl";
    return "application/octet-stream";
}

const char* cache_control_of(const Upload& upload) {
    // A segment is settled without searching its bytes. Any other object counts as final once its
    // text holds the end tag; until then it gets the one-second lifetime.
    if (upload.segment) return kLongCache;
    return upload.bytes.find("#EXT-X-ENDLIST") != std::string::npos ? kLongCache : kLiveCache;
}

}  // namespace

// An object kept in memory until it is finished, then queued whole.
class RemoteStore::Buffered : public StoredObject {
public:
    Buffered(RemoteStore& store, std::string name, bool replacing)
        : store_(store), name_(std::move(name)), replacing_(replacing) {}

    bool write(const uint8_t* data, size_t size) override {
        // Memory takes the bytes whatever state the origin is in; a store that has failed shows in
        // finish().
        bytes_.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    bool finish() override {
        // The store may have failed since this object was opened, so it is asked again before
        // queueing. The bytes are moved out, which makes this a call for once per object.
        error_ = store_.failure();
        if (!error_.empty()) return false;
        store_.finish_object(name_, std::move(bytes_), replacing_);
        return true;
    }
    const std::string& error() const override { return error_; }

private:
    RemoteStore& store_;
    std::string name_;
    bool replacing_;
    std::string bytes_;
    std::string error_;
};

// The transfer is given references to the address and to abort_, so both members have to stay
// declared before it: they are then built first and destroyed last.
RemoteStore::RemoteStore(std::unique_ptr<RemoteAddress> address, const SpoolSettings& spool,
                         Console& console, bool show_requests)
    : address_(std::move(address)),
      console_(console),
      show_requests_(show_requests),
      queue_(SpoolFolder(spool.folder, spool.limit_bytes)),
      transfer_(*address_, abort_) {}

RemoteStore::~RemoteStore() {
    // abort_ ends a running request or a retry pause, and the queue is abandoned before the join,
    // which waits for the loop to leave. After drain() the thread is already joined and the last
    // step does nothing.
    abort_ = true;
    queue_.abandon();
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<StoredObject> RemoteStore::open(const std::string& name, std::string* error) {
    *error = failure();
    if (!error->empty()) return nullptr;
    return std::make_unique<Buffered>(*this, name, false);
}

std::unique_ptr<StoredObject> RemoteStore::open_replacing(const std::string& name,
                                                          std::string* error) {
    *error = failure();
    if (!error->empty()) return nullptr;
    return std::make_unique<Buffered>(*this, name, true);
}

bool RemoteStore::replace(const std::string& name, const std::string& bytes, std::string* error) {
    *error = failure();
    if (!error->empty()) return false;
    finish_object(name, bytes, true);
    return true;
}

void RemoteStore::remove(const std::string& name) {
    queue_.remove(name);
}

std::vector<std::string> RemoteStore::take_given_up() {
    return queue_.take_given_up();
}

void RemoteStore::finish_object(const std::string& name, std::string bytes, bool replacing) {
    if (replacing) {
        queue_.put_playlist(name, std::move(bytes));
    } else {
        queue_.put_segment(name, std::move(bytes));
    }
    say_warnings();
}

void RemoteStore::say_warnings() {
    // Called from the caller's thread after queueing and from the upload thread after sending, so
    // a warning does not wait for the other side.
    for (const std::string& warning : queue_.take_warnings()) console_.warning(warning);
}

std::string RemoteStore::failure() const {
    // A copy is returned, because the upload thread may set the text while the caller still reads
    // it.
    std::lock_guard<std::mutex> lock(failure_mutex_);
    return failure_;
}

bool RemoteStore::fetch(const std::string& name, std::string* body, bool* missing,
                        std::string* error) {
    *missing = false;
    // A GET answered with 404 is not done, unlike a DELETE; the status then tells an absent object
    // from other failures.
    const TransferResult result = transfer_.get(name, body);
    if (result.outcome == TransferResult::Outcome::kDone) return true;
    *missing = result.status == 404;
    *error = result.message;
    return false;
}

// Leftovers go before the thread exists, so they cannot be confused with segments this run puts in
// the spool.
void RemoteStore::start() {
    // A killed run's waiting segments: never listed on the origin, and named as this run's may be.
    if (const size_t left = queue_.remove_spool_leftovers()) {
        console_.warning("removed " + std::to_string(left) + " segment" + (left == 1 ? "" : "s") +
                         " an earlier run left unsent in the spool " + queue_.spool_path() +
                         " (it was stopped before it could send them; the origin never listed "
                         "them)");
    }
    thread_ = start_thread_without_stop_signals(&RemoteStore::upload_loop, this);
}

void RemoteStore::upload_loop() {
    Upload upload;
    while (queue_.take(&upload)) {
        send(upload);
        say_warnings();
    }
}

// Sends one request until the origin takes or refuses it: the requests after it wait, so that
// they reach the origin in order.
void RemoteStore::send(Upload& upload) {
    double pause = kFirstRetryPause;
    int64_t failing_since_us = 0;
    // A retry is what goes round this loop; done, refused and abort leave it.
    for (;;) {
        const TransferResult result =
            upload.method == Upload::Method::kDelete
                ? transfer_.remove(upload.name)
                : transfer_.put(upload.name, upload.bytes, content_type_of(upload.name),
                                cache_control_of(upload));
        // This has to come before the outcome is looked at: a request cut short by abort_ comes
        // back as refused, and would be reported and counted as the origin's refusal.
        if (abort_) return;
        if (show_requests_) console_.error(result.line);
        if (result.outcome == TransferResult::Outcome::kDone) {
            // A time of 0 means this request has not failed yet. It is set at the first failure,
            // so an outage gives one warning when it starts and one when it ends, however many
            // retries lie between.
            if (failing_since_us != 0) {
                char away[64];
                std::snprintf(away, sizeof away, "%.1f",
                              (av_gettime_relative() - failing_since_us) / 1e6);
                console_.warning("the origin answers again after " + std::string(away) +
                                 " s: the waiting requests follow");
            }
            // Two refusals, a success and another refusal leave the count at 1. Retries do not
            // touch it.
            refusals_in_a_row_ = 0;
            queue_.done(upload, result.seconds);
            return;
        }
        if (result.outcome == TransferResult::Outcome::kRefused) {
            console_.error(result.message);
            queue_.refused(upload);
            if (++refusals_in_a_row_ == kRefusalsThatEndTheRun) {
                {
                    // The failure is set before the queue is abandoned, so whoever then finds the
                    // queue stopped can already read why. The inner block frees the mutex before
                    // the queue is called.
                    std::lock_guard<std::mutex> lock(failure_mutex_);
                    failure_ = "the origin refused " + std::to_string(refusals_in_a_row_) +
                               " requests in a row, the last " + result.message;
                }
                // Nothing more is sent: the run ends at the muxer's next object.
                queue_.abandon();
            }
            return;
        }
        if (failing_since_us == 0) {
            failing_since_us = av_gettime_relative();
            console_.warning(result.message +
                             ": requests wait and are sent again until it answers");
        }
        queue_.retried();
        if (!pause_before_retry(pause)) return;
        // The pauses run 0.25, 0.5, 1, 2, 4 and then stay at 4 seconds; the next upload starts at
        // 0.25 again.
        pause = std::min(pause * 2, kLongestRetryPause);
    }
}

bool RemoteStore::pause_before_retry(double seconds) {
    const int64_t until_us = av_gettime_relative() + static_cast<int64_t>(seconds * 1e6);
    // Sleeping in slices of 20 ms lets an abort cut a pause of 4 seconds short almost at once.
    while (av_gettime_relative() < until_us) {
        if (abort_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !abort_;
}

bool RemoteStore::drain(double seconds, const std::function<void()>& on_give_up) {
    const int64_t deadline_us = av_gettime_relative() + static_cast<int64_t>(seconds * 1e6);
    bool all_sent = false;
    // Ends on a failure, when everything has gone, or at the deadline. The deadline is tested at
    // the bottom, so even 0 seconds gives the queue one look.
    while (failure().empty()) {
        on_give_up();
        // Waiting at most 100 ms at a time brings the loop back to check for a failure and for
        // segments given up, and the last slice stops at the deadline.
        const int64_t slice_us = std::min(deadline_us, av_gettime_relative() + 100000);
        if (queue_.wait_until_empty(slice_us)) {
            // A segment given up at the last request leaves a playlist to send again.
            on_give_up();
            // The callback may just have queued a new playlist, so an empty queue is believed only
            // if it is still empty now.
            if (queue_.waiting() == 0) {
                all_sent = true;
                break;
            }
        }
        if (av_gettime_relative() >= deadline_us) break;
    }
    // Set before the join: with an origin that does not answer, the thread would otherwise go on
    // retrying and the join would not return. After a full send abort_ stays false and the queue
    // is closed in the ordinary way.
    abort_ = !all_sent;
    if (all_sent) {
        queue_.close();
    } else {
        queue_.abandon();
    }
    if (thread_.joinable()) thread_.join();
    say_warnings();
    // The last request can leave the queue empty by being the third refusal in a row, so an empty
    // queue alone does not mean success.
    return all_sent && failure().empty();
}

}  // namespace vxhls_segment
