// vxhls-segment --reconnect on live sources over the loopback interface that go away and come
// back: an RTSP camera (GStreamer's RTSP server) killed and restarted, and an MPEG-TS stream over
// TCP served by ffmpeg, restarted with the same layout and with another. The presentation must go
// on as one that plays: in the same muxer on one continuous timeline, or after a discontinuity in
// a new one. Every run is bounded in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

// ffmpeg serving `seconds` of test pattern and tone in real time, as MPEG-TS to the one client
// that connects to `port`.
Process serve_tcp(int port, const char* size, int seconds, const std::string& scratch) {
    return start_process({"ffmpeg",
                          "-nostdin",
                          "-hide_banner",
                          "-loglevel",
                          "error",
                          "-re",
                          "-f",
                          "lavfi",
                          "-i",
                          std::string("testsrc2=size=") + size + ":rate=30",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:sample_rate=44100",
                          "-t",
                          std::to_string(seconds),
                          "-c:v",
                          "libx264",
                          "-preset",
                          "veryfast",
                          "-bf",
                          "2",
                          "-g",
                          "30",
                          "-c:a",
                          "aac",
                          "-f",
                          "mpegts",
                          "tcp://127.0.0.1:" + std::to_string(port) + "?listen=1"},
                         scratch);
}

// Waits until the file at `path` holds `text`, up to `seconds`.
bool wait_for_text(const std::string& path, const std::string& text, double seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (read_file(path).find(text) != std::string::npos) return true;
        usleep(100000);
    }
    return false;
}

// No jump of more than half a second in what a player sees of the video.
void expect_continuous(const Track& video) {
    const std::vector<int64_t> times = relative_times(video);
    for (size_t i = 1; i < times.size(); ++i) {
        ASSERT_LT(times[i] - times[i - 1], 500) << "a jump in the output at video packet " << i;
    }
}

// A source that goes away mid-run and comes back on the same port: the tool, started before
// the source is there, keeps trying, follows it across the gap and gives up --reconnect-for
// seconds after it went away for good (exit 3), or is stopped while it waits (exit 0). The same
// layout goes on in one muxer with no discontinuity; another size starts a new muxer after one,
// the segment numbers and the timeline going on.
TEST(ToolReconnect, TcpSourceRestartedWithTheSameOrAnotherLayout) {
    SKIP_WITHOUT_TOOL();
    struct Case {
        const char* name;
        const char* second_size;
        bool stop_while_waiting;
    };
    for (const Case& c :
         {Case{"same layout", "320x240", false}, Case{"another size", "160x120", true}}) {
        SCOPED_TRACE(c.name);
        const std::string folder =
            fresh_folder(std::string("Reconnect") + (c.stop_while_waiting ? "Changed" : "Same"));
        const std::string playlist = folder + "/live.m3u8";
        const int port = free_port();
        const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
        Process tool = start_tool({"--reconnect-for", "5", "--stall-timeout", "3", url, playlist},
                                  folder + "-run");
        // The first attempt finds nothing there.
        EXPECT_TRUE(wait_for_text(tool.scratch + ".stderr", "trying again", 30));
        Process first = serve_tcp(port, "320x240", 30, folder + "-first");
        ASSERT_TRUE(wait_for_segments(playlist, 3, 30));
        signal_process(first, SIGKILL);
        (void)finish_process(first, 10);
        sleep(2);
        Process second = serve_tcp(port, c.second_size, 5, folder + "-second");
        EXPECT_EQ(finish_process(second, 30).exit_code, 0);
        ToolRun run;
        if (c.stop_while_waiting) {
            sleep(2);
            signal_process(tool, SIGTERM);
            run = finish_process(tool, 30);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_NE(run.out.find("ended: stopped by SIGTERM"), std::string::npos) << run.out;
            EXPECT_NE(run.err.find("the stream changed (video h264 320x240 to h264 160x120)"),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.out.find("reconnects: 1, the source away for"), std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("(1 with another layout"), std::string::npos) << run.out;
        } else {
            run = finish_process(tool, 40);
            EXPECT_EQ(run.exit_code, 3) << run.err;
            EXPECT_NE(run.err.find("gave up reconnecting after 5.0 s; the presentation written so "
                                   "far is closed"),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.out.find("reconnects: 1, the source away for"), std::string::npos)
                << run.out;
        }
        EXPECT_NE(run.err.find("trying again (--reconnect)"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("reconnected to " + url), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("refused packets: 0\n"), std::string::npos) << run.out;

        const Reading output = check_presentation(folder, true);
        const PlaylistCheck listed = check_playlist(read_file(playlist));
        for (size_t i = 0; i < listed.segments.size(); ++i) {
            EXPECT_EQ(listed.segments[i], "live" + std::to_string(i) + ".ts");
        }
        // Three segments or more before the gap, about five seconds after it.
        EXPECT_GT(output.video.pts_ms.size(), 30u * 7);
        if (c.stop_while_waiting) {
            ASSERT_EQ(listed.discontinuities.size(), 1u) << read_file(playlist);
            EXPECT_GE(listed.discontinuities[0], 3u);
        } else {
            EXPECT_TRUE(listed.discontinuities.empty()) << read_file(playlist);
        }
        // The new muxer's timeline goes on from the last one's too.
        expect_continuous(output.video);
    }
}

bool rtsp_server_available() {
    return std::system(
               "/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', "
               "'1.0'); from gi.repository import GstRtspServer\" >/dev/null 2>&1") == 0;
}

Process start_camera(int port, int lifetime_s, const std::string& scratch) {
    return start_process(
        {"/usr/bin/python3", std::string(VXHLS_SOURCE_DIR) + "/tests/tool/rtsp_camera.py",
         std::to_string(port), "320", "240", std::to_string(lifetime_s)},
        scratch);
}

// A camera that reboots: its RTSP server killed mid-stream and back two seconds later, with a
// clock that starts again. The presentation goes on in one muxer, one continuous timeline with
// audio in every segment; when the camera is gone for good the tool gives up (exit 3).
TEST(ToolReconnect, RtspCameraRebooted) {
    SKIP_WITHOUT_TOOL();
    if (!rtsp_server_available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
    const std::string folder = fresh_folder("ReconnectRtsp");
    const std::string playlist = folder + "/live.m3u8";
    const int port = free_port();
    Process camera = start_camera(port, 60, folder + "-camera1");
    usleep(1500000);  // listening
    Process tool = start_tool(
        {"--reconnect-for", "5", "--stall-timeout", "3", "--input-option", "rtsp_transport=tcp",
         "rtsp://127.0.0.1:" + std::to_string(port) + "/live", playlist},
        folder + "-run");
    ASSERT_TRUE(wait_for_segments(playlist, 4, 30));
    signal_process(camera, SIGKILL);
    (void)finish_process(camera, 10);
    sleep(2);
    Process rebooted = start_camera(port, 6, folder + "-camera2");
    EXPECT_EQ(finish_process(rebooted, 30).exit_code, 0);
    const ToolRun run = finish_process(tool, 40);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_NE(run.err.find("gave up reconnecting"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("reconnects: 1, the source away for"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("refused packets: 0\n"), std::string::npos) << run.out;
    const Reading output = check_presentation(folder, true);
    EXPECT_TRUE(check_playlist(read_file(playlist)).discontinuities.empty());
    EXPECT_GT(output.video.pts_ms.size(), 25u * 8);
    expect_continuous(output.video);
}

}  // namespace
