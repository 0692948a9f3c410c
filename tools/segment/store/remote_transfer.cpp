/*
 * Performs one HTTP request at a time on a reused curl handle and sorts the result into done,
 * retry or refused. put, remove and get begin with start_request, which resets the handle and lets
 * the address add its options and headers; they then set what is their own and end in perform.
 * During the transfer curl calls back into the static functions, which reach the body, the
 * response target and the abort flag through an opaque pointer. That state belongs to the current
 * request, so two must not run at once.
 */
#include "segment/store/remote_transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "segment/store/remote_url.h"

namespace vxhls_segment {
namespace {

// This is 1 GiB, the most a response may grow to in memory.
constexpr size_t kMaxResponseBytes = size_t{1} << 30;

// Owns the list for the length of one request. curl keeps the pointer without copying the list, so
// it must outlive perform(); the destructor frees whatever the address made of it.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        if (curl_slist* more = curl_slist_append(list, line.c_str())) list = more;
    }
};

// Failures the origin or the network may recover from: no connection, no answer in time, a
// connection lost. A certificate that does not verify, a URL curl cannot use: not.
bool transport_may_recover(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_LOGIN_DENIED:
        case CURLE_OUT_OF_MEMORY:
        // This is how a request stopped by progress() ends; it must not be tried again.
        case CURLE_ABORTED_BY_CALLBACK: return false;
        // A code not named above counts as passing trouble and is retried.
        default: return true;
    }
}

}  // namespace

// curl_easy_init may return null; start_request checks for that before the handle is used.
RemoteTransfer::RemoteTransfer(const RemoteAddress& address, const std::atomic<bool>& abort)
    : address_(address), abort_(abort), handle_(curl_easy_init()) {}

RemoteTransfer::~RemoteTransfer() {
    curl_easy_cleanup(handle_);
}

size_t RemoteTransfer::read_body(char* buffer, size_t size, size_t count, void* opaque) {
    auto* body = static_cast<Body*>(opaque);
    const size_t left = body->bytes->size() - body->at;
    // curl's buffer may be smaller than the rest of the body, so `at` remembers the place between
    // calls. At the end n is 0, which tells curl the body is complete.
    const size_t n = std::min(left, size * count);
    std::memcpy(buffer, body->bytes->data() + body->at, n);
    body->at += n;
    return n;
}

// HTTP/2 and authentication may send the body again from its start.
int RemoteTransfer::seek_body(void* opaque, curl_off_t offset, int origin) {
    auto* body = static_cast<Body*>(opaque);
    // An offset equal to the size is allowed and leaves nothing to read.
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > body->bytes->size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    body->at = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t RemoteTransfer::keep_response(char* buffer, size_t size, size_t count, void* opaque) {
    auto* transfer = static_cast<RemoteTransfer*>(opaque);
    const size_t n = size * count;
    // Without a target, as for PUT and DELETE, the answer's body is dropped but still reported as
    // taken: a count other than n makes curl fail the transfer.
    if (transfer->response_target_ != nullptr) {
        // Checked before appending, so the target does not pass the limit; returning 0 for a chunk
        // that holds bytes ends the transfer.
        if (transfer->response_target_->size() + n > kMaxResponseBytes) return 0;
        transfer->response_target_->append(buffer, n);
    }
    return n;
}

int RemoteTransfer::progress(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Any value but 0 makes curl stop the transfer, so an abort also reaches a request that is
    // stuck waiting.
    return static_cast<RemoteTransfer*>(opaque)->abort_.load() ? 1 : 0;
}

// What every request sets, and undoes what the one before set.
void RemoteTransfer::reset_request() {
    CURL* h = handle_;
    // The handle keeps its options between requests. Without these four lines a GET after a DELETE
    // would still be sent as DELETE, and the handle would still point at a header list that has
    // been freed.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    // Keeps curl from using signals for its timeouts, which do not mix with transfers on a thread
    // of their own.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    // A request that moves nothing for 30 s is given up and sent again.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &RemoteTransfer::keep_response);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // curl calls the progress function only when this is 0; without it abort_ would go unseen
    // during a transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &RemoteTransfer::progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    // perform() prefers this text to curl's general one, so an old message must not survive into
    // the next failure.
    error_buffer_[0] = '\0';
    response_target_ = nullptr;
}

std::optional<TransferResult> RemoteTransfer::start_request(curl_slist** headers) {
    if (handle_ == nullptr)
        return TransferResult{TransferResult::Outcome::kRefused, 0, "out of memory", 0};
    reset_request();
    std::string error;
    // Comes after the reset, which would otherwise undo what the address sets. An address that
    // cannot configure the request counts as a refusal, not as something to retry.
    if (!address_.configure(handle_, headers, &error)) {
        return TransferResult{TransferResult::Outcome::kRefused, 0, error, 0};
    }
    return std::nullopt;
}

TransferResult RemoteTransfer::put(const std::string& name, const std::string& bytes,
                                   const char* content_type, const char* cache_control) {
    HeaderList headers;
    headers.add(std::string("Content-Type: ") + content_type);
    headers.add(std::string("Cache-Control: ") + cache_control);
    // The whole body at once, without waiting for a 100 Continue first (the address sees this
    // and may take it out: the S3 one does, as libcurl would sign it).
    headers.add("Expect:");
    if (std::optional<TransferResult> refused = start_request(&headers.list)) return *refused;
    // Holds a pointer to the caller's bytes, which have to stay in place until perform() returns.
    body_ = Body{&bytes, 0};
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L);
    // With the size known, curl can announce the length up front; an empty object is sent as
    // length 0.
    curl_easy_setopt(handle_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &RemoteTransfer::read_body);
    curl_easy_setopt(handle_, CURLOPT_READDATA, &body_);
    curl_easy_setopt(handle_, CURLOPT_SEEKFUNCTION, &RemoteTransfer::seek_body);
    curl_easy_setopt(handle_, CURLOPT_SEEKDATA, &body_);
    return perform("PUT", name, headers.list, false);
}

