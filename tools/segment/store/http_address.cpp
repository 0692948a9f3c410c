/*
 * Turns an http or https output URL and its settings into the address that requests are built
 * from. make_http_address splits the URL and reads the header file once, so a bad one fails before
 * there is an address; configure then puts the stored CA file and headers on a curl handle.
 */
#include "segment/store/http_address.h"

#include <utility>

#include "segment/store/http_header_file.h"
#include "segment/store/remote_url.h"

namespace vxhls_segment {

HttpAddress::HttpAddress(std::string prefix, std::string shown_prefix,
                         std::vector<std::string> headers, std::string ca_file)
    : prefix_(std::move(prefix)),
      shown_prefix_(std::move(shown_prefix)),
      headers_(std::move(headers)),
      ca_file_(std::move(ca_file)) {}

bool HttpAddress::configure(CURL* handle, curl_slist** headers, std::string* error) const {
    if (!ca_file_.empty() &&
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.c_str()) != CURLE_OK) {
        *error = "cannot use the CA file " + ca_file_;
        return false;
    }
    for (const std::string& header : headers_) {
        // curl_slist_append copies the string and returns null on failure, leaving the old list
        // whole, so *headers moves on after a success and the caller can still free it.
        curl_slist* more = curl_slist_append(*headers, header.c_str());
        if (more == nullptr) {
            *error = "out of memory for the request's headers";
            return false;
        }
        *headers = more;
    }
    return true;
}

bool is_http_url(const std::string& output) {
    return output.rfind("http://", 0) == 0 || output.rfind("https://", 0) == 0;
}

std::unique_ptr<RemoteAddress> make_http_address(const std::string& output,
                                                 const HttpSettings& settings, std::string* error) {
    RemoteUrl url;
    if (!split_remote_url(output, &url, error)) return nullptr;
    std::vector<std::string> headers;
    if (!settings.header_file.empty() &&
        !read_http_header_file(settings.header_file, &headers, error)) {
        return nullptr;
    }
    return std::make_unique<HttpAddress>(url.prefix, url.shown_prefix, std::move(headers),
                                         settings.ca_file);
}

}  // namespace vxhls_segment
