// vxhls-segment with an http:// OUTPUT against a real nginx (WebDAV PUT and DELETE) on the
// loopback: a file pushed leaves the origin exactly what a local run leaves, over one connection
// with the content types, caching and bodiless DELETEs an origin wants; a player polling the live
// playlist never finds a listed segment missing; an origin that goes away, answers 503 or turns
// slow for a while gets every segment afterwards, in order; a spool too small for an outage gives
// up the oldest segments, names them and marks the gap; an origin that refuses ends the run; and
// no secret (a header's value, a URL's password) shows in anything the tool prints.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nginx_origin.h"
#include "tcp_test_source.h"
#include "tool_harness.h"

namespace {

std::string clip_of(int seconds) {
    return clip("push_" + std::to_string(seconds) + "s.mp4",
                "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine "
                "-c:v libx264 -g 25 -c:a aac -t " +
                    std::to_string(seconds));
}

bool is_segment(const std::string& uri) {
    return uri.size() > 3 && uri.compare(uri.size() - 3, 3, ".ts") == 0;
}

// liveN.ts's N.
int segment_number(const std::string& uri) {
    const size_t digits = uri.find_first_of("0123456789");
    return digits == std::string::npos ? -1 : std::stoi(uri.substr(digits));
}

// The segments the origin took, in the order it took them.
std::vector<std::string> stored_segments(const NginxOrigin& origin) {
    std::vector<std::string> stored;
    for (const AccessLine& line : origin.access_log()) {
        if (line.method == "PUT" && is_segment(line.uri) && line.status / 100 == 2) {
            stored.push_back(line.uri);
        }
    }
    return stored;
}

// Waits until `text` shows in what the process printed on standard error, up to `seconds`.
bool wait_for_stderr(const Process& process, const std::string& text, double seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (read_file(process.scratch + ".stderr").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(ToolPush, AFilePushedLeavesTheOriginWhatALocalRunLeaves) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string input = clip_of(30);
    ASSERT_FALSE(input.empty());
    const std::string local = fresh_folder("push_local");
    ASSERT_EQ(run_tool({"-q", "--list-size", "5", "--delete-segments", input, local + "/live.m3u8"},
                       local + "/../push_local_run")
                  .exit_code,
              0);

    const std::string scratch = fresh_folder("push_file");
    NginxOrigin origin(scratch + "/nginx");
    // The origin's own authentication, which only the header file carries.
    ASSERT_TRUE(origin.start(std::string("if ($http_authorization != \"Bearer s3cret-token\") { "
                                         "return 401; } ") +
                             kDavLocation));
    write_file(scratch + "/headers", "# the origin's token\nAuthorization: Bearer s3cret-token\n");
    const ToolRun run =
        run_tool({"-v", "--list-size", "5", "--delete-segments", "--http-header-file",
                  scratch + "/headers", "--spool", scratch + "/spool", "--metrics-file",
                  scratch + "/metrics.prom", input, origin.url("cam/live.m3u8")},
                 scratch + "/run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
    // -v shows each request, the header's value not.
    EXPECT_NE(run.err.find("PUT " + origin.url("cam/live0.ts") + ": 201 ("), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("uploads: "), std::string::npos) << run.out;
    // The metrics at the end: every upload done.
    const std::string metrics = read_file(scratch + "/metrics.prom");
    for (const char* sample : {"vxhls_segments_given_up_total{camera=\"live\"} 0\n",
                               "vxhls_upload_queue_requests{camera=\"live\"} 0\n",
                               "vxhls_upload_refusals_total{camera=\"live\"} 0\n",
                               "vxhls_uploads_total{camera=\"live\"} "}) {
        EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
    }

    // Byte for byte what the local run left.
    const std::string pushed = origin.root() + "/cam";
    const std::vector<std::string> names = folder_entries(local);
    EXPECT_EQ(folder_entries(pushed), names);
    for (const std::string& name : names) {
        EXPECT_TRUE(read_file(pushed + "/" + name) == read_file(local + "/" + name)) << name;
    }
    // Segments past the window stay for the hold, in both folders alike.
    const PlaylistCheck playlist = check_playlist(read_file(pushed + "/live.m3u8"));
    EXPECT_TRUE(playlist.error.empty()) << playlist.error;
    for (const std::string& name : playlist.segments) check_segment(pushed + "/" + name, true);

    const std::vector<AccessLine> log = origin.access_log();
    ASSERT_FALSE(log.empty());
    size_t deletes = 0;
    std::string last_playlist_cache;
    for (const AccessLine& line : log) {
        SCOPED_TRACE(line.method + " " + line.uri);
        EXPECT_LT(line.status, 400);
        EXPECT_EQ(line.connection, log.front().connection) << "a new connection";
        const bool segment = is_segment(line.uri);
        if (line.method == "DELETE") {
            ++deletes;
            EXPECT_EQ(line.status, 204);
            EXPECT_EQ(line.transfer_encoding, "-");
            EXPECT_EQ(line.content_length, "-");
        } else if (segment) {
            EXPECT_EQ(line.content_type, "video/mp2t");
            EXPECT_EQ(line.cache_control, "public, max-age=31536000, immutable");
            EXPECT_NE(line.content_length, "-");
        } else {
            EXPECT_EQ(line.content_type, "application/vnd.apple.mpegurl");
            if (!last_playlist_cache.empty()) {
                EXPECT_EQ(last_playlist_cache, "max-age=1");
            }
            last_playlist_cache = line.cache_control;
        }
    }
    EXPECT_GT(deletes, 0u);
    // The final playlist never changes again.
    EXPECT_EQ(last_playlist_cache, "public, max-age=31536000, immutable");
}

// --continue fetches the earlier playlist and its last segment from the origin: two runs, the
// first onto an origin without a playlist, leave what two runs into a folder leave.
TEST(ToolPush, ContinuedRunsLeaveTheOriginWhatTheyLeaveInAFolder) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string input = clip_of(12);
    ASSERT_FALSE(input.empty());
    const std::string local = fresh_folder("push_continue_local");
    const std::string scratch = fresh_folder("push_continue");
    NginxOrigin origin(scratch + "/nginx");
    ASSERT_TRUE(origin.start());
    // Every segment kept, and a window with deletion: the second run also removes, after their
    // hold, the files the first one still held when it ended, which the origin cannot list.
    const std::vector<std::vector<std::string>> windows = {
        {}, {"--list-size", "3", "--delete-segments"}};
    for (size_t w = 0; w < windows.size(); ++w) {
        SCOPED_TRACE("window " + std::to_string(w));
        const std::string local_folder = local + "/" + std::to_string(w);
        const std::string cam = "cam" + std::to_string(w);
        for (int run_number = 0; run_number < 2; ++run_number) {
            SCOPED_TRACE("run " + std::to_string(run_number));
            const std::string name = std::to_string(w) + "-" + std::to_string(run_number);
            std::vector<std::string> local_args = {"-q", "--continue"};
            local_args.insert(local_args.end(), windows[w].begin(), windows[w].end());
            local_args.insert(local_args.end(), {input, local_folder + "/live.m3u8"});
            ASSERT_EQ(run_tool(local_args, scratch + "/local" + name).exit_code, 0);
            std::vector<std::string> push_args = {"--continue", "--spool", scratch + "/spool"};
            push_args.insert(push_args.end(), windows[w].begin(), windows[w].end());
            push_args.insert(push_args.end(), {input, origin.url(cam + "/live.m3u8")});
            const ToolRun run = run_tool(push_args, scratch + "/push" + name);
            ASSERT_EQ(run.exit_code, 0) << run.err;
        }
        const std::string pushed = origin.root() + "/" + cam;
        const std::vector<std::string> names = folder_entries(local_folder);
        EXPECT_EQ(folder_entries(pushed), names);
        for (const std::string& name : names) {
            EXPECT_TRUE(read_file(pushed + "/" + name) == read_file(local_folder + "/" + name))
                << name;
        }
        const PlaylistCheck playlist = check_playlist(read_file(pushed + "/live.m3u8"));
        if (windows[w].empty()) {
            EXPECT_EQ(playlist.discontinuities.size(), 1u);
            check_presentation(pushed, true);
        } else {
            EXPECT_EQ(playlist.segments.size(), 3u);
            for (const std::string& segment : playlist.segments)
                check_segment(pushed + "/" + segment, true);
        }
    }
}

// A live source killed and served again with another picture size under --reconnect: the origin
// gets the next muxer's segments after one discontinuity, every listed segment there and playable,
// and the final playlist once SIGTERM ends the run.
TEST(ToolPush, ASourceThatComesBackGoesOnAtTheOrigin) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string scratch = fresh_folder("push_reconnect");
    NginxOrigin origin(scratch + "/nginx");
    ASSERT_TRUE(origin.start());
    const int port = free_port();
    Process first = serve_tcp_source(port, "320x240", 25, 60, scratch + "/first");
    Process tool =
        start_tool({"--reconnect", "--stall-timeout", "3", "--spool", scratch + "/spool",
                    "tcp://127.0.0.1:" + std::to_string(port), origin.url("cam/live.m3u8")},
                   scratch + "/run");
    const std::string pushed = origin.root() + "/cam";
    ASSERT_TRUE(wait_for_segments(pushed + "/live.m3u8", 3, 60));
    signal_process(first, SIGKILL);
    (void)finish_process(first, 10);
    Process second = serve_tcp_source(port, "160x120", 25, 4, scratch + "/second");
    EXPECT_EQ(finish_process(second, 60).exit_code, 0);
    ASSERT_TRUE(wait_for_segments(pushed + "/live.m3u8", 6, 60));
    signal_process(tool, SIGTERM);
    const ToolRun run = finish_process(tool, 60);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const PlaylistCheck playlist = check_playlist(read_file(pushed + "/live.m3u8"));
    EXPECT_TRUE(playlist.ended);
    EXPECT_EQ(playlist.discontinuities.size(), 1u);
    check_presentation(pushed, true);
}

TEST(ToolPush, APlayerPollingTheLivePlaylistFindsEverySegmentItLists) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string input = clip_of(12);
    ASSERT_FALSE(input.empty());
    const std::string scratch = fresh_folder("push_poll");
    NginxOrigin origin(scratch + "/nginx");
    ASSERT_TRUE(origin.start());
    Process tool = start_tool({"-q", "--realtime", "--list-size", "3", "--delete-segments",
                               "--spool", scratch + "/spool", input, origin.url("cam/live.m3u8")},
                              scratch + "/run");
    ASSERT_TRUE(wait_for_segments(origin.root() + "/cam/live.m3u8", 1, 60));
    int playlists = 0;
    std::vector<std::string> missing;
    // Until the final playlist, or long after the 12 s the run takes.
    for (bool ended = false; !ended && playlists < 1200;) {
        std::string text;
        if (http_get(origin.url("cam/live.m3u8"), &text)) {
            ++playlists;
            for (const std::string& name : check_playlist(text, false).segments) {
                if (!exists(origin.root() + "/cam/" + name)) missing.push_back(name);
            }
            ended = text.find("#EXT-X-ENDLIST") != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const ToolRun run = finish_process(tool);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_GT(playlists, 20);
    EXPECT_TRUE(missing.empty()) << "listed but not on the origin: " << missing.front();
    const PlaylistCheck final_playlist =
        check_playlist(read_file(origin.root() + "/cam/live.m3u8"));
    EXPECT_TRUE(final_playlist.error.empty()) << final_playlist.error;
    EXPECT_EQ(final_playlist.segments.size(), 3u);
}

// A fault the origin has for a while in the middle of a live run.
struct Fault {
    const char* name;
    int clip_seconds;
    std::function<void(NginxOrigin&)> make;  // in the middle of the run, returns when it is over
    bool retried;                            // whether requests must have been sent again
};

void wait_seconds(int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

const Fault kFaults[] = {
    {"Stopped20Seconds", 32,
     [](NginxOrigin& origin) {
         origin.stop();
         wait_seconds(20);
         ASSERT_TRUE(origin.start());
     },
     true},
    {"Answering503", 16,
     [](NginxOrigin& origin) {
         ASSERT_TRUE(origin.reload("return 503;"));
         wait_seconds(5);
         ASSERT_TRUE(origin.reload(kDavLocation));
     },
     true},
    // Every request waits for its turn at one a second: the uploads fall behind the segments.
    {"Slow", 16,
     [](NginxOrigin& origin) {
         ASSERT_TRUE(origin.reload(std::string("limit_req zone=slow burst=1000; ") + kDavLocation,
                                   "limit_req_zone $server_port zone=slow:1m rate=1r/s;"));
         wait_seconds(8);
         ASSERT_TRUE(origin.reload(kDavLocation));
     },
     false},
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

class ToolPushFault : public testing::TestWithParam<Fault> {};

TEST_P(ToolPushFault, EverySegmentArrivesAfterItInOrder) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const Fault& fault = GetParam();
    const std::string input = clip_of(fault.clip_seconds);
    ASSERT_FALSE(input.empty());
    const std::string scratch = fresh_folder(std::string("push_fault_") + fault.name);
    NginxOrigin origin(scratch + "/nginx");
    ASSERT_TRUE(origin.start());
    Process tool = start_tool({"--realtime", "--spool", scratch + "/spool", "--upload-drain", "120",
                               input, origin.url("cam/live.m3u8")},
                              scratch + "/run");
    ASSERT_TRUE(wait_for_segments(origin.root() + "/cam/live.m3u8", 3, 60));
    fault.make(origin);
    const ToolRun run = finish_process(tool, 240);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const std::string pushed = origin.root() + "/cam";
    const Reading reading = check_presentation(pushed, true);
    const PlaylistCheck playlist = check_playlist(read_file(pushed + "/live.m3u8"));
    EXPECT_TRUE(playlist.discontinuities.empty());
    EXPECT_GE(playlist.segments.size(), static_cast<size_t>(fault.clip_seconds - 1));
    const std::vector<std::string> stored = stored_segments(origin);
    ASSERT_EQ(stored.size(), playlist.segments.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i], "/cam/live" + std::to_string(i) + ".ts");
        EXPECT_EQ(playlist.segments[i], "live" + std::to_string(i) + ".ts");
    }
    EXPECT_NE(run.out.find(" 0 given up"), std::string::npos) << run.out;
    if (fault.retried) {
        EXPECT_EQ(run.out.find(" 0 retried"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("requests wait and are sent again"), std::string::npos) << run.err;
    }
    (void)reading;
}

INSTANTIATE_TEST_SUITE_P(Origin, ToolPushFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param.name);
                         });