TransferResult RemoteTransfer::remove(const std::string& name) {
    HeaderList headers;
    if (std::optional<TransferResult> refused = start_request(&headers.list)) return *refused;
    // A GET's shape (no body, no Content-Length) under DELETE's name.
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, "DELETE");
    // With true a 404 counts as done: the object is gone, which is what a DELETE is for.
    return perform("DELETE", name, headers.list, true);
}

TransferResult RemoteTransfer::get(const std::string& name, std::string* body) {
    HeaderList headers;
    if (std::optional<TransferResult> refused = start_request(&headers.list)) return *refused;
    // Cleared after the early return, so a request that never started leaves the caller's string
    // alone.
    body->clear();
    // Has to follow start_request, whose reset sets the target to null. It is taken back below, so
    // that no later answer lands in the caller's string.
    response_target_ = body;
    TransferResult result = perform("GET", name, headers.list, false);
    response_target_ = nullptr;
    return result;
}

TransferResult RemoteTransfer::perform(const char* method, const std::string& name,
                                       curl_slist* headers, bool gone_is_done) {
    const std::string url = address_.url_of(name);
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    // Set here and not earlier, because configure() may have given the list a new head.
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    const CURLcode code = curl_easy_perform(handle_);
    TransferResult result;
    curl_off_t micros = 0;
    // The time is asked for before the outcome is known, so failed requests show it too.
    if (curl_easy_getinfo(handle_, CURLINFO_TOTAL_TIME_T, &micros) == CURLE_OK) {
        result.seconds = static_cast<double>(micros) / 1e6;
    }
    const std::string what = std::string(method) + " " + shown_url(url);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%.3f s)", result.seconds);
    if (code != CURLE_OK) {
        // No usable answer came, so the curl code decides and not an HTTP status.
        result.outcome = transport_may_recover(code) ? TransferResult::Outcome::kRetry
                                                     : TransferResult::Outcome::kRefused;
        result.message =
            what + ": " + (error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code));
        result.line = result.message + seconds;
        return result;
    }
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &result.status);
    const long status = result.status;
    result.line = what + ": " + std::to_string(status) + seconds;
    if ((status >= 200 && status < 300) || (gone_is_done && status == 404)) return result;
    // Here 503, 408 and 429 are tried again, while 403, or 404 for a PUT, is refused, since the
    // same request would meet the same answer.
    result.outcome = status >= 500 || status == 408 || status == 429
                         ? TransferResult::Outcome::kRetry
                         : TransferResult::Outcome::kRefused;
    result.message = what + ": the origin answered " + std::to_string(status);
    return result;
}

}  // namespace vxhls_segment
