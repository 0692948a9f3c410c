#include "s3_store.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t append_body(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// A header's value from the response's header lines; empty when it has none.
std::string header_value(const std::string& headers, const std::string& name) {
    size_t line = 0;
    while (line < headers.size()) {
        const size_t end = headers.find("\r\n", line);
        const std::string text = headers.substr(line, end - line);
        if (text.size() > name.size() && text[name.size()] == ':' &&
            strncasecmp(text.c_str(), name.c_str(), name.size()) == 0) {
            const size_t value = text.find_first_not_of(' ', name.size() + 1);
            return value == std::string::npos ? "" : text.substr(value);
        }
        if (end == std::string::npos) break;
        line = end + 2;
    }
    return "";
}

// A signed GET of `url`: status, body and response headers; an https:// store verified against
// `ca_file`.
S3Object signed_get(const std::string& url, const std::string& ca_file) {
    S3Object object;
    const std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (handle == nullptr) return object;
    std::string headers;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(handle.get(), CURLOPT_USERNAME, kS3AccessKey);
    curl_easy_setopt(handle.get(), CURLOPT_PASSWORD, kS3SecretKey);
    const std::unique_ptr<curl_slist, SlistFree> request_headers(
        curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD"));
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, request_headers.get());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &object.body);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, append_body);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 60L);
    if (!ca_file.empty()) curl_easy_setopt(handle.get(), CURLOPT_CAINFO, ca_file.c_str());
    if (curl_easy_perform(handle.get()) != CURLE_OK) return object;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &object.status);
    object.content_type = header_value(headers, "Content-Type");
    object.cache_control = header_value(headers, "Cache-Control");
    return object;
}

std::string escaped(const std::string& text) {
    char* escaped_text = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    const std::string result = escaped_text != nullptr ? escaped_text : "";
    curl_free(escaped_text);
    return result;
}

// XML text with its five entities read.
std::string xml_text(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        for (const auto& [entity, c] : {std::pair<const char*, char>{"&amp;", '&'},
                                        {"&lt;", '<'},
                                        {"&gt;", '>'},
                                        {"&quot;", '"'},
                                        {"&apos;", '\''}}) {
            const std::string name = entity;
            if (text.compare(i, name.size(), name) == 0) {
                plain += c;
                i += name.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) plain += text[i];
    }
    return plain;
}

}  // namespace

AwsEnvironment::AwsEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                             "AWS_REGION", "AWS_DEFAULT_REGION"}) {
        const char* before = std::getenv(name);
        saved_.emplace_back(name,
                            before != nullptr ? std::optional<std::string>(before) : std::nullopt);
        const auto given = values.find(name);
        if (given != values.end()) {
            setenv(name, given->second.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
}

AwsEnvironment::~AwsEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

LocalS3Store::LocalS3Store(const std::string& folder, const std::string& bucket,
                           Transport transport)
    : bucket_(bucket) {
    const std::string program =
        std::string(VXHLS_SOURCE_DIR) + "/tests/tool/s3rver/node_modules/.bin/s3rver";
    if (!exists(program)) {
        error_ = program + " is missing: scripts/install-deps installs it";
        return;
    }
    const std::string data = folder + "/s3-data";
    if (std::system(("mkdir -p '" + data + "'").c_str()) != 0) {
        error_ = "cannot make " + data;
        return;
    }
    std::vector<std::string> argv = {program,     "--directory",        data,
                                     "--address", "127.0.0.1",          "--port",
                                     "0",         "--configure-bucket", bucket};
    if (transport == Transport::kHttps) {
        ca_file_ = folder + "/s3-cert.pem";
        const std::string key = folder + "/s3-key.pem";
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key + "' -out '" + ca_file_ + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            error_ = "openssl cannot make a certificate";
            return;
        }
        argv.insert(argv.end(), {"--key", key, "--cert", ca_file_});
    }
    process_ = start_process(argv, folder + "/s3rver");
    // It prints "S3rver listening on 127.0.0.1:PORT" once it listens, the bucket made.
    const std::string marker = "listening on 127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = read_file(process_.scratch + ".stdout");
        const size_t at = out.find(marker);
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            endpoint_ = std::string(transport == Transport::kHttps ? "https" : "http") +
                        "://127.0.0.1:" + std::to_string(std::stoi(out.substr(at + marker.size())));
            return;
        }
        if (!process_running(process_)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = "s3rver did not start: " + read_file(process_.scratch + ".stderr");
}

LocalS3Store::~LocalS3Store() {
    if (process_running(process_)) signal_process(process_, SIGTERM);
    finish_process(process_, 30);
}

std::vector<std::string> LocalS3Store::keys(const std::string& prefix) const {
    const S3Object listing =
        signed_get(endpoint_ + "/" + bucket_ + "?list-type=2&prefix=" + escaped(prefix), ca_file_);
    std::vector<std::string> found;
    if (listing.status != 200) {
        ADD_FAILURE() << "listing " << bucket_ << ": " << listing.status << " " << listing.body;
        return found;
    }
    size_t at = 0;
    while ((at = listing.body.find("<Key>", at)) != std::string::npos) {
        const size_t end = listing.body.find("</Key>", at);
        if (end == std::string::npos) break;
        found.push_back(xml_text(listing.body.substr(at + 5, end - at - 5)));
        at = end;
    }
    return found;
}

S3Object LocalS3Store::get(const std::string& key) const {
    std::string path;
    size_t start = 0;
    while (true) {
        const size_t slash = key.find('/', start);
        path += escaped(key.substr(start, slash - start));
        if (slash == std::string::npos) break;
        path += '/';
        start = slash + 1;
    }
    return signed_get(endpoint_ + "/" + bucket_ + "/" + path, ca_file_);
}