TEST(ToolPush, AFullSpoolGivesUpTheOldestSegmentsNamedAndMarked) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string input = clip_of(25);
    ASSERT_FALSE(input.empty());
    const std::string scratch = fresh_folder("push_spool_full");
    NginxOrigin origin(scratch + "/nginx");
    // Started once for its port, then away while the whole file is segmented.
    ASSERT_TRUE(origin.start());
    origin.stop();
    Process tool = start_tool({"--spool", scratch + "/spool", "--spool-size", "60K",
                               "--upload-drain", "120", input, origin.url("cam/live.m3u8")},
                              scratch + "/run");
    ASSERT_TRUE(wait_for_stderr(tool, "queued requests", 60));
    ASSERT_TRUE(origin.start());
    const ToolRun run = finish_process(tool, 240);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const std::string pushed = origin.root() + "/cam";
    const PlaylistCheck playlist = check_playlist(read_file(pushed + "/live.m3u8"));
    ASSERT_TRUE(playlist.error.empty()) << playlist.error;
    EXPECT_FALSE(playlist.discontinuities.empty());
    const std::set<std::string> listed(playlist.segments.begin(), playlist.segments.end());
    int given_up = 0;
    for (int i = 0; i < 25; ++i) {
        const std::string name = "live" + std::to_string(i) + ".ts";
        if (run.err.find("segment " + name + " given up") == std::string::npos) continue;
        ++given_up;
        EXPECT_EQ(listed.count(name), 0u) << name;
        EXPECT_FALSE(exists(pushed + "/" + name)) << name;
    }
    EXPECT_GT(given_up, 0) << run.err;
    EXPECT_NE(run.out.find(" " + std::to_string(given_up) + " given up"), std::string::npos)
        << run.out;
    for (const std::string& name : playlist.segments) {
        EXPECT_TRUE(exists(pushed + "/" + name)) << name;
        check_segment(pushed + "/" + name, true);
    }
    // The oldest went: what is listed after the gap runs on to the end.
    const std::vector<std::string> stored = stored_segments(origin);
    EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end(), [](const auto& a, const auto& b) {
        return segment_number(a) < segment_number(b);
    }));
    EXPECT_EQ(playlist.segments.back(), "live24.ts");
}

