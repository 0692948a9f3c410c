// vxhls-segment on live sources over the loopback interface: an RTSP camera (ffmpeg pushing to
// the tool in listen mode), UDP and TCP streams and an HTTP server, ending, stalling, breaking
// off and restarting. Every run is bounded in time; every presentation left behind must play.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/annexb.h"
#include "tool_harness.h"

extern "C" {
#include <libavformat/avformat.h>
}

using vxhls_media::first_slice_start;
using vxhls_media::SliceStart;

namespace {

const char kPulses[] = "aevalsrc='if(lt(mod(t,1),0.5),0.2*sin(2*PI*440*t),0)':s=44100";

// ffmpeg sending `seconds` of test pattern and tone in real time to `url` as `format`.
std::vector<std::string> ffmpeg_sender(const std::string& url, const std::string& format,
                                       int seconds, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"ffmpeg",       "-nostdin",
                                     "-hide_banner", "-loglevel",
                                     "error",        "-re",
                                     "-f",           "lavfi",
                                     "-i",           "testsrc2=size=320x240:rate=30",
                                     "-f",           "lavfi",
                                     "-i",           kPulses,
                                     "-t",           std::to_string(seconds),
                                     "-c:v",         "libx264",
                                     "-preset",      "veryfast",
                                     "-bf",          "2",
                                     "-g",           "30",
                                     "-c:a",         "aac"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-f", format, url});
    return argv;
}

// Waits until `path` exists (the tool has written its first playlist), up to `seconds`.
bool wait_for_file(const std::string& path, double seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (exists(path)) return true;
        usleep(50000);
    }
    return false;
}

// Where to cut an MPEG-TS byte stream near `fraction` of it so that every PES before the cut is
// whole: at a packet that starts a video PES (FFmpeg's muxer writes each PES in one piece).
size_t cut_before_video_pes(const std::string& ts, double fraction) {
    for (size_t at = static_cast<size_t>(ts.size() * fraction) / 188 * 188; at + 188 <= ts.size();
         at += 188) {
        const auto* packet = reinterpret_cast<const uint8_t*>(ts.data() + at);
        const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
        if (packet[0] == 0x47 && (packet[1] & 0x40) != 0 && pid == 0x100) return at;
    }
    return ts.size();
}

// The tool listening as an RTSP server at a free port of the loopback interface, as a camera's
// push finds it; gives the tool and sets *url to the address to push to.
Process listen_for_rtsp(const std::string& folder, const char* stall_timeout, std::string* url) {
    *url = "rtsp://127.0.0.1:" + std::to_string(free_port()) + "/live";
    Process tool = start_tool({"--stall-timeout", stall_timeout, "--input-option",
                               "rtsp_flags=listen", *url, folder + "/live.m3u8"},
                              folder + "-run");
    usleep(500000);  // listening
    return tool;
}

void expect_broken_off(const ToolRun& run, const char* how) {
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find(how), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the presentation written so far is closed"), std::string::npos)
        << run.err;
}

// The usual RTSP camera: the H.264 parameter sets come only in the SDP. Every segment must carry
// them, so that each decodes on its own; audio is in every segment beside the video.
TEST(ToolRtsp, ParameterSetsOnlyInTheSdpReachEverySegment) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("RtspSdpOnly");
    std::string url;
    Process tool = listen_for_rtsp(folder, "5", &url);
    Process sender = start_process(ffmpeg_sender(url, "rtsp", 6), folder + "-ffmpeg");
    const ToolRun sent = finish_process(sender, 60);
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    const ToolRun run = finish_process(tool, 60);
    // A camera's stream that ends has broken off, whether it said goodbye or not.
    expect_broken_off(run, "input broke off");
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    const Reading output = check_presentation(folder, true);
    EXPECT_GT(output.video.pts_ms.size(), 120u);
}

// Where the first video packet of a segment starts within its picture.
SliceStart first_video_slice(const std::string& path) {
    SliceStart start = SliceStart::kUnknown;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return start;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const AVCodecParameters* par = context->streams[packet->stream_index]->codecpar;
        const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO;
        if (video) start = first_slice_start(par->codec_id, packet->data, packet->size);
        av_packet_unref(packet);
        if (video) break;
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return start;
}

