/*
 * Cuts an output URL into the playlist's name and the prefix before it, using libcurl's URL
 * parser. Both prefixes come from one parsed handle, so the full URL is read out before the
 * password is cleared from it. The error texts go through shown_url.
 */
#include "segment/store/remote_url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace vxhls_segment {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A part that is absent and a failed read both give an empty string. libcurl allocates the text,
// so it is copied and then released with curl_free.
std::string part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::string();
    std::string copy(text);
    curl_free(text);
    return copy;
}

}  // namespace

bool is_remote_output(const std::string& output) {
    const size_t colon = output.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(output[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string shown_url(const std::string& text) {
    UrlHandle url(curl_url());
    if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                                       CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        // Not a URL curl reads: everything up to the host might hold a password.
        const size_t at = text.rfind('@');
        const size_t scheme = text.find("://");
        if (at != std::string::npos && scheme != std::string::npos && at > scheme) {
            return text.substr(0, scheme + 3) + "..." + text.substr(at);
        }
        return text;
    }
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    return part(url.get(), CURLUPART_URL);
}

bool split_remote_url(const std::string& output, RemoteUrl* remote, std::string* error) {
    UrlHandle url(curl_url());
    if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, output.c_str(),
                                       CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        *error = shown_url(output) + ": not a URL";
        return false;
    }
    const std::string path = part(url.get(), CURLUPART_PATH);
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string suffix = ".m3u8";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        !part(url.get(), CURLUPART_QUERY).empty()) {
        *error = shown_url(output) + ": a URL output ends in NAME.m3u8 (with no query)";
        return false;
    }
    curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
    const std::string whole = part(url.get(), CURLUPART_URL);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    const std::string shown = part(url.get(), CURLUPART_URL);
    remote->playlist_name = name;
    remote->prefix = whole.substr(0, whole.size() - name.size());
    remote->shown_prefix = shown.substr(0, shown.size() - name.size());
    return true;
}

}  // namespace vxhls_segment
