// s3rver, the S3-compatible store of the S3 tests: started from tests/tool/s3rver (where
// scripts/install-deps puts it) on a free loopback port with a folder of its own and one bucket,
// and stopped when it goes; over HTTP or HTTPS. It takes the access key S3RVER (with any secret)
// and checks no Signature V4 signature. Its objects are read back through libcurl, which signs
// those requests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tool_harness.h"

// The credentials the store takes.
inline constexpr char kS3AccessKey[] = "S3RVER";
inline constexpr char kS3SecretKey[] = "S3RVER";

// The AWS variables of the environment (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY,
// AWS_SESSION_TOKEN, AWS_REGION, AWS_DEFAULT_REGION) as `values` gives them, the others unset,
// for one test (and the tool it starts); put back as they were afterwards.
class AwsEnvironment {
public:
    explicit AwsEnvironment(const std::map<std::string, std::string>& values);
    ~AwsEnvironment();
    AwsEnvironment(const AwsEnvironment&) = delete;
    AwsEnvironment& operator=(const AwsEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// An object as a GET gives it back.
struct S3Object {
    long status = 0;  // HTTP status; 0 when the request failed
    std::string body;
    std::string content_type;
    std::string cache_control;
};

class LocalS3Store {
public:
    enum class Transport { kHttp, kHttps };
    // Starts the store with its data under `folder`, with `bucket` made; over HTTPS with a
    // certificate for 127.0.0.1 that the openssl command makes, whose PEM is ca_file().
    LocalS3Store(const std::string& folder, const std::string& bucket,
                 Transport transport = Transport::kHttp);
    ~LocalS3Store();
    LocalS3Store(const LocalS3Store&) = delete;
    LocalS3Store& operator=(const LocalS3Store&) = delete;

    // Empty when the store listens; else why it does not.
    const std::string& error() const { return error_; }
    // "http://127.0.0.1:PORT" (or https://), for --s3-endpoint.
    const std::string& endpoint() const { return endpoint_; }
    const std::string& ca_file() const { return ca_file_; }  // empty over HTTP

    // The keys under `prefix` in the bucket, in the listing's (sorted) order.
    std::vector<std::string> keys(const std::string& prefix) const;
    S3Object get(const std::string& key) const;

private:
    std::string bucket_;
    Process process_;
    std::string endpoint_;
    std::string ca_file_;
    std::string error_;
};
