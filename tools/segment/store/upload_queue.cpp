/*
 * Hands requests from the muxer's thread to the upload thread through one deque, guarded by one
 * mutex and one condition variable. put_segment(), put_playlist() and remove() add at the back or
 * take out what need not be sent any more. take() moves the front request out and sets in_flight_,
 * and its caller must answer with done() or refused(), which clear it. wait_until_empty() watches
 * both the deque and in_flight_. The private helpers expect the mutex to be held.
 */
#include "segment/store/upload_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

extern "C" {
#include <libavutil/time.h>
}

namespace vxhls_segment {
namespace {

constexpr size_t kMemorySegments = 10;
constexpr size_t kMemoryBytes = size_t{64} << 20;
constexpr size_t kRecentUploads = 1024;

}  // namespace

UploadQueue::UploadQueue(SpoolFolder spool) : spool_(std::move(spool)) {
    counts_.remote = true;
}

// A segment over 64 MiB never fits, even in an empty queue, and is tried on the spool; so is an
// eleventh small one while ten wait in memory.
bool UploadQueue::fits_in_memory(size_t size) const {
    return memory_segments_ < kMemorySegments && memory_bytes_ + size <= kMemoryBytes;
}

void UploadQueue::put_segment(const std::string& name, std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    Upload upload;
    upload.name = name;
    upload.segment = true;
    // Kept apart from the bytes, which are moved away or lie on disk: drop() and take() subtract
    // this same size later.
    upload.size = bytes.size();
    for (;;) {
        if (fits_in_memory(upload.size)) {
            ++memory_segments_;
            memory_bytes_ += upload.size;
            upload.bytes = std::move(bytes);
            break;
        }
        if (spool_.keep(name, bytes)) {
            upload.spooled = true;
            ++spooled_;
            break;
        }
        const std::string problem = spool_.take_problem();
        if (!problem.empty()) warnings_.push_back(problem);
        const bool older_waits = std::any_of(waiting_.begin(), waiting_.end(),
                                             [](const Upload& u) { return u.segment; });
        if (!older_waits) {
            give_up(name, "no room left in memory or in the spool " + spool_.path());
            return;
        }
        give_up_oldest_segment();
    }
    waiting_.push_back(std::move(upload));
    changed_.notify_all();
}

void UploadQueue::put_playlist(const std::string& name, std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The one waiting is out of date: this one lists what it lists and more.
    const auto older = std::find_if(waiting_.begin(), waiting_.end(), [&](const Upload& u) {
        return !u.segment && u.method == Upload::Method::kPut && u.name == name;
    });
    // Erased and added again at the back, not changed in place: with s1, P, s2 waiting, a new P
    // gives s1, s2, P, behind the segments it may list.
    if (older != waiting_.end()) waiting_.erase(older);
    Upload upload;
    upload.name = name;
    upload.size = bytes.size();
    upload.bytes = std::move(bytes);
    waiting_.push_back(std::move(upload));
    changed_.notify_all();
}

void UploadQueue::remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a PUT still in the deque can be called off. For one being sent or already stored a
    // DELETE is queued, which goes out after it.
    const auto unsent = std::find_if(waiting_.begin(), waiting_.end(), [&](const Upload& u) {
        return u.segment && u.method == Upload::Method::kPut && u.name == name;
    });
    if (unsent != waiting_.end()) {
        drop(unsent);
        return;
    }
    Upload upload;
    upload.method = Upload::Method::kDelete;
    upload.name = name;
    upload.segment = true;
    waiting_.push_back(std::move(upload));
    changed_.notify_all();
}

// Frees what a waiting request holds and takes it out of the queue.
void UploadQueue::drop(std::deque<Upload>::iterator at) {
    // Undoes the count put_segment() made: a spooled segment was never counted in memory, and
    // playlists and DELETEs are counted in neither place.
    if (at->spooled) {
        spool_.discard(at->name, at->size);
        --spooled_;
    } else if (at->segment && at->method == Upload::Method::kPut) {
        --memory_segments_;
        memory_bytes_ -= at->size;
    }
    waiting_.erase(at);
}

void UploadQueue::give_up_oldest_segment() {
    const auto oldest = std::find_if(waiting_.begin(), waiting_.end(), [](const Upload& u) {
        return u.segment && u.method == Upload::Method::kPut;
    });
    if (oldest == waiting_.end()) return;
    const std::string name = oldest->name;
    drop(oldest);
    give_up(name, "no room left in memory or in the spool " + spool_.path());
}