// SIGTERM in the middle of a live run to a slow origin: what is queued is sent before the tool
// exits, which it says with its time limit.
TEST(ToolPush, AStopSendsWhatIsQueuedFirst) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string input = clip_of(16);
    ASSERT_FALSE(input.empty());
    const std::string scratch = fresh_folder("push_stop");
    NginxOrigin origin(scratch + "/nginx");
    ASSERT_TRUE(origin.start(std::string("limit_req zone=slow burst=1000; ") + kDavLocation,
                             "limit_req_zone $server_port zone=slow:1m rate=2r/s;"));
    Process tool = start_tool({"--realtime", "--spool", scratch + "/spool", "--upload-drain", "120",
                               input, origin.url("cam/live.m3u8")},
                              scratch + "/run");
    ASSERT_TRUE(wait_for_segments(origin.root() + "/cam/live.m3u8", 4, 60));
    signal_process(tool, SIGTERM);
    const ToolRun run = finish_process(tool, 180);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("queued requests to " + origin.url("cam/") + " (for up to 120 s"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find(" 0 queued"), std::string::npos) << run.out;
    const std::string pushed = origin.root() + "/cam";
    const PlaylistCheck playlist = check_playlist(read_file(pushed + "/live.m3u8"));
    ASSERT_TRUE(playlist.error.empty()) << playlist.error;
    EXPECT_EQ(stored_segments(origin).size(), playlist.segments.size());
    check_presentation(pushed, true);
}

