// vxhls-segment --reconnect on live sources over the loopback interface that go away and come
// back: an RTSP camera (GStreamer's RTSP server) killed and restarted or frozen and let go, written
// again within the bound of the reconnect schedule, and an MPEG-TS stream over TCP served by
// ffmpeg, restarted with the same layout and with another. The presentation must go
// on as one that plays: in the same muxer on one continuous timeline, or after a discontinuity in
// a new one. Every run is bounded in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tcp_test_source.h"
#include "tool_harness.h"

namespace {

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
        Process first = serve_tcp_source(port, "320x240", 30, 30, folder + "-first");
        ASSERT_TRUE(wait_for_segments(playlist, 3, 30));
        signal_process(first, SIGKILL);
        (void)finish_process(first, 10);
        sleep(2);
        Process second = serve_tcp_source(port, c.second_size, 30, 5, folder + "-second");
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
            // The summary names both sizes written.
            EXPECT_NE(run.out.find("  video: h264 320x240, then 160x120, "), std::string::npos)
                << run.out;
            EXPECT_NE(run.out.find("  audio: aac 44100 Hz 1 ch, "), std::string::npos) << run.out;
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

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The playlist watched while a run goes on, every 20 ms: the wall time of each listing that adds
// to the media listed, and the media listed then. Of a live source the wall time less the media
// listed (the lag) is steady while the source is there: a listing comes a moment after the key
// frame that closes its segment arrives. An outage adds to the lag what it cost: the time from
// the last packet written before it to the first one written after it (the same layout goes on
// in one muxer, its clock moved to follow on, so the media itself has no gap). The least lag of
// a stretch is its steady one: a late listing (a loaded machine, a burst after an opening) only
// adds to it.
class PlaylistWatch {
public:
    explicit PlaylistWatch(const std::string& path) : thread_([this, path] { watch(path); }) {}
    ~PlaylistWatch() { stop(); }
    PlaylistWatch(const PlaylistWatch&) = delete;
    PlaylistWatch& operator=(const PlaylistWatch&) = delete;

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The listings after `from` (now_s()).
    size_t listings_after(double from) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count_if(listings_.begin(), listings_.end(),
                                                 [&](const Listing& l) { return l.at > from; }));
    }
    // The least lag of the listings before `to` (now_s()); infinity when there are none.
    double least_lag_before(double to) {
        std::lock_guard<std::mutex> lock(mutex_);
        double least = INFINITY;
        for (const Listing& listing : listings_) {
            if (listing.at < to) least = std::min(least, listing.at - listing.media);
        }
        return least;
    }
    // The least lag of the last `count` listings: where the lag stands at the end, all that the
    // run lost before counted in.
    double least_lag_of_last(size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        double least = INFINITY;
        for (size_t i = listings_.size() - std::min(count, listings_.size()); i < listings_.size();
             ++i) {
            least = std::min(least, listings_[i].at - listings_[i].media);
        }
        return least;
    }

private:
    struct Listing {
        double at;
        double media;
    };
    void watch(const std::string& path) {
        double listed = 0;
        while (!stopping_) {
            const double at = now_s();
            const PlaylistCheck check = check_playlist(read_file(path), false);
            if (check.error.empty() && check.duration > listed + 1e-6) {
                listed = check.duration;
                std::lock_guard<std::mutex> lock(mutex_);
                listings_.push_back({at, listed});
            }
            usleep(20000);
        }
    }

    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Listing> listings_;
    std::thread thread_;
};