// A camera whose key frames come in slices, each behind its own SPS and PPS (GStreamer's RTSP
// server; x264 in sliced threads makes four slices a frame, the payloader repeats the parameter
// sets before every slice of a key frame): FFmpeg's RTSP input hands each slice over as a packet
// of its own with the frame's timestamps. Every frame reaches the library whole: no segment of
// zero duration, none starting inside a picture, every one decoding. Then the server freezes
// (SIGSTOP): the run ends 3 s after, over RTSP's TCP and UDP transports alike.
TEST(ToolRtsp, KeyFramesInSlicesComeWholeAndAFreezeIsAStall) {
    SKIP_WITHOUT_TOOL();
    for (const std::string transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        const std::string folder = fresh_folder("RtspSlices-" + transport);
        const int port = free_port();
        Process camera = start_process(
            {"/usr/bin/python3", std::string(VXHLS_SOURCE_DIR) + "/tests/tool/rtsp_camera.py",
             std::to_string(port), "640", "360", "60", "sliced"},
            folder + "-camera");
        ASSERT_TRUE(wait_for_listener(port, 20)) << finish_process(camera, 10).err;
        Process tool = start_tool(
            {"--stall-timeout", "3", "--input-option", "rtsp_transport=" + transport,
             "rtsp://127.0.0.1:" + std::to_string(port) + "/live", folder + "/live.m3u8"},
            folder + "-run");
        EXPECT_TRUE(wait_for_file(folder + "/live.m3u8", 20));
        sleep(5);
        signal_process(camera, SIGSTOP);
        const auto frozen = std::chrono::steady_clock::now();
        const ToolRun run = finish_process(tool, 30);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen).count();
        signal_process(camera, SIGKILL);
        (void)finish_process(camera, 10);

        expect_broken_off(run, "input stalled: no data for 3 s");
        EXPECT_NEAR(seconds, 3, 0.5);
        EXPECT_NE(run.out.find("parts of these frames joined to them"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("refused packets: 0\n"), std::string::npos) << run.out;
        const PlaylistCheck playlist = check_playlist(read_file(folder + "/live.m3u8"));
        EXPECT_GE(playlist.segments.size(), 4u);
        for (size_t i = 0; i < playlist.segments.size(); ++i) {
            SCOPED_TRACE(playlist.segments[i]);
            // The last one ends where the freeze came: it may hold a frame or two.
            EXPECT_GT(playlist.durations[i], i + 1 < playlist.segments.size() ? 0.5 : 0);
            EXPECT_EQ(first_video_slice(folder + "/" + playlist.segments[i]),
                      SliceStart::kFirstOfPicture);
        }
        check_presentation(folder, true);
    }
}

// A camera that goes away mid-stream (killed, no TEARDOWN): exit 3, what was written plays.
TEST(ToolRtsp, SourceKilledMidStreamIsBrokenOff) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("RtspKilled");
    std::string url;
    Process tool = listen_for_rtsp(folder, "3", &url);
    Process sender = start_process(ffmpeg_sender(url, "rtsp", 30), folder + "-ffmpeg");
    EXPECT_TRUE(wait_for_file(folder + "/live.m3u8", 20));
    sleep(2);
    signal_process(sender, SIGKILL);
    (void)finish_process(sender, 10);
    const ToolRun run = finish_process(tool, 30);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    check_presentation(folder, true);
}