// An origin that never comes back: the run's end waits --upload-drain seconds, then fails.
TEST(ToolPush, WhatTheDrainCannotSendFailsTheRun) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string scratch = fresh_folder("push_drain");
    NginxOrigin origin(scratch + "/nginx");
    ASSERT_TRUE(origin.start());
    origin.stop();
    const ToolRun run = run_tool({"--spool", scratch + "/spool", "--upload-drain", "1", clip_of(12),
                                  origin.url("cam/live.m3u8")},
                                 scratch + "/run");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(" requests to " + origin.url("cam/") + " not sent within 1 s"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("ended: uploads not finished"), std::string::npos) << run.out;

    // What that run left in the spool was never listed on the origin: the next run into the same
    // spool says so and starts with it empty, so its segments of the same names are its own.
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch + "/spool")) {
        left += entry.is_regular_file() ? 1 : 0;
    }
    ASSERT_GT(left, 0u);
    ASSERT_TRUE(origin.start());
    const ToolRun next =
        run_tool({"--spool", scratch + "/spool", clip_of(4), origin.url("cam/live.m3u8")},
                 scratch + "/next");
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_NE(next.err.find("removed " + std::to_string(left) + " segment"), std::string::npos)
        << next.err;
    EXPECT_TRUE(std::filesystem::is_empty(scratch + "/spool"));
    EXPECT_EQ(stored_segments(origin).size(), 4u);
}

