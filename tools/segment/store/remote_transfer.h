// The requests of a remote store through one libcurl easy handle, kept for the whole run so that
// its connection is reused (HTTP/1.1 keep-alive, HTTP/2 where a TLS server offers it): PUT with a
// Content-Length, DELETE without a body, GET. Each outcome says whether the request may be sent
// again (no answer, a timeout, 5xx, 408, 429) or was refused.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <string>

#include "segment/store/remote_address.h"

namespace vxhls_segment {

struct TransferResult {
    enum class Outcome { kDone, kRetry, kRefused };
    Outcome outcome = Outcome::kDone;
    long status = 0;      // the HTTP status, 0 when none came
    std::string message;  // for kRetry and kRefused: one line, no secret
    std::string line;     // the request and its outcome as -v shows it: no secret either
    double seconds = 0;   // the request's time
};

class RemoteTransfer {
public:
    // Requests go to `address`; one in progress breaks off once `abort` is set.
    RemoteTransfer(const RemoteAddress& address, const std::atomic<bool>& abort);
    ~RemoteTransfer();
    RemoteTransfer(const RemoteTransfer&) = delete;
    RemoteTransfer& operator=(const RemoteTransfer&) = delete;

    TransferResult put(const std::string& name, const std::string& bytes, const char* content_type,
                       const char* cache_control);
    // An object already gone counts as removed.
    TransferResult remove(const std::string& name);
    // The object's bytes into *body; a 404 is refused with status 404.
    TransferResult get(const std::string& name, std::string* body);

private:
    struct Body {
        const std::string* bytes = nullptr;
        size_t at = 0;
    };
    static size_t read_body(char* buffer, size_t size, size_t count, void* body);
    static int seek_body(void* body, curl_off_t offset, int origin);
    static size_t keep_response(char* buffer, size_t size, size_t count, void* response);
    static int progress(void* transfer, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    void reset_request();
    // The handle made ready for a request whose own headers are in *headers, the address's
    // authentication added after them; else the refusal to give for it.
    std::optional<TransferResult> start_request(curl_slist** headers);
    TransferResult perform(const char* method, const std::string& name, curl_slist* headers,
                           bool gone_is_done);

    const RemoteAddress& address_;
    const std::atomic<bool>& abort_;
    CURL* handle_ = nullptr;
    Body body_;
    std::string response_;
    std::string* response_target_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace vxhls_segment