// A camera's commonest faults, through the tool's command line: its RTSP server (GStreamer's)
// killed and started again 6 s later, the port refusing meanwhile (a reboot: the camera's clock
// starts again), and frozen for 7 s by SIGSTOP and let go by SIGCONT (the connection taken, no
// answer). The tool reconnects at once and tries every second, so the camera is written again
// within 2 s of its return when its port refused, and within the stall timeout + 2 s when it
// froze (an attempt on a frozen camera ends after the stall timeout; one it answers on its return
// just goes on). What the outage cost is measured from the output, the lag of the listings
// (PlaylistWatch) after the return against the lag before, and is held to the outage (from the
// fault to the camera's return) + that bound + 1.5 s of slack for a loaded machine: the bound is
// behaviour, not speed. The presentation goes on in one muxer, one continuous timeline with
// audio in every segment.
TEST(ToolReconnect, RtspCameraWrittenAgainPromptlyAfterAnOutage) {
    SKIP_WITHOUT_TOOL();
    if (!rtsp_server_available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
    constexpr double kStallTimeout = 3;
    constexpr double kSlack = 1.5;
    struct Fault {
        const char* name;
        bool frozen;
        double outage_s;
    };
    for (const Fault& fault : {Fault{"killed, the port refused, restarted", false, 7.5},
                               Fault{"frozen by SIGSTOP, let go by SIGCONT", true, 8}}) {
        SCOPED_TRACE(fault.name);
        const std::string folder =
            fresh_folder(std::string("ReconnectRtsp") + (fault.frozen ? "Frozen" : "Killed"));
        const std::string playlist = folder + "/live.m3u8";
        const int port = free_port();
        Process camera = start_camera(port, 90, folder + "-camera1");
        ASSERT_TRUE(wait_for_listener(port, 20));
        PlaylistWatch watch(playlist);
        Process tool = start_tool(
            {"--reconnect-for", "12", "--stall-timeout", "3", "--input-option",
             "rtsp_transport=tcp", "rtsp://127.0.0.1:" + std::to_string(port) + "/live", playlist},
            folder + "-run");
        ASSERT_TRUE(wait_for_segments(playlist, 4, 30));
        const double lost = now_s();
        if (fault.frozen) {
            signal_process(camera, SIGSTOP);
            usleep(static_cast<useconds_t>(fault.outage_s * 1e6));
            signal_process(camera, SIGCONT);
        } else {
            signal_process(camera, SIGKILL);
            (void)finish_process(camera, 10);
            usleep(static_cast<useconds_t>(fault.outage_s * 1e6));
            camera = start_camera(port, 60, folder + "-camera2");
            ASSERT_TRUE(wait_for_listener(port, 20));
        }
        const double back = now_s();
        // Five listings after the return: the lag is steady again.
        for (int i = 0; i < 300 && watch.listings_after(back) < 5; ++i) usleep(100000);
        signal_process(tool, SIGTERM);
        const ToolRun run = finish_process(tool, 30);
        signal_process(camera, SIGKILL);
        (void)finish_process(camera, 10);
        watch.stop();
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find("ended: stopped by SIGTERM"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("reconnects: 1, the source away for"), std::string::npos)
            << run.out << run.err;
        EXPECT_NE(run.out.find("refused packets: 0\n"), std::string::npos) << run.out;
        ASSERT_GE(watch.listings_after(back), 5u) << run.err;

        const double outage = back - lost;
        const double cost = watch.least_lag_of_last(3) - watch.least_lag_before(lost);
        const double bound = outage + 2 + (fault.frozen ? kStallTimeout : 0);
        std::printf(
            "  %s: out for %.2f s, %.2f s lost (%.2f s after its return; bound %.2f s + "
            "%.1f s slack)\n",
            fault.name, outage, cost, cost - outage, bound, kSlack);
        EXPECT_LE(cost, bound + kSlack) << run.err;
        // The measure itself: no outage costs less than it lasted, but for the moment between the
        // fault and the signal's effect, and what a frozen camera still held and sends at once
        // when let go (GStreamer's, about a second).
        EXPECT_GE(cost, outage - 1.5) << run.err;

        const Reading output = check_presentation(folder, true);
        EXPECT_TRUE(check_playlist(read_file(playlist)).discontinuities.empty());
        EXPECT_GT(output.video.pts_ms.size(), 25u * 8);
        expect_continuous(output.video);
    }
}

}  // namespace
