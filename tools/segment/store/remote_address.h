// Where the requests for the objects of a remote store go, and how they are authenticated: an
// HTTP origin (PUT and DELETE under the playlist's URL) or an S3 bucket (signed requests).
// The remote store (the upload queue, its retries and its spool) asks it for each request.
#pragma once

#include <curl/curl.h>

#include <string>

namespace vxhls_segment {

class RemoteAddress {
public:
    virtual ~RemoteAddress() = default;

    // The URL of object `name` (a segment or the playlist, a name beside the playlist).
    virtual std::string url_of(const std::string& name) const = 0;
    // Sets on `handle` what each request needs beyond its URL, method and body (authentication,
    // signing), and appends the headers it needs to *headers, which holds the request's own
    // already (and which it may change). False, with *error, when it cannot.
    virtual bool configure(CURL* handle, curl_slist** headers, std::string* error) const = 0;
    // The address as messages show it: never a secret.
    virtual std::string shown() const = 0;
};

}  // namespace vxhls_segment
