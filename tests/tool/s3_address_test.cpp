// The S3 address of vxhls-segment: the object URLs an s3:// OUTPUT gives (AWS's and an endpoint's,
// keys encoded per part), what it refuses in one line, no secret shown, the signatures libcurl
// makes of the published Signature V4 examples (captured on a loopback listener), every signed
// header sent, and its requests (PUT, GET, DELETE, the listing) against s3rver.
#include "segment/store/s3_address.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording_server.h"
#include "s3_store.h"
#include "tool_harness.h"

namespace {

using vxhls_segment::make_s3_address;
using vxhls_segment::RemoteAddress;
using vxhls_segment::S3Settings;

const char kExampleKey[] = "AKIAIOSFODNN7EXAMPLE";
const char kExampleSecret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

std::map<std::string, std::string> example_credentials() {
    return {{"AWS_ACCESS_KEY_ID", kExampleKey}, {"AWS_SECRET_ACCESS_KEY", kExampleSecret}};
}

TEST(S3Address, GivesTheObjectsUrls) {
    struct Case {
        const char* name;
        std::string output;
        S3Settings settings;
        std::map<std::string, std::string> regions;  // AWS_REGION, AWS_DEFAULT_REGION
        std::string object;
        std::string url;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"AWS, the default region",
         "s3://media/live.m3u8",
         {},
         {},
         "live0.ts",
         "https://media.s3.us-east-1.amazonaws.com/live0.ts",
         "s3://media/live.m3u8 (us-east-1)"},
        {"AWS, a prefix of two levels, --s3-region",
         "s3://cams.example/front/door/live.m3u8",
         {"", "eu-west-1", ""},
         {{"AWS_REGION", "ap-south-1"}},
         "live.m3u8",
         "https://cams.example.s3.eu-west-1.amazonaws.com/front/door/live.m3u8",
         "s3://cams.example/front/door/live.m3u8 (eu-west-1)"},
        {"AWS_REGION before AWS_DEFAULT_REGION",
         "s3://media/live.m3u8",
         {},
         {{"AWS_REGION", "ap-south-1"}, {"AWS_DEFAULT_REGION", "eu-central-1"}},
         "live3.ts",
         "https://media.s3.ap-south-1.amazonaws.com/live3.ts",
         "s3://media/live.m3u8 (ap-south-1)"},
        {"AWS_DEFAULT_REGION alone",
         "s3://media/live.m3u8",
         {},
         {{"AWS_DEFAULT_REGION", "eu-central-1"}},
         "live3.ts",
         "https://media.s3.eu-central-1.amazonaws.com/live3.ts",
         "s3://media/live.m3u8 (eu-central-1)"},
        {"an endpoint, path-style",
         "s3://media/cams/live.m3u8",
         {"http://127.0.0.1:9000", "", ""},
         {},
         "live0.ts",
         "http://127.0.0.1:9000/media/cams/live0.ts",
         "s3://media/cams/live.m3u8 at http://127.0.0.1:9000 (us-east-1)"},
        {"an endpoint with a path of its own",
         "s3://media/live.m3u8",
         {"https://store.example/s3/", "garage", ""},
         {},
         "live0.ts",
         "https://store.example/s3/media/live0.ts",
         "s3://media/live.m3u8 at https://store.example/s3 (garage)"},
        {"an IPv6 endpoint",
         "s3://media/live.m3u8",
         {"http://[::1]:4568", "", ""},
         {},
         "live0.ts",
         "http://[::1]:4568/media/live0.ts",
         "s3://media/live.m3u8 at http://[::1]:4568 (us-east-1)"},
        {"keys encoded part by part",
         "s3://media/My Camera/\xe2\x82\xac/live.m3u8",
         {"http://127.0.0.1:9000", "", ""},
         {},
         "seg $1+2~a_b-c.ts",
         "http://127.0.0.1:9000/media/My%20Camera/%E2%82%AC/seg%20%241%2B2~a_b-c.ts",
         "s3://media/My Camera/\xe2\x82\xac/live.m3u8 at http://127.0.0.1:9000 (us-east-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> environment = example_credentials();
        environment.insert(c.regions.begin(), c.regions.end());
        const AwsEnvironment scoped(environment);
        std::string error;
        const std::unique_ptr<RemoteAddress> address =
            make_s3_address(c.output, c.settings, &error);
        ASSERT_NE(address, nullptr) << error;
        EXPECT_EQ(address->url_of(c.object), c.url);
        EXPECT_EQ(address->shown(), c.shown);
    }
}

TEST(S3Address, RefusesInOneLineAndShowsNoSecret) {
    struct Case {
        const char* name;
        std::string output;
        S3Settings settings;
        std::map<std::string, std::string> environment;
        std::string message;
    };
    const std::map<std::string, std::string> credentials = example_credentials();
    const std::vector<Case> cases = {
        {"not s3", "http://media/live.m3u8", {}, credentials, "not an s3://BUCKET"},
        {"bucket too short", "s3://ab/live.m3u8", {}, credentials, "3 to 63 characters"},
        {"bucket too long",
         "s3://" + std::string(64, 'a') + "/live.m3u8",
         {},
         credentials,
         "3 to 63 characters"},
        {"bucket in capitals", "s3://Media/live.m3u8", {}, credentials, "lowercase letters"},
        {"bucket with an underscore",
         "s3://my_media/live.m3u8",
         {},
         credentials,
         "lowercase letters"},
        {"bucket starting with a hyphen",
         "s3://-media/live.m3u8",
         {},
         credentials,
         "starts and ends"},
        {"bucket with two dots", "s3://me..dia/live.m3u8", {}, credentials, "two dots"},
        {"bucket an IP address", "s3://192.168.1.2/live.m3u8", {}, credentials, "IP address"},
        {"no bucket", "s3:///live.m3u8", {}, credentials, "no bucket"},
        {"credentials in the URL",
         "s3://AKIAIOSFODNN7EXAMPLE:wJalrXUtnFEMI@media/live.m3u8",
         {},
         credentials,
         "s3://...@media: no user or password"},
        {"no playlist", "s3://media", {}, credentials, "no playlist"},
        {"no playlist after a slash", "s3://media/", {}, credentials, "no playlist"},
        {"not a playlist", "s3://media/live.ts", {}, credentials, ".m3u8"},
        {"an empty part", "s3://media//live.m3u8", {}, credentials, "empty, . or .."},
        {"a part ..", "s3://media/a/../live.m3u8", {}, credentials, "empty, . or .."},
        {"endpoint not http",
         "s3://media/live.m3u8",
         {"ftp://store.example/", "", ""},
         credentials,
         "http:// or https://"},
        {"endpoint not a URL",
         "s3://media/live.m3u8",
         {"store.example:9000", "", ""},
         credentials,
         "--s3-endpoint"},
        {"endpoint with credentials",
         "s3://media/live.m3u8",
         {"http://AKIAIOSFODNN7EXAMPLE:wJalrXUtnFEMI@store.example/", "", ""},
         credentials,
         "no user or password"},
        {"endpoint with a query",
         "s3://media/live.m3u8",
         {"http://store.example/?a=1", "", ""},
         credentials,
         "no query"},
        {"region with a colon",
         "s3://media/live.m3u8",
         {"", "us:east", ""},
         credentials,
         "letters, digits"},
        {"region from the environment",
         "s3://media/live.m3u8",
         {},
         {{"AWS_ACCESS_KEY_ID", kExampleKey},
          {"AWS_SECRET_ACCESS_KEY", kExampleSecret},
          {"AWS_REGION", "eu west"}},
         "'eu west'"},
        {"no key",
         "s3://media/live.m3u8",
         {},
         {{"AWS_SECRET_ACCESS_KEY", kExampleSecret}},
         "needs AWS_ACCESS_KEY_ID in the environment"},
        {"no secret",
         "s3://media/live.m3u8",
         {},
         {{"AWS_ACCESS_KEY_ID", kExampleKey}},
         "needs AWS_SECRET_ACCESS_KEY in the environment"},
        {"an empty secret",
         "s3://media/live.m3u8",
         {},
         {{"AWS_ACCESS_KEY_ID", kExampleKey}, {"AWS_SECRET_ACCESS_KEY", ""}},
         "needs AWS_SECRET_ACCESS_KEY in the environment"},
        {"no credentials",
         "s3://media/live.m3u8",
         {},
         {},
         "needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AwsEnvironment scoped(c.environment);
        std::string error;
        EXPECT_EQ(make_s3_address(c.output, c.settings, &error), nullptr);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(error.find("wJalrXUtnFEMI"), std::string::npos) << error;
        EXPECT_EQ(error.find(kExampleKey), std::string::npos) << error;
    }

    // What an address shows names the bucket and the store, never the credentials.
    const AwsEnvironment scoped({{"AWS_ACCESS_KEY_ID", kExampleKey},
                                 {"AWS_SECRET_ACCESS_KEY", kExampleSecret},
                                 {"AWS_SESSION_TOKEN", "session-token-secret"}});
    std::string error;
    const auto address =
        make_s3_address("s3://media/live.m3u8", {"http://127.0.0.1:9000", "", ""}, &error);
    ASSERT_NE(address, nullptr) << error;
    for (const char* secret : {kExampleKey, kExampleSecret, "session-token-secret"}) {
        EXPECT_EQ(address->shown().find(secret), std::string::npos) << address->shown();
    }
}

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

void append_header(HeaderList* headers, const std::string& line) {
    curl_slist* grown = curl_slist_append(headers->get(), line.c_str());
    ASSERT_NE(grown, nullptr);
    (void)headers->release();
    headers->reset(grown);
}

struct Body {
    std::string bytes;
    size_t sent = 0;
};

size_t read_body(char* buffer, size_t size, size_t count, void* source) {
    auto* body = static_cast<Body*>(source);
    const size_t n = std::min(size * count, body->bytes.size() - body->sent);
    std::memcpy(buffer, body->bytes.data() + body->sent, n);
    body->sent += n;
    return n;
}

size_t ignore_body(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Sends a request to `url` with the connection made to the server's port instead (libcurl keeps
// the URL's host in the Host header and in what it signs); a PUT when `body` is given.
CURLcode send_to_server(CURL* handle, const RecordingServer& server, const std::string& url,
                        Body* body) {
    const std::string host = url.substr(7, url.find('/', 7) - 7);  // after "http://"
    const std::string connect_to = host + ":80:127.0.0.1:" + std::to_string(server.port());
    const HeaderList connect(curl_slist_append(nullptr, connect_to.c_str()));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, ignore_body);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 60L);
    if (body != nullptr) {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_body);
        curl_easy_setopt(handle, CURLOPT_READDATA, body);
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(body->bytes.size()));
    }
    return curl_easy_perform(handle);
}

