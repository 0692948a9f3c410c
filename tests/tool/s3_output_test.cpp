// vxhls-segment with an s3:// OUTPUT: a window with deletion, and two runs joined by --continue,
// leave in s3rver's bucket exactly what they leave in a folder, byte for byte, typed and cached
// as a CDN wants them; and the requests it sends (recorded on a loopback server standing in for the
// store) are signed whole, session token included, each PUT with its length, each DELETE
// without a body, every playlist after the segments it lists, and no secret printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recording_server.h"
#include "s3_store.h"
#include "tool_harness.h"

namespace {

const char kSessionToken[] = "IQoJb3JpZ2luX2VjEXAMPLETOKEN";

std::string window_clip() {
    return clip("h264_aac_30s.mp4",
                "-f lavfi -i testsrc2=size=160x120:rate=25 "
                "-f lavfi -i sine -c:v libx264 -g 25 "
                "-c:a aac -t 30");
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The segment names a playlist lists.
std::vector<std::string> listed(const std::string& playlist) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < playlist.size()) {
        const size_t end = std::min(playlist.find('\n', start), playlist.size());
        const std::string line = playlist.substr(start, end - start);
        if (!line.empty() && line[0] != '#') names.push_back(line);
        start = end + 1;
    }
    return names;
}

// Runs pushed to s3rver leave in the bucket exactly the files the same runs leave in a folder:
// a window with deletion, and two runs joined by --continue (the earlier playlist and its last
// segment read back from the bucket with signed GETs).
TEST(S3Output, RunsLeaveTheBucketAsTheyLeaveAFolder) {
    SKIP_WITHOUT_TOOL();
    const std::string input = window_clip();
    ASSERT_NE(input, "");
    struct Case {
        const char* name;
        const char* folder;
        std::vector<std::string> options;
        int runs;
        size_t most_objects;
    };
    const std::vector<Case> cases = {
        {"a window with deletion",
         "S3OutputWindow",
         {"--list-size", "5", "--delete-segments"},
         1,
         15},
        {"two runs joined by --continue",
         "S3OutputContinued",
         {"--continue", "--list-size", "8"},
         2,
         61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = fresh_folder(c.folder);
        const LocalS3Store store(root, "media");
        ASSERT_EQ(store.error(), "");
        const AwsEnvironment credentials(
            {{"AWS_ACCESS_KEY_ID", kS3AccessKey}, {"AWS_SECRET_ACCESS_KEY", kS3SecretKey}});
        for (int run = 0; run < c.runs; ++run) {
            std::vector<std::string> local_args = c.options;
            local_args.insert(local_args.end(), {input, root + "/local/live.m3u8"});
            const ToolRun local = run_tool(local_args, root + "/local-run");
            ASSERT_EQ(local.exit_code, 0) << local.err;
            std::vector<std::string> s3_args = c.options;
            s3_args.insert(s3_args.end(),
                           {"--s3-endpoint", store.endpoint(), "--spool", root + "/spool", input,
                            "s3://media/cams/front+door/live.m3u8"});
            const ToolRun pushed = run_tool(s3_args, root + "/s3-run");
            ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
            EXPECT_NE(pushed.out.find("0 given up"), std::string::npos) << pushed.out;
        }

        const std::string prefix = "cams/front+door/";
        std::vector<std::string> expected;
        for (const std::string& name : folder_entries(root + "/local")) {
            expected.push_back(prefix + name);
        }
        std::sort(expected.begin(), expected.end());
        const std::vector<std::string> keys = store.keys(prefix);
        EXPECT_EQ(keys, expected);
        EXPECT_LE(keys.size(), c.most_objects);

        // Read back, the objects are the folder runs' files, and the playlist with the segments
        // it lists is a presentation that FFmpeg reads and decodes.
        const std::string fetched = root + "/fetched";
        ASSERT_EQ(std::system(("mkdir -p '" + fetched + "'").c_str()), 0);
        const std::vector<std::string> in_playlist = listed(store.get(prefix + "live.m3u8").body);
        for (const std::string& key : keys) {
            SCOPED_TRACE(key);
            const std::string name = key.substr(prefix.size());
            const S3Object object = store.get(key);
            ASSERT_EQ(object.status, 200);
            EXPECT_TRUE(object.body == read_file(root + "/local/" + name)) << "bytes differ";
            const bool playlist = ends_with(name, ".m3u8");
            EXPECT_EQ(object.content_type,
                      playlist ? "application/vnd.apple.mpegurl" : "video/mp2t");
            EXPECT_NE(object.cache_control.find("max-age="), std::string::npos)
                << object.cache_control;
            if (!playlist) {
                EXPECT_NE(object.cache_control.find("immutable"), std::string::npos)
                    << object.cache_control;
            }
            if (playlist || std::count(in_playlist.begin(), in_playlist.end(), name) == 1) {
                write_file(fetched + "/" + name, object.body);
            }
        }
        check_presentation(fetched, true);
    }
}

// An https:// endpoint is verified: with its own certificate it is refused against the system's
// certificates (nothing stored), and taken with --ca-file.
TEST(S3Output, AnHttpsEndpointIsVerifiedAgainstTheCaFile) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip("s3_https.mp4",
                                   "-f lavfi -i testsrc2=size=160x120:rate=25 "
                                   "-f lavfi -i sine -c:v libx264 -g 25 -c:a aac -t 4");
    ASSERT_NE(input, "");
    const std::string root = fresh_folder("S3OutputHttps");
    const LocalS3Store store(root, "media", LocalS3Store::Transport::kHttps);
    ASSERT_EQ(store.error(), "");
    const AwsEnvironment credentials(
        {{"AWS_ACCESS_KEY_ID", kS3AccessKey}, {"AWS_SECRET_ACCESS_KEY", kS3SecretKey}});
    const std::vector<std::string> to_store = {"--s3-endpoint", store.endpoint(), "--spool",
                                               root + "/spool", "--upload-drain", "60"};

    std::vector<std::string> unverified_args = to_store;
    unverified_args.insert(unverified_args.end(), {input, "s3://media/cam/live.m3u8"});
    const ToolRun unverified = run_tool(unverified_args, root + "/unverified");
    EXPECT_EQ(unverified.exit_code, 1);
    EXPECT_NE(unverified.err.find("SSL certificate problem"), std::string::npos) << unverified.err;
    EXPECT_TRUE(store.keys("cam/").empty());

    std::vector<std::string> verified_args = to_store;
    verified_args.insert(verified_args.end(),
                         {"--ca-file", store.ca_file(), input, "s3://media/cam/live.m3u8"});
    const ToolRun verified = run_tool(verified_args, root + "/verified");
    ASSERT_EQ(verified.exit_code, 0) << verified.err;
    const std::vector<std::string> segments = listed(store.get("cam/live.m3u8").body);
    EXPECT_EQ(segments.size(), 4u);
    std::vector<std::string> expected = {"cam/live.m3u8"};
    for (const std::string& name : segments) expected.push_back("cam/" + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(store.keys("cam/"), expected);
}

// The names in a signed request's SignedHeaders.
std::vector<std::string> signed_headers(const std::string& authorization) {
    std::vector<std::string> names;
    const size_t from = authorization.find("SignedHeaders=");
    if (from == std::string::npos) return names;
    const size_t start = from + 14;
    const std::string list = authorization.substr(start, authorization.find(',', start) - start);
    size_t at = 0;
    while (at <= list.size()) {
        const size_t end = std::min(list.find(';', at), list.size());
        names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

TEST(S3Output, RequestsAreSignedWholeTypedAndInOrder) {
    SKIP_WITHOUT_TOOL();
    const std::string input = window_clip();
    ASSERT_NE(input, "");
    const std::string root = fresh_folder("S3OutputRequests");
    const std::vector<std::string> window = {"--list-size", "3", "--delete-segments"};
    std::vector<std::string> local_args = window;
    local_args.insert(local_args.end(), {input, root + "/local/live.m3u8"});
    const ToolRun local = run_tool(local_args, root + "/local-run");
    ASSERT_EQ(local.exit_code, 0) << local.err;

    RecordingServer server;
    ASSERT_NE(server.port(), 0);
    const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY";
    const AwsEnvironment credentials({{"AWS_ACCESS_KEY_ID", "AKIDTOOLTEST"},
                                      {"AWS_SECRET_ACCESS_KEY", secret},
                                      {"AWS_SESSION_TOKEN", kSessionToken},
                                      {"AWS_REGION", "ap-south-1"}});
    std::vector<std::string> s3_args = window;
    s3_args.insert(s3_args.end(), {"-v", "--s3-region", "eu-west-1", "--s3-endpoint",
                                   "http://127.0.0.1:" + std::to_string(server.port()), "--spool",
                                   root + "/spool", input, "s3://media/cams/front+door/live.m3u8"});
    const ToolRun pushed = run_tool(s3_args, root + "/s3-run");
    ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
    for (const std::string& hidden : {secret, std::string(kSessionToken)}) {
        EXPECT_EQ(pushed.out.find(hidden), std::string::npos) << pushed.out;
        EXPECT_EQ(pushed.err.find(hidden), std::string::npos) << pushed.err;
    }

    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    const std::string path = "/media/cams/front%2Bdoor/";
    std::set<std::string> stored;  // the objects there after each request
    std::string last_playlist;
    for (const RecordedRequest& request : requests) {
        SCOPED_TRACE(request.head);
        EXPECT_EQ(request.connection, 1) << "one connection for every request";
        ASSERT_EQ(request.target.rfind(path, 0), 0u);
        const std::string name = request.target.substr(path.size());
        const std::string authorization = header_of(request.head, "Authorization");
        EXPECT_EQ(authorization.rfind("AWS4-HMAC-SHA256 Credential=AKIDTOOLTEST/", 0), 0u);
        EXPECT_NE(authorization.find("/eu-west-1/s3/aws4_request"), std::string::npos);
        // S3 checks the signature over the headers the request carries: each signed one is
        // there, once.
        const std::vector<std::string> names = signed_headers(authorization);
        for (const char* needed :
             {"host", "x-amz-content-sha256", "x-amz-date", "x-amz-security-token"}) {
            EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
        }
        for (const std::string& signed_name : names) {
            EXPECT_EQ(headers_named(request.head, signed_name).size(), 1u) << signed_name;
        }
        EXPECT_EQ(header_of(request.head, "x-amz-security-token"), kSessionToken);
        EXPECT_EQ(header_of(request.head, "Transfer-Encoding"), "");
        if (request.method == "PUT") {
            EXPECT_EQ(header_of(request.head, "Content-Length"),
                      std::to_string(request.body.size()));
            const bool playlist = name == "live.m3u8";
            EXPECT_EQ(header_of(request.head, "Content-Type"),
                      playlist ? "application/vnd.apple.mpegurl" : "video/mp2t");
            EXPECT_NE(header_of(request.head, "Cache-Control"), "");
            if (playlist) {
                for (const std::string& segment : listed(request.body)) {
                    EXPECT_EQ(stored.count(segment), 1u) << segment << " listed but not stored";
                }
                last_playlist = request.body;
            }
            stored.insert(name);
        } else {
            ASSERT_EQ(request.method, "DELETE");
            EXPECT_EQ(request.body, "");
            EXPECT_TRUE(header_of(request.head, "Content-Length").empty() ||
                        header_of(request.head, "Content-Length") == "0");
            EXPECT_EQ(stored.erase(name), 1u) << name << " deleted but not stored";
        }
    }
    // What the requests leave is what the folder run left, the final playlist among it.
    const std::vector<std::string> local_files = folder_entries(root + "/local");
    EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.end()),
              std::vector<std::string>(local_files.begin(), local_files.end()));
    EXPECT_EQ(last_playlist, read_file(root + "/local/live.m3u8"));
}

// What the S3 address refuses ends the run before the input is read, in one line (exit 1), with
// no secret in it.
TEST(S3Output, RefusesABadAddressInOneLine) {
    SKIP_WITHOUT_TOOL();
    const std::string input = window_clip();
    ASSERT_NE(input, "");
    const std::string root = fresh_folder("S3OutputRefused");
    const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzEXAMPLEKEY";
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> args;
        const char* message;
    };
    const std::map<std::string, std::string> credentials = {{"AWS_ACCESS_KEY_ID", "AKIDTOOLTEST"},
                                                            {"AWS_SECRET_ACCESS_KEY", secret}};
    const std::vector<Case> cases = {
        {"no credentials", {}, {"s3://media/live.m3u8"}, "AWS_ACCESS_KEY_ID and AWS_SECRET"},
        {"no secret",
         {{"AWS_ACCESS_KEY_ID", "AKIDTOOLTEST"}},
         {"s3://media/live.m3u8"},
         "needs AWS_SECRET_ACCESS_KEY"},
        {"a bucket name S3 refuses", credentials, {"s3://my_media/live.m3u8"}, "lowercase"},
        {"an endpoint with credentials",
         credentials,
         {"--s3-endpoint", "http://AKIDTOOLTEST:EndpointPassword1@127.0.0.1:9/",
          "s3://media/live.m3u8"},
         "no user or password"},
        {"a region with a colon",
         credentials,
         {"--s3-region", "eu:west", "s3://media/live.m3u8"},
         "letters, digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AwsEnvironment scoped(c.environment);
        std::vector<std::string> args = {"--spool", root + "/spool", input};
        args.insert(args.end() - 1, c.args.begin(), c.args.end() - 1);
        args.push_back(c.args.back());
        const ToolRun run = run_tool(args, root + "/run");
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("EndpointPassword1"), std::string::npos) << run.err;
        EXPECT_FALSE(exists(root + "/spool")) << "nothing spooled";
    }
}

}  // namespace