// UDP: nothing ever arrives (exit 3, nothing left behind), and a stream that stops (exit 3, what
// came is a closed presentation).
TEST(ToolUdp, NothingArrivingOrAStopIsAStall) {
    SKIP_WITHOUT_TOOL();
    {
        const std::string folder = fresh_folder("UdpNothing") + "/out";
        const std::string url = "udp://127.0.0.1:" + std::to_string(free_port());
        const ToolRun run =
            run_tool({"--stall-timeout", "1", url, folder + "/live.m3u8"}, folder + "-run");
        EXPECT_EQ(run.exit_code, 3) << run.err;
        EXPECT_NE(run.err.find("input stalled: no data for 1 s"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(exists(folder)) << "an empty output folder was left behind";
    }
    {
        const std::string folder = fresh_folder("UdpStops");
        const std::string url = "udp://127.0.0.1:" + std::to_string(free_port());
        Process tool =
            start_tool({"--stall-timeout", "2", url, folder + "/live.m3u8"}, folder + "-run");
        usleep(300000);
        Process sender =
            start_process(ffmpeg_sender(url + "?pkt_size=1316", "mpegts", 4), folder + "-ffmpeg");
        EXPECT_EQ(finish_process(sender, 30).exit_code, 0);
        const ToolRun run = finish_process(tool, 30);
        expect_broken_off(run, "input stalled: no data for 2 s");
        const Reading output = check_presentation(folder, true);
        EXPECT_GT(output.video.pts_ms.size(), 60u);
    }
}

// A live source frozen mid-stream (SIGSTOP on the ffmpeg that serves or sends it; its sockets stay
// open): the run ends the stall timeout after the last byte arrived, within half a second, over
// TCP (ffmpeg serving), UDP (ffmpeg sending) and HTTP (ffmpeg's HTTP server), for 3 s and the
// default of 10 s. The cases run side by side.
TEST(ToolStall, EndsTheTimeoutAfterTheLastByte) {
    SKIP_WITHOUT_TOOL();
    struct Case {
        const char* protocol;
        const char* timeout;  // nullptr: the default
        double seconds;
    };
    const Case cases[] = {{"tcp", "3", 3},        {"udp", "3", 3},        {"http", "3", 3},
                          {"tcp", nullptr, 10.0}, {"udp", nullptr, 10.0}, {"http", nullptr, 10.0}};
    struct Outcome {
        ToolRun run;
        double seconds_after_freeze = -1;
        std::string folder;
        std::string problem;
    };
    std::vector<Outcome> outcomes(std::size(cases));
    const auto run_case = [](const Case& c, int port, Outcome* outcome) {
        const std::string protocol = c.protocol;
        outcome->folder =
            fresh_folder("Stall-" + protocol + "-" + (c.timeout ? c.timeout : "default"));
        // Each packet leaves ffmpeg when it is muxed: the last byte goes out at the freeze.
        const std::vector<std::string> flushed = {"-flush_packets", "1"};
        std::vector<std::string> tool_args;
        if (c.timeout != nullptr) tool_args = {"--stall-timeout", c.timeout};
        Process source;
        Process tool;
        if (protocol == "udp") {
            const std::string address = "udp://127.0.0.1:" + std::to_string(port);
            tool_args.insert(tool_args.end(), {address, outcome->folder + "/live.m3u8"});
            tool = start_tool(tool_args, outcome->folder + "-run");
            usleep(300000);
            source = start_process(ffmpeg_sender(address + "?pkt_size=1316", "mpegts", 60, flushed),
                                   outcome->folder + "-ffmpeg");
        } else {
            // ffmpeg serving; a port that another test took meanwhile makes it end at once, and
            // another port is tried.
            std::string url;
            for (int attempt = 0; attempt < 3; ++attempt) {
                if (attempt > 0) port = free_port();
                const std::string address = protocol + "://127.0.0.1:" + std::to_string(port);
                std::vector<std::string> serving = flushed;
                std::string served = address + "?listen=1";
                url = address;
                if (protocol == "http") {
                    serving.insert(serving.end(), {"-listen", "1"});
                    served = url = address + "/live.ts";
                }
                source = start_process(ffmpeg_sender(served, "mpegts", 60, serving),
                                       outcome->folder + "-ffmpeg");
                const bool listening = wait_for_listener(port, 20);
                usleep(200000);
                if (listening && process_running(source)) break;
                signal_process(source, SIGKILL);
                (void)finish_process(source, 10);
            }
            if (!process_running(source)) outcome->problem = "ffmpeg does not serve";
            tool_args.insert(tool_args.end(), {url, outcome->folder + "/live.m3u8"});
            tool = start_tool(tool_args, outcome->folder + "-run");
        }
        if (!wait_for_file(outcome->folder + "/live.m3u8", 20) && outcome->problem.empty()) {
            outcome->problem = "no playlist";
        }
        sleep(2);
        signal_process(source, SIGSTOP);
        const auto frozen = std::chrono::steady_clock::now();
        outcome->run = finish_process(tool, c.seconds + 30);
        outcome->seconds_after_freeze =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen).count();
        signal_process(source, SIGKILL);
        (void)finish_process(source, 10);
    };
    // Ports told apart before any is taken.
    std::vector<int> ports;
    while (ports.size() < std::size(cases)) {
        const int port = free_port();
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    std::vector<std::thread> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        runs.emplace_back(run_case, cases[i], ports[i], &outcomes[i]);
    }
    for (std::thread& run : runs) run.join();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(std::string(c.protocol) + ", " + (c.timeout ? c.timeout : "default"));
        ASSERT_EQ(outcome.problem, "") << outcome.run.err;
        char reason[64];
        std::snprintf(reason, sizeof reason, "input stalled: no data for %g s", c.seconds);
        expect_broken_off(outcome.run, reason);
        EXPECT_NEAR(outcome.seconds_after_freeze, c.seconds, 0.5);
        check_presentation(outcome.folder, true);
    }
}