// libcurl itself against the "get-vanilla" case of AWS's Signature V4 test suite: libcurl signs
// with the X-Amz-Date it is given instead of the clock's.
TEST(SignatureV4, LibcurlSignsThePublishedGetVanillaCase) {
    RecordingServer server;
    ASSERT_NE(server.port(), 0);
    const CurlHandle handle(curl_easy_init());
    ASSERT_NE(handle, nullptr);
    curl_easy_setopt(handle.get(), CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:service");
    curl_easy_setopt(handle.get(), CURLOPT_USERPWD,
                     "AKIDEXAMPLE:wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
    HeaderList headers;
    append_header(&headers, "X-Amz-Date: 20150830T123600Z");
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    ASSERT_EQ(send_to_server(handle.get(), server, "http://example.amazonaws.com/", nullptr),
              CURLE_OK);
    ASSERT_TRUE(server.wait_for(1, 60));
    const RecordedRequest request = server.requests().front();
    const std::string& head = request.head;
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET / HTTP/1.1");
    EXPECT_EQ(header_of(head, "Host"), "example.amazonaws.com");
    EXPECT_EQ(header_of(head, "Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
              "SignedHeaders=host;x-amz-date, "
              "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31")
        << head;
}

// The S3 address's signing (the access key and secret from the environment, the region, the
// service s3) and its key encoding against the examples of S3's Signature V4 documentation
// (a GET of bytes 0-9 of test.txt, a PUT of "test$file.text"), for which the request gives its
// payload's hash and date as the examples do. The examples' host is the bucket's global one.
TEST(SignatureV4, TheS3AddressSignsThePublishedS3Examples) {
    struct Case {
        const char* name;
        std::string object;
        std::vector<std::string> headers;
        std::optional<std::string> body;
        std::string request_line;
        std::string authorization;
    };
    const std::vector<Case> cases = {
        {"GET Object",
         "test.txt",
         {"Range: bytes=0-9",
          "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
          "x-amz-date: 20130524T000000Z"},
         std::nullopt,
         "GET /test.txt HTTP/1.1",
         "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
         "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
         "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT Object",
         "test$file.text",
         {"Date: Fri, 24 May 2013 00:00:00 GMT", "x-amz-date: 20130524T000000Z",
          "x-amz-storage-class: REDUCED_REDUNDANCY",
          "x-amz-content-sha256: 44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
         std::string("Welcome to Amazon S3."),
         "PUT /test%24file.text HTTP/1.1",
         "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
         "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class, "
         "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AwsEnvironment scoped(example_credentials());
        std::string error;
        const auto address =
            make_s3_address("s3://examplebucket/live.m3u8", {"", "us-east-1", ""}, &error);
        ASSERT_NE(address, nullptr) << error;
        const std::string url = address->url_of(c.object);
        const std::string path = url.substr(url.find(".amazonaws.com/") + 14);
        RecordingServer server;
        ASSERT_NE(server.port(), 0);
        const CurlHandle handle(curl_easy_init());
        ASSERT_NE(handle, nullptr);
        HeaderList headers;
        for (const std::string& line : c.headers) append_header(&headers, line);
        curl_slist* list = headers.release();
        ASSERT_TRUE(address->configure(handle.get(), &list, &error)) << error;
        headers.reset(list);
        curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
        std::optional<Body> body;
        if (c.body) body = Body{*c.body, 0};
        ASSERT_EQ(
            send_to_server(handle.get(), server, "http://examplebucket.s3.amazonaws.com" + path,
                           body ? &*body : nullptr),
            CURLE_OK);
        ASSERT_TRUE(server.wait_for(1, 60));
        const RecordedRequest request = server.requests().front();
        const std::string& head = request.head;
        EXPECT_EQ(head.substr(0, head.find("\r\n")), c.request_line);
        EXPECT_EQ(header_of(head, "Authorization"), c.authorization) << head;
        if (c.body) {
            EXPECT_EQ(request.body, *c.body);
        }
    }
}

// A request as the store sends it (a segment's PUT with its Content-Type and Cache-Control, on
// the clock's date, with a session token): S3 recomputes the signature from the headers the
// request carries, so every header libcurl signed is there once, the token among them, and the
// unsigned payload is said.
TEST(SignatureV4, EverySignedHeaderIsSentOnce) {
    const AwsEnvironment scoped({{"AWS_ACCESS_KEY_ID", kExampleKey},
                                 {"AWS_SECRET_ACCESS_KEY", kExampleSecret},
                                 {"AWS_SESSION_TOKEN", "FwoGZXIvYXdzEXAMPLETOKEN"}});
    std::string error;
    const auto address =
        make_s3_address("s3://media/cams/live.m3u8", {"", "eu-west-1", ""}, &error);
    ASSERT_NE(address, nullptr) << error;
    RecordingServer server;
    ASSERT_NE(server.port(), 0);
    const CurlHandle handle(curl_easy_init());
    ASSERT_NE(handle, nullptr);
    HeaderList headers;
    append_header(&headers, "Content-Type: video/mp2t");
    append_header(&headers, "Cache-Control: max-age=31536000, immutable");
    curl_slist* list = headers.release();
    ASSERT_TRUE(address->configure(handle.get(), &list, &error)) << error;
    headers.reset(list);
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    Body body{std::string(3000, 'G'), 0};
    const std::string url = address->url_of("live0.ts");
    ASSERT_EQ(url, "https://media.s3.eu-west-1.amazonaws.com/cams/live0.ts");
    ASSERT_EQ(send_to_server(handle.get(), server,
                             "http://media.s3.eu-west-1.amazonaws.com/cams/live0.ts", &body),
              CURLE_OK);
    ASSERT_TRUE(server.wait_for(1, 60));
    const RecordedRequest request = server.requests().front();
    const std::string& head = request.head;
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "PUT /cams/live0.ts HTTP/1.1");
    EXPECT_EQ(request.body, body.bytes);
    const std::string authorization = header_of(head, "Authorization");
    EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/", 0), 0u)
        << authorization;
    EXPECT_NE(authorization.find("/eu-west-1/s3/aws4_request"), std::string::npos) << authorization;
    const size_t from = authorization.find("SignedHeaders=") + 14;
    const std::string signed_list =
        authorization.substr(from, authorization.find(',', from) - from);
    EXPECT_EQ(signed_list,
              "cache-control;content-type;host;x-amz-content-sha256;x-amz-date;"
              "x-amz-security-token");
    size_t start = 0;
    while (start <= signed_list.size()) {
        const size_t end = std::min(signed_list.find(';', start), signed_list.size());
        const std::string name = signed_list.substr(start, end - start);
        EXPECT_EQ(headers_named(head, name).size(), 1u) << name << "\n" << head;
        start = end + 1;
    }
    EXPECT_EQ(header_of(head, "x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    EXPECT_EQ(header_of(head, "x-amz-security-token"), "FwoGZXIvYXdzEXAMPLETOKEN");
    EXPECT_EQ(header_of(head, "Content-Length"), "3000");
}

// A request through the address to s3rver: `method` on object `name` with `headers`; a PUT's
// body is `body`. Gives the HTTP status, 0 when the request failed.
long store_request(const RemoteAddress& address, const std::string& method, const std::string& name,
                   const std::vector<std::string>& header_lines, const std::string& bytes = "") {
    const CurlHandle handle(curl_easy_init());
    if (handle == nullptr) return 0;
    HeaderList headers;
    for (const std::string& line : header_lines) append_header(&headers, line);
    curl_slist* list = headers.release();
    std::string error;
    const bool configured = address.configure(handle.get(), &list, &error);
    headers.reset(list);
    EXPECT_TRUE(configured) << error;
    const std::string url = address.url_of(name);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, ignore_body);
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, 60L);
    Body body{bytes, 0};
    if (method == "PUT") {
        curl_easy_setopt(handle.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle.get(), CURLOPT_READFUNCTION, read_body);
        curl_easy_setopt(handle.get(), CURLOPT_READDATA, &body);
        curl_easy_setopt(handle.get(), CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(bytes.size()));
    } else {
        curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (curl_easy_perform(handle.get()) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The requests the store makes, through the address, to s3rver: objects put under a prefix that
// needs encoding come back whole with their Content-Type and Cache-Control, are listed under
// their keys, and are gone after a DELETE.
TEST(S3Address, PutsListsAndDeletesObjectsInAnS3CompatibleStore) {
    const std::string folder = fresh_folder("S3AddressStore");
    const LocalS3Store store(folder, "media");
    ASSERT_EQ(store.error(), "");
    const AwsEnvironment scoped(
        {{"AWS_ACCESS_KEY_ID", kS3AccessKey}, {"AWS_SECRET_ACCESS_KEY", kS3SecretKey}});
    std::string error;
    const auto address = make_s3_address("s3://media/front door/\xe2\x82\xac+1/live.m3u8",
                                         {store.endpoint(), "", ""}, &error);
    ASSERT_NE(address, nullptr) << error;
    const std::string prefix = "front door/\xe2\x82\xac+1/";

    std::string segment(70000, '\0');
    for (size_t i = 0; i < segment.size(); ++i) segment[i] = static_cast<char>(i * 7 % 251);
    const std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n";
    struct Put {
        std::string name;
        std::string content_type;
        std::string cache_control;
        std::string bytes;
    };
    const std::vector<Put> puts = {
        {"live0.ts", "video/mp2t", "max-age=31536000, immutable", segment},
        {"live1.ts", "video/mp2t", "max-age=31536000, immutable", segment.substr(1000)},
        {"live.m3u8", "application/vnd.apple.mpegurl", "max-age=1", playlist},
    };
    for (const Put& put : puts) {
        SCOPED_TRACE(put.name);
        EXPECT_EQ(store_request(
                      *address, "PUT", put.name,
                      {"Content-Type: " + put.content_type, "Cache-Control: " + put.cache_control},
                      put.bytes),
                  200);
        const S3Object object = store.get(prefix + put.name);
        EXPECT_EQ(object.status, 200);
        EXPECT_TRUE(object.body == put.bytes) << object.body.size() << " bytes";
        EXPECT_EQ(object.content_type, put.content_type);
        EXPECT_EQ(object.cache_control, put.cache_control);
    }
    EXPECT_EQ(
        store.keys(prefix),
        (std::vector<std::string>{prefix + "live.m3u8", prefix + "live0.ts", prefix + "live1.ts"}));

    EXPECT_EQ(store_request(*address, "DELETE", "live0.ts", {}), 204);
    EXPECT_EQ(store.get(prefix + "live0.ts").status, 404);
    EXPECT_EQ(store.keys(prefix),
              (std::vector<std::string>{prefix + "live.m3u8", prefix + "live1.ts"}));
}

}  // namespace
