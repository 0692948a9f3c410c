#include "segment/store/s3_address.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace vxhls_segment {
namespace {

const char kScheme[] = "s3://";
const char kDefaultRegion[] = "us-east-1";

bool is_lower_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What is wrong with `bucket` as an S3 bucket name (3 to 63 lowercase letters, digits, dots and
// hyphens, a letter or digit at each end, no two dots in a row, not an IP address); empty: nothing.
std::string bucket_problem(const std::string& bucket) {
    if (bucket.empty()) return "no bucket";
    if (bucket.size() < 3 || bucket.size() > 63) return "a bucket name has 3 to 63 characters";
    for (const char c : bucket) {
        if (!is_lower_alnum(c) && c != '.' && c != '-') {
            return "a bucket name has only lowercase letters, digits, dots and hyphens";
        }
    }
    if (!is_lower_alnum(bucket.front()) || !is_lower_alnum(bucket.back())) {
        return "a bucket name starts and ends with a letter or a digit";
    }
    if (bucket.find("..") != std::string::npos) return "a bucket name has no two dots in a row";
    if (bucket.find_first_not_of("0123456789.") == std::string::npos) {
        return "a bucket name is not an IP address";
    }
    if (bucket.compare(0, 4, "xn--") == 0 || ends_with(bucket, "-s3alias")) {
        return "a bucket name does not start with xn-- or end with -s3alias";
    }
    return "";
}

// What is wrong with `key`, the playlist's object key (segments between slashes, none empty, "."
// or "..", which URLs would fold away; the last one NAME.m3u8); empty: nothing.
std::string key_problem(const std::string& key) {
    if (key.empty()) return "no playlist after the bucket";
    size_t start = 0;
    while (true) {
        const size_t slash = key.find('/', start);
        const std::string segment = key.substr(start, slash - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return "the path has an empty, . or .. part";
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (!ends_with(key, ".m3u8")) return "the playlist's name ends in .m3u8";
    return "";
}

// A region goes into the host name and into libcurl's signing parameter, where a colon would
// split it.
bool is_region(const std::string& region) {
    if (region.empty() || region.size() > 64) return false;
    for (const char c : region) {
        if (!is_lower_alnum(c) && !(c >= 'A' && c <= 'Z') && c != '-' && c != '_') return false;
    }
    return true;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

// An object key as the URL's path: each part between slashes percent-encoded but for the
// unreserved characters (libcurl's escaping), as S3 encodes the path it signs; libcurl 7.88 signs
// the path as given. Empty when out of memory.
std::string encoded_key(const std::string& key) {
    std::string encoded;
    size_t start = 0;
    while (true) {
        const size_t slash = key.find('/', start);
        const std::string part = key.substr(start, slash - start);
        const CurlText escaped(
            curl_easy_escape(nullptr, part.data(), static_cast<int>(part.size())));
        if (escaped == nullptr) return "";
        encoded += escaped.get();
        if (slash == std::string::npos) return encoded;
        encoded += '/';
        start = slash + 1;
    }
}

bool has_header(const curl_slist* headers, const std::string& name) {
    for (; headers != nullptr; headers = headers->next) {
        if (strncasecmp(headers->data, name.c_str(), name.size()) == 0 &&
            headers->data[name.size()] == ':') {
            return true;
        }
    }
    return false;
}

// Whether a header line is "Name:" with no value: libcurl's form for "do not send this header".
bool is_removal(const char* line) {
    const char* colon = std::strchr(line, ':');
    return colon != nullptr && colon[1 + std::strspn(colon + 1, " \t")] == '\0';
}

// Takes the removals out of *headers: libcurl 7.88 signs them as empty headers but does not send
// them, so S3 would find the signature wrong. libcurl then sends its own Expect: 100-continue,
// which S3 answers. False when out of memory (*headers unchanged).
bool drop_removals(curl_slist** headers) {
    bool any = false;
    for (const curl_slist* line = *headers; line != nullptr; line = line->next) {
        any = any || is_removal(line->data);
    }
    if (!any) return true;
    curl_slist* kept = nullptr;
    for (const curl_slist* line = *headers; line != nullptr; line = line->next) {
        if (is_removal(line->data)) continue;
        curl_slist* grown = curl_slist_append(kept, line->data);
        if (grown == nullptr) {
            curl_slist_free_all(kept);
            return false;
        }
        kept = grown;
    }
    curl_slist_free_all(*headers);
    *headers = kept;
    return true;
}

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
CurlText url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
    return CurlText(text);
}

// The --s3-endpoint URL as the base of path-style URLs (scheme, host, port, a path of its own,
// no slash at the end), read by libcurl's URL parser; empty, with *error, when it is not one.
std::string endpoint_base(const std::string& endpoint, std::string* error) {
    const std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (url == nullptr ||
        curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) {
        *error = "--s3-endpoint: not a URL";
        return "";
    }
    const CurlText scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (scheme == nullptr ||
        (std::strcmp(scheme.get(), "http") != 0 && std::strcmp(scheme.get(), "https") != 0)) {
        *error = "--s3-endpoint: an http:// or https:// URL";
        return "";
    }
    // Credentials come from the environment only: a URL's show in messages and in `ps`.
    if (url_part(url.get(), CURLUPART_USER) != nullptr ||
        url_part(url.get(), CURLUPART_PASSWORD) != nullptr) {
        *error =
            "--s3-endpoint: no user or password in the URL (they come from AWS_ACCESS_KEY_ID "
            "and AWS_SECRET_ACCESS_KEY)";
        return "";
    }
    if (url_part(url.get(), CURLUPART_QUERY) != nullptr ||
        url_part(url.get(), CURLUPART_FRAGMENT) != nullptr) {
        *error = "--s3-endpoint: no query or fragment in the URL";
        return "";
    }
    const CurlText host = url_part(url.get(), CURLUPART_HOST);
    const CurlText port = url_part(url.get(), CURLUPART_PORT);
    const CurlText path = url_part(url.get(), CURLUPART_PATH);
    std::string base = std::string(scheme.get()) + "://" + host.get();
    if (port != nullptr) base += std::string(":") + port.get();
    std::string tail = path != nullptr ? path.get() : "";
    while (!tail.empty() && tail.back() == '/') tail.pop_back();
    return base + tail;
}

class S3Address : public RemoteAddress {
public:
    S3Address(std::string objects_url, std::string prefix, std::string shown, std::string region,
              std::string ca_file, std::string access_key, std::string secret_key,
              std::string session_token)
        : objects_url_(std::move(objects_url)),
          prefix_(std::move(prefix)),
          shown_(std::move(shown)),
          signing_("aws:amz:" + region + ":s3"),
          ca_file_(std::move(ca_file)),
          access_key_(std::move(access_key)),
          secret_key_(std::move(secret_key)),
          session_token_(std::move(session_token)) {}

    std::string url_of(const std::string& name) const override {
        // Never the bucket's own URL, which a PUT would create.
        const std::string key = encoded_key(prefix_ + name);
        return key.empty() ? "" : objects_url_ + key;
    }

    bool configure(CURL* handle, curl_slist** headers, std::string* error) const override {
        // libcurl signs with the clock's X-Amz-Date; the key and the secret apart, so that a
        // colon in either cannot move the split.
        if (curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, signing_.c_str()) != CURLE_OK ||
            curl_easy_setopt(handle, CURLOPT_USERNAME, access_key_.c_str()) != CURLE_OK ||
            curl_easy_setopt(handle, CURLOPT_PASSWORD, secret_key_.c_str()) != CURLE_OK) {
            *error = "this libcurl cannot sign S3 requests (CURLOPT_AWS_SIGV4)";
            return false;
        }
        if (!ca_file_.empty() &&
            curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.c_str()) != CURLE_OK) {
            *error = "this libcurl cannot take --ca-file";
            return false;
        }
        if (!drop_removals(headers)) {
            *error = "out of memory for a request's headers";
            return false;
        }
        // S3 wants the payload's hash in a header and signs it as given: libcurl does not hash
        // a body it reads through a callback, so unless the request gives the hash the body goes
        // unsigned (TLS guards it on https). libcurl signs every header of the list, which is
        // why the session token is one.
        std::vector<std::string> lines;
        if (!has_header(*headers, "x-amz-content-sha256")) {
            lines.push_back("x-amz-content-sha256: UNSIGNED-PAYLOAD");
        }
        if (!session_token_.empty()) lines.push_back("x-amz-security-token: " + session_token_);
        for (const std::string& line : lines) {
            curl_slist* grown = curl_slist_append(*headers, line.c_str());
            if (grown == nullptr) {
                *error = "out of memory for a request's headers";
                return false;
            }
            *headers = grown;
        }
        return true;
    }

    std::string shown() const override { return shown_; }

private:
    std::string objects_url_;  // the bucket's URL, up to and with the slash before a key
    std::string prefix_;       // the playlist's key up to its name: "" or "a/b/"
    std::string shown_;
    std::string signing_;  // CURLOPT_AWS_SIGV4's "aws:amz:REGION:s3"
    std::string ca_file_;
    std::string access_key_;
    std::string secret_key_;
    std::string session_token_;
};

}  // namespace

std::unique_ptr<RemoteAddress> make_s3_address(const std::string& output,
                                               const S3Settings& settings, std::string* error) {
    if (output.compare(0, std::strlen(kScheme), kScheme) != 0) {
        *error = output + ": not an s3://BUCKET/PREFIX/NAME.m3u8 URL";
        return nullptr;
    }
    const std::string path = output.substr(std::strlen(kScheme));
    const size_t slash = path.find('/');
    const std::string bucket = path.substr(0, slash);
    // Not echoed: what stands before an '@' would be a credential.
    if (bucket.find('@') != std::string::npos) {
        *error = "s3://...@" + bucket.substr(bucket.rfind('@') + 1) +
                 ": no user or password in the URL (they come from AWS_ACCESS_KEY_ID and "
                 "AWS_SECRET_ACCESS_KEY)";
        return nullptr;
    }
    const std::string key = slash == std::string::npos ? "" : path.substr(slash + 1);
    std::string problem = bucket_problem(bucket);
    if (problem.empty()) problem = key_problem(key);
    if (!problem.empty()) {
        *error = output + ": " + problem + " (s3://BUCKET/PREFIX/NAME.m3u8)";
        return nullptr;
    }

    std::string region = settings.region;
    if (region.empty()) region = environment("AWS_REGION");
    if (region.empty()) region = environment("AWS_DEFAULT_REGION");
    if (region.empty()) region = kDefaultRegion;
    if (!is_region(region)) {
        *error = "S3 region '" + region + "': letters, digits, - and _ only";
        return nullptr;
    }

    const std::string access_key = environment("AWS_ACCESS_KEY_ID");
    const std::string secret_key = environment("AWS_SECRET_ACCESS_KEY");
    if (access_key.empty() || secret_key.empty()) {
        *error = std::string("S3 output needs ") +
                 (access_key.empty() && secret_key.empty() ? "AWS_ACCESS_KEY_ID and "
                                                             "AWS_SECRET_ACCESS_KEY"
                  : access_key.empty()                     ? "AWS_ACCESS_KEY_ID"
                                                           : "AWS_SECRET_ACCESS_KEY") +
                 " in the environment";
        return nullptr;
    }

    std::string objects_url;
    std::string shown = output;
    if (settings.endpoint.empty()) {
        objects_url = "https://" + bucket + ".s3." + region + ".amazonaws.com/";
        shown += " (" + region + ")";
    } else {
        const std::string base = endpoint_base(settings.endpoint, error);
        if (base.empty()) return nullptr;
        objects_url = base + "/" + bucket + "/";
        shown += " at " + base + " (" + region + ")";
    }
    const std::string prefix = key.substr(0, key.rfind('/') + 1);
    return std::make_unique<S3Address>(objects_url, prefix, shown, region, settings.ca_file,
                                       access_key, secret_key, environment("AWS_SESSION_TOKEN"));
}

}  // namespace vxhls_segment