TEST(ToolPush, AnOriginThatRefusesEndsTheRunWithoutShowingThePassword) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string input = clip_of(12);
    ASSERT_FALSE(input.empty());
    const std::string scratch = fresh_folder("push_refused");
    NginxOrigin origin(scratch + "/nginx");
    ASSERT_TRUE(origin.start("return 403;"));
    const std::string url =
        "http://camera:hunter2@127.0.0.1:" + std::to_string(origin.port()) + "/cam/live.m3u8";
    const ToolRun run =
        run_tool({"-v", "--spool", scratch + "/spool", input, url}, scratch + "/run");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("PUT http://camera@127.0.0.1:" + std::to_string(origin.port()) +
                           "/cam/live0.ts: the origin answered 403\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("refused 3 requests in a row"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("hunter2"), std::string::npos) << run.out;
}

// HTTPS is verified: against the system's certificates an origin with its own certificate is
// refused, with --ca-file it is taken, and the uploads go over one HTTP/2 connection.
TEST(ToolPush, HttpsIsVerifiedAgainstTheCaFileAndSpeaksHttp2) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string input = clip_of(12);
    ASSERT_FALSE(input.empty());
    const std::string scratch = fresh_folder("push_https");
    NginxOrigin origin(scratch + "/nginx");
    ASSERT_TRUE(origin.use_tls());
    ASSERT_TRUE(origin.start());
    const ToolRun unverified =
        run_tool({"--spool", scratch + "/spool", input, origin.url("cam/live.m3u8")},
                 scratch + "/unverified");
    EXPECT_EQ(unverified.exit_code, 1);
    EXPECT_NE(unverified.err.find("SSL certificate problem"), std::string::npos) << unverified.err;
    EXPECT_TRUE(origin.access_log().empty());

    const ToolRun run = run_tool({"--ca-file", origin.ca_file(), "--spool", scratch + "/spool",
                                  input, origin.url("cam/live.m3u8")},
                                 scratch + "/run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    check_presentation(origin.root() + "/cam", true);
    const std::vector<AccessLine> log = origin.access_log();
    ASSERT_FALSE(log.empty());
    for (const AccessLine& line : log) {
        EXPECT_EQ(line.protocol, "HTTP/2.0") << line.uri;
        EXPECT_EQ(line.connection, log.front().connection) << line.uri;
        EXPECT_EQ(line.status / 100, 2) << line.uri;
    }
}

TEST(ToolPush, AHeaderFileLineThatIsNoHeaderIsRefusedByItsNumber) {
    SKIP_WITHOUT_TOOL();
    const std::string scratch = fresh_folder("push_header_file");
    write_file(scratch + "/headers", "Authorization: Bearer s3cret-token\nX-Token s3cret\n");
    const ToolRun run = run_tool({"--http-header-file", scratch + "/headers", clip_of(12),
                                  "http://127.0.0.1:1/cam/live.m3u8"},
                                 scratch + "/run");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(scratch + "/headers:2: not a header"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
}

}  // namespace
