// The address of an HTTP origin that takes PUT and DELETE (nginx's WebDAV module and the like),
// for OUTPUT http://HOST/PATH/NAME.m3u8 or https://...: every object goes beside the playlist.
// Requests carry the headers of --http-header-file; TLS is verified, against --ca-file when
// given, else the system's certificates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "segment/store/remote_address.h"

namespace vxhls_segment {

struct HttpSettings {
    std::string header_file;  // --http-header-file; empty: none
    std::string ca_file;      // --ca-file; empty: the system's
};

class HttpAddress : public RemoteAddress {
public:
    HttpAddress(std::string prefix, std::string shown_prefix, std::vector<std::string> headers,
                std::string ca_file);

    std::string url_of(const std::string& name) const override { return prefix_ + name; }
    bool configure(CURL* handle, curl_slist** headers, std::string* error) const override;
    std::string shown() const override { return shown_prefix_; }

private:
    std::string prefix_;        // the playlist's URL up to its name
    std::string shown_prefix_;  // the same without a password
    std::vector<std::string> headers_;
    std::string ca_file_;
};

// Whether `output` is an http:// or https:// URL.
bool is_http_url(const std::string& output);

// The address of `output`, or null with a one-line *error (a URL that is not one, a name that
// is not NAME.m3u8, a header file that cannot be read or has a line that is not a header).
std::unique_ptr<RemoteAddress> make_http_address(const std::string& output,
                                                 const HttpSettings& settings, std::string* error);

}  // namespace vxhls_segment