// A UDP source restarted mid-run: the new encoder's clock starts again from its beginning. The
// presentation plays through with the audio of each run beside its video.
TEST(ToolUdp, SourceRestartedMidRun) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("UdpRestart");
    const std::string url = "udp://127.0.0.1:" + std::to_string(free_port());
    Process tool =
        start_tool({"--stall-timeout", "2", url, folder + "/live.m3u8"}, folder + "-run");
    usleep(300000);
    for (int run = 0; run < 2; ++run) {
        Process sender = start_process(ffmpeg_sender(url + "?pkt_size=1316", "mpegts", 4),
                                       folder + "-ffmpeg" + std::to_string(run));
        EXPECT_EQ(finish_process(sender, 30).exit_code, 0);
    }
    const ToolRun run = finish_process(tool, 30);
    expect_broken_off(run, "input stalled");
    EXPECT_NE(run.out.find("refused packets: 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("discontinuities: 1\n"), std::string::npos) << run.out;
    const Reading output = check_presentation(folder, true);
    // Both runs, one after the other on the output's clock.
    EXPECT_GT(output.video.pts_ms.size(), 200u);
    const auto times = relative_times(output.video);
    for (size_t i = 1; i < times.size(); ++i) {
        ASSERT_LT(times[i] - times[i - 1], 500) << "a jump in the output at video packet " << i;
    }
}

// A TCP server that sends part of a clip, then either goes silent (a stall) or closes the
// connection (broken off): exit 3 both ways, what was written is a closed presentation.
TEST(ToolTcp, StallOrDropIsReportedAndThePresentationClosed) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip("live_source.ts",
                                   "-f lavfi -i testsrc2=size=160x120:rate=25 "
                                   "-f lavfi -i sine -c:v libx264 -g 25 "
                                   "-bf 2 -c:a aac -t 4");
    ASSERT_NE(input, "");
    const std::string bytes = read_file(input);
    const size_t input_video = read_media(input).video.pts_ms.size();

    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "drop" : "stall");
        const std::string folder = fresh_folder(drop ? "TcpDrop" : "TcpStall");
        int port = 0;
        const int server = listen_loopback(1, &port);
        ASSERT_GE(server, 0);
        const std::string url = "tcp://127.0.0.1:" + std::to_string(port);

        Process tool =
            start_tool({"--stall-timeout", "1", url, folder + "/live.m3u8"}, folder + "-run");
        pollfd waiting{server, POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, 10000), 1) << "the tool did not connect";
        const int connection = accept(server, nullptr, nullptr);
        ASSERT_GE(connection, 0);
        // About two thirds of the clip, up to a frame's start.
        const size_t sent = cut_before_video_pes(bytes, 2.0 / 3);
        ASSERT_EQ(send(connection, bytes.data(), sent, MSG_NOSIGNAL), static_cast<ssize_t>(sent));
        if (drop) close(connection);
        const ToolRun run = finish_process(tool, 30);
        if (!drop) close(connection);
        close(server);

        expect_broken_off(run, drop ? "input broke off" : "input stalled: no data for 1 s");
        const Reading output = check_presentation(folder, true);
        EXPECT_GT(output.video.pts_ms.size(), 25u);
        EXPECT_LT(output.video.pts_ms.size(), input_video);
    }
}

// An HTTP server of one response: with a Content-Length sent whole, the input ended (exit 0);
// a stream without one that the server closes, or a response cut short, broke off (exit 3).
TEST(ToolHttp, EndOrBreakOff) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip("live_source.ts",
                                   "-f lavfi -i testsrc2=size=160x120:rate=25 "
                                   "-f lavfi -i sine -c:v libx264 -g 25 "
                                   "-bf 2 -c:a aac -t 4");
    ASSERT_NE(input, "");
    const std::string bytes = read_file(input);
    struct Case {
        const char* name;
        bool content_length;
        bool whole;
        int exit_code;
    };
    for (const Case& c : {Case{"whole file", true, true, 0}, Case{"cut short", true, false, 3},
                          Case{"live stream closed", false, false, 3}}) {
        SCOPED_TRACE(c.name);
        const std::string folder =
            fresh_folder(std::string("Http") + (c.whole            ? "Whole"
                                                : c.content_length ? "Cut"
                                                                   : "Live"));
        int port = 0;
        const int server = listen_loopback(4, &port);
        ASSERT_GE(server, 0);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.ts";
        std::thread serving([&]() {
            pollfd waiting{server, POLLIN, 0};
            if (poll(&waiting, 1, 10000) != 1) return;
            const int connection = accept(server, nullptr, nullptr);
            if (connection < 0) return;
            char request[4096];
            (void)recv(connection, request, sizeof request, 0);
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n";
            if (c.content_length)
                head += "Content-Length: " + std::to_string(bytes.size()) + "\r\n";
            head += "\r\n";
            const size_t body = c.whole ? bytes.size() : cut_before_video_pes(bytes, 2.0 / 3);
            (void)send(connection, head.data(), head.size(), MSG_NOSIGNAL);
            (void)send(connection, bytes.data(), body, MSG_NOSIGNAL);
            usleep(300000);
            close(connection);
        });
        const ToolRun run =
            run_tool({"--stall-timeout", "3", url, folder + "/live.m3u8"}, folder + "-run");
        serving.join();
        close(server);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        if (c.exit_code == 3) {
            expect_broken_off(run, "input broke off");
        } else {
            EXPECT_NE(run.out.find("ended: end of input"), std::string::npos) << run.out;
        }
        check_presentation(folder, true);
    }
}

}  // namespace