// The segment itself must be out of the deque already. The erase at the end invalidates iterators
// into waiting_, so callers must hold none across this call.
void UploadQueue::give_up(const std::string& name, const std::string& why) {
    ++counts_.given_up;
    given_up_.push_back(name);
    warnings_.push_back("segment " + name + " given up (" + why +
                        "): " + std::to_string(counts_.given_up) + " given up so far");
    // A playlist that waits lists it: it goes, and the next one, which leaves it out, follows.
    const auto playlist = std::find_if(waiting_.begin(), waiting_.end(), [](const Upload& u) {
        return !u.segment && u.method == Upload::Method::kPut;
    });
    if (playlist != waiting_.end()) waiting_.erase(playlist);
}

std::vector<std::string> UploadQueue::take_given_up() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(given_up_, {});
}

std::vector<std::string> UploadQueue::take_warnings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(warnings_, {});
}

bool UploadQueue::take(Upload* upload) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return abandoned_ || closed_ || !waiting_.empty(); });
    if (abandoned_ || waiting_.empty()) return false;
    Upload& next = waiting_.front();
    if (next.spooled) {
        if (!spool_.read(next.name, &next.bytes)) {
            const std::string name = next.name;
            drop(waiting_.begin());
            give_up(name, "its spool file " + spool_.path() + "/" + name + " cannot be read");
            // take() locks the mutex again, and a std::mutex must not be locked twice by one
            // thread.
            lock.unlock();
            return take(upload);
        }
        // From here the bytes belong to the request being sent and count against neither limit, so
        // their room is free for a new segment.
        spool_.discard(next.name, next.size);
        --spooled_;
        next.spooled = false;
    } else if (next.segment && next.method == Upload::Method::kPut) {
        --memory_segments_;
        memory_bytes_ -= next.size;
    }
    *upload = std::move(next);
    waiting_.pop_front();
    // Keeps wait_until_empty() from reporting an empty queue while this request is being sent.
    in_flight_ = true;
    return true;
}

void UploadQueue::done(const Upload& upload, double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_ = false;
    if (upload.method == Upload::Method::kDelete) {
        ++counts_.deleted;
    } else {
        ++counts_.stored;
    }
    if (upload.segment && upload.method == Upload::Method::kPut) {
        // Grows to 1024 times, then overwrites the oldest: the 1025th goes to index 0, the 1026th
        // to index 1.
        if (recent_seconds_.size() < kRecentUploads) {
            recent_seconds_.push_back(seconds);
        } else {
            recent_seconds_[next_recent_] = seconds;
            next_recent_ = (next_recent_ + 1) % kRecentUploads;
        }
        // Over the whole run, while the median covers only the ring.
        counts_.worst_seconds = std::max(counts_.worst_seconds, seconds);
        // A copy, since nth_element() reorders and the ring must stay in order of arrival. Index
        // size / 2 takes the upper middle of an even count: of 1, 2, 3 and 4 seconds the median
        // given is 3.
        std::vector<double> sorted = recent_seconds_;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        counts_.median_seconds = *middle;
    }
    changed_.notify_all();
}

void UploadQueue::retried() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.retried;
}

void UploadQueue::refused(const Upload& upload) {
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_ = false;
    ++counts_.refused;
    // A refused playlist or DELETE is only counted; a refused segment also takes a waiting
    // playlist with it through give_up().
    if (upload.segment && upload.method == Upload::Method::kPut) {
        give_up(upload.name, "the origin refused it");
    }
    changed_.notify_all();
}

void UploadQueue::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void UploadQueue::abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    closed_ = true;
    changed_.notify_all();
}

bool UploadQueue::wait_until_empty(int64_t deadline_us) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (waiting_.empty() && !in_flight_) return true;
        const int64_t left_us = deadline_us - av_gettime_relative();
        if (left_us <= 0 || abandoned_) return false;
        // Looks again after 100 ms even without a notice, because remove() can empty the queue by
        // dropping an unsent segment and notifies nobody then. With 250000 us left it waits 100000
        // at most.
        changed_.wait_for(lock, std::chrono::microseconds(std::min<int64_t>(left_us, 100000)));
    }
}

size_t UploadQueue::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size() + (in_flight_ ? 1 : 0);
}

UploadCounts UploadQueue::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // queued and spooled are filled in on the copy alone, from the state at this moment.
    UploadCounts counts = counts_;
    counts.queued = waiting_.size() + (in_flight_ ? 1 : 0);
    counts.spooled = spooled_;
    return counts;
}

size_t UploadQueue::remove_spool_leftovers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return spool_.remove_leftovers();
}

std::string UploadQueue::spool_path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spool_.path();
}

}  // namespace vxhls_segment
