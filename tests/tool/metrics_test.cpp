// vxhls-segment --metrics-file and --metrics-listen: the metrics in Prometheus's text format,
// checked by promtool (Debian's prometheus package; VXHLS_PROMTOOL names it where it is not on the
// PATH, and the promtool checks skip without it), and read back against what the run wrote.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "nginx_origin.h"
#include "tool_harness.h"

namespace {

// promtool's path, or "" when there is none.
std::string promtool() {
    if (const char* named = std::getenv("VXHLS_PROMTOOL")) {
        if (named[0] != '\0' && access(named, X_OK) == 0) return named;
    }
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t at = 0;
    while (at <= folders.size()) {
        const size_t end = std::min(folders.find(':', at), folders.size());
        const std::string candidate = folders.substr(at, end - at) + "/promtool";
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// What `promtool check metrics` says of `text` (its findings, or why it did not run); empty when
// it finds nothing. Skips the test when promtool is missing.
#define EXPECT_PROMTOOL_CLEAN(text, scratch)                                               \
    do {                                                                                   \
        const std::string tool = promtool();                                               \
        if (tool.empty()) GTEST_SKIP() << "promtool is missing (Debian: prometheus)";      \
        write_file((scratch) + ".prom", (text));                                           \
        Process check = start_process({tool, "check", "metrics"}, (scratch) + ".promtool", \
                                      (scratch) + ".prom");                                \
        const ToolRun result = finish_process(check, 60);                                  \
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err << (text);              \
        EXPECT_EQ(result.out + result.err, "") << (text);                                  \
    } while (0)

// The samples of an exposition: "name{labels}" to the value as written.
std::map<std::string, std::string> samples_of(const std::string& text) {
    std::map<std::string, std::string> samples;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const size_t blank = line.rfind(' ');
        samples[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return samples;
}

double value_of(const std::map<std::string, std::string>& samples, const std::string& name,
                const std::string& camera) {
    const auto found = samples.find(name + "{camera=\"" + camera + "\"}");
    return found == samples.end() ? -1 : std::strtod(found->second.c_str(), nullptr);
}

// A GET of `path` from the loopback `port`: the whole response, or "" when none came.
std::string http_get(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            pollfd ready{fd, POLLIN, 0};
            while (poll(&ready, 1, 30000) > 0) {
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                response.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    close(fd);
    return response;
}

std::string body_of(const std::string& response) {
    const size_t head_end = response.find("\r\n\r\n");
    return head_end == std::string::npos ? "" : response.substr(head_end + 4);
}

// The figures of a finished run against its playlist and its segment files.
void expect_figures_of_run(const std::string& text, const std::string& camera,
                           const std::string& folder) {
    const std::map<std::string, std::string> samples = samples_of(text);
    const PlaylistCheck playlist = check_playlist(read_file(folder + "/live.m3u8"));
    ASSERT_EQ(playlist.error, "");
    double bytes = 0;
    double longest = 0;
    for (size_t i = 0; i < playlist.segments.size(); ++i) {
        FILE* segment = std::fopen((folder + "/" + playlist.segments[i]).c_str(), "rb");
        ASSERT_NE(segment, nullptr) << playlist.segments[i];
        std::fseek(segment, 0, SEEK_END);
        bytes += static_cast<double>(std::ftell(segment));
        std::fclose(segment);
        longest = std::max(longest, playlist.durations[i]);
    }
    EXPECT_EQ(value_of(samples, "vxhls_segments_total", camera),
              static_cast<double>(playlist.segments.size()))
        << text;
    EXPECT_EQ(value_of(samples, "vxhls_segment_bytes_total", camera), bytes);
    EXPECT_NEAR(value_of(samples, "vxhls_media_seconds_total", camera), playlist.duration, 0.01);
    EXPECT_NEAR(value_of(samples, "vxhls_longest_segment_duration_seconds", camera), longest, 0.01);
    EXPECT_NEAR(value_of(samples, "vxhls_last_segment_duration_seconds", camera),
                playlist.durations.back(), 0.01);
    EXPECT_GT(value_of(samples, "vxhls_last_segment_timestamp_seconds", camera), 0);
    EXPECT_GT(value_of(samples, "process_resident_memory_bytes", camera), 1e6);
    EXPECT_GE(value_of(samples, "process_cpu_seconds_total", camera), 0);
    EXPECT_EQ(value_of(samples, "vxhls_reconnects_total", camera), 0);
}

// The metrics file after a run, for each way of naming the camera: promtool finds nothing, and
// its figures are what the playlist and the segment files show. The audio has a gap of 1.5 s,
// filled with silence.
TEST(ToolMetrics, FileAfterARunHoldsItsFigures) {
    SKIP_WITHOUT_TOOL();
    const std::string input =
        clip("metrics_audio_gap.mkv",
             "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 "
             "-af \"aselect='not(between(t,1,2.5))'\" -c:v libx264 -g 25 -c:a aac -t 4");
    ASSERT_NE(input, "");
    const std::string root = fresh_folder("MetricsFile");
    const std::string config = root + "/front-door.conf";
    struct Case {
        const char* name;
        std::vector<std::string> args;  // before INPUT OUTPUT
        std::string camera;             // the label as written
    };
    const std::vector<Case> cases = {
        {"the config file's name", {"--config", config}, "front-door"},
        {"--camera over the config file's name",
         {"--config", config, "--camera", "gate \"2\"\\east"},
         "gate \\\"2\\\"\\\\east"},
        {"the playlist's name without a config file", {}, "live"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string folder = root + "/" + std::to_string(i);
        const std::string metrics = folder + "/metrics/vxhls.prom";
        write_file(config, "metrics-file " + metrics + "\n");
        std::vector<std::string> args = cases[i].args;
        if (args.empty()) args = {"--metrics-file", metrics};
        args.push_back(input);
        args.push_back(folder + "/live.m3u8");
        ASSERT_EQ(system(("mkdir -p " + folder + "/metrics").c_str()), 0);
        const ToolRun run = run_tool(args, folder + "/run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string text = read_file(metrics);
        expect_figures_of_run(text, cases[i].camera, folder);
        const std::map<std::string, std::string> samples = samples_of(text);
        EXPECT_NEAR(value_of(samples, "vxhls_silent_audio_seconds_total", cases[i].camera), 1.5,
                    0.1);
        EXPECT_NEAR(value_of(samples, "vxhls_silent_audio_frames_total", cases[i].camera),
                    1.5 * 48000 / 1024, 5);
        EXPECT_EQ(value_of(samples, "vxhls_video_parts_joined_total", cases[i].camera), 0);
        // Nothing but the file in its folder: the temporary files were renamed over it.
        EXPECT_EQ(folder_entries(folder + "/metrics"), std::vector<std::string>{"vxhls.prom"});
        EXPECT_PROMTOOL_CLEAN(text, folder + "/check");
    }
}

// GET /metrics on the loopback `port` until `name` reaches `at_least`, up to `seconds`: the last
// exposition read.
std::string metrics_once(int port, const std::string& camera, const std::string& name,
                         double at_least, double seconds) {
    std::string text;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string response = http_get(port, "/metrics");
        EXPECT_EQ(response.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << response;
        EXPECT_NE(response.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
        text = body_of(response);
        if (value_of(samples_of(text), name, camera) >= at_least) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return text;
}

// The endpoint while a live run goes on (GStreamer's RTSP camera, its key frames in slices that
// come as packets of their own): GET /metrics shows the segments as they close and the parts
// joined so far in this session; while the camera is frozen the latest segment's age grows, and
// once it is back the reconnect and the time away show; promtool finds nothing in any of it.
// Other paths are not found, and SIGTERM still ends the run cleanly.
TEST(ToolMetrics, EndpointServesTheRunWhileItGoesOn) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("MetricsEndpoint");
    const int camera_port = free_port();
    Process camera = start_process(
        {"/usr/bin/python3", std::string(VXHLS_SOURCE_DIR) + "/tests/tool/rtsp_camera.py",
         std::to_string(camera_port), "320", "240", "60", "sliced"},
        folder + "-camera");
    ASSERT_TRUE(wait_for_listener(camera_port, 20)) << finish_process(camera, 10).err;
    const int port = free_port();
    ASSERT_GT(port, 0);
    Process tool = start_tool(
        {"--metrics-listen", std::to_string(port), "--camera", "yard", "--reconnect",
         "--stall-timeout", "2", "--input-option", "rtsp_transport=tcp",
         "rtsp://127.0.0.1:" + std::to_string(camera_port) + "/live", folder + "/live.m3u8"},
        folder + "/run");
    ASSERT_TRUE(wait_for_listener(port, 60));

    const std::string flowing = metrics_once(port, "yard", "vxhls_segments_total", 2, 60);
    std::map<std::string, std::string> samples = samples_of(flowing);
    EXPECT_GE(value_of(samples, "vxhls_segments_total", "yard"), 2) << flowing;
    EXPECT_GT(value_of(samples, "vxhls_segment_bytes_total", "yard"), 0) << flowing;
    EXPECT_GT(value_of(samples, "vxhls_video_parts_joined_total", "yard"), 0) << flowing;
    EXPECT_EQ(value_of(samples, "vxhls_reconnects_total", "yard"), 0) << flowing;
    EXPECT_EQ(http_get(port, "/other").rfind("HTTP/1.0 404", 0), 0u);

    signal_process(camera, SIGSTOP);
    const std::string frozen = metrics_once(port, "yard", "vxhls_last_segment_age_seconds", 4, 60);
    EXPECT_GE(value_of(samples_of(frozen), "vxhls_last_segment_age_seconds", "yard"), 4) << frozen;
    signal_process(camera, SIGCONT);
    const std::string back = metrics_once(port, "yard", "vxhls_reconnects_total", 1, 60);
    samples = samples_of(back);
    EXPECT_EQ(value_of(samples, "vxhls_reconnects_total", "yard"), 1) << back;
    EXPECT_GT(value_of(samples, "vxhls_source_away_seconds_total", "yard"), 3) << back;

    EXPECT_TRUE(process_running(tool));
    signal_process(tool, SIGTERM);
    const ToolRun run = finish_process(tool);
    signal_process(camera, SIGKILL);
    (void)finish_process(camera, 10);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(check_playlist(read_file(folder + "/live.m3u8")).ended);
    EXPECT_PROMTOOL_CLEAN(flowing, folder + "/flowing");
    EXPECT_PROMTOOL_CLEAN(frozen, folder + "/frozen");
    EXPECT_PROMTOOL_CLEAN(back, folder + "/back");
}

// What cannot be served or written is said in one line: an endpoint that cannot listen ends the
// run before the input is read; a metrics file that cannot be written is warned about once and
// the run goes on.
TEST(ToolMetrics, FaultsAreSaidInOneLine) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip(
        "metrics_short.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25 -c:v libx264 -g 25 -t 3");
    ASSERT_NE(input, "");
    const std::string root = fresh_folder("MetricsFaults");
    int taken = 0;
    const int listener = listen_loopback(1, &taken);
    ASSERT_GE(listener, 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string line;  // the one line on standard error, from its start
    };
    const std::vector<Case> cases = {
        {"a port that is taken",
         {"--metrics-listen", "127.0.0.1:" + std::to_string(taken)},
         1,
         "vxhls-segment: cannot listen on 127.0.0.1:" + std::to_string(taken)},
        {"no port",
         {"--metrics-listen", "127.0.0.1:"},
         1,
         "vxhls-segment: --metrics-listen takes ADDRESS:PORT or PORT"},
        {"IPv6 without brackets",
         {"--metrics-listen", "::1:9100"},
         1,
         "vxhls-segment: --metrics-listen takes ADDRESS:PORT or PORT"},
        {"an empty file name",
         {"--metrics-file", ""},
         2,
         "vxhls-segment: --metrics-file takes a value"},
        {"a file in a missing folder",
         {"--metrics-file", root + "/none/vxhls.prom"},
         0,
         "vxhls-segment: warning: cannot write the metrics file " + root + "/none/vxhls.prom"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::vector<std::string> args = cases[i].args;
        args.push_back(input);
        args.push_back(root + "/" + std::to_string(i) + "/live.m3u8");
        const ToolRun run = run_tool(args, root + "/run" + std::to_string(i));
        EXPECT_EQ(run.exit_code, cases[i].exit_code) << run.err;
        EXPECT_EQ(run.err.rfind(cases[i].line, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    close(listener);
}

// A run pushed to an origin: its upload figures pass promtool too, and say what the origin got.
TEST(ToolMetrics, APushsUploadFiguresPassPromtool) {
    SKIP_WITHOUT_TOOL();
    SKIP_WITHOUT_NGINX();
    const std::string input =
        clip("metrics_push.mkv",
             "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine -c:v libx264 -g 25 "
             "-c:a aac -t 4");
    ASSERT_NE(input, "");
    const std::string root = fresh_folder("MetricsPush");
    NginxOrigin origin(root + "/nginx");
    ASSERT_TRUE(origin.start());
    const std::string metrics = root + "/vxhls.prom";
    const ToolRun run = run_tool({"-q", "--metrics-file", metrics, "--spool", root + "/spool",
                                  input, origin.url("cam/live.m3u8")},
                                 root + "/run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string text = read_file(metrics);
    const std::map<std::string, std::string> samples = samples_of(text);
    const PlaylistCheck playlist = check_playlist(read_file(origin.root() + "/cam/live.m3u8"));
    ASSERT_EQ(playlist.error, "");
    // Every segment and at least one playlist stored, nothing given up or waiting.
    EXPECT_GE(value_of(samples, "vxhls_uploads_total", "live"),
              static_cast<double>(playlist.segments.size() + 1))
        << text;
    EXPECT_EQ(value_of(samples, "vxhls_segments_given_up_total", "live"), 0) << text;
    EXPECT_PROMTOOL_CLEAN(text, root + "/push");
}

}  // namespace
