// vxhls-segment --continue: runs into the same folder joined into one presentation, the segment
// numbers and the media sequence counting on and each join marked as a discontinuity, also after
// a run that was killed and in a sliding window with deletion; a run stopped by SIGTERM ending its
// audio with its video, and the next one going on from that end in time; no segment file ever
// written over; a damaged earlier playlist continued from what is whole of it (also when its last
// segment cannot be read, or the playlist is gone), one that is not the tool's refused; and the
// warning of a run that overwrites an earlier presentation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tool_harness.h"

namespace {

std::string clip_of(int seconds) {
    return clip("continue_" + std::to_string(seconds) + "s.mp4",
                "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine "
                "-c:v libx264 -g 25 -c:a aac -t " +
                    std::to_string(seconds));
}

std::vector<std::string> names(int from, int to) {
    std::vector<std::string> list;
    for (int i = from; i < to; ++i) list.push_back("live" + std::to_string(i) + ".ts");
    return list;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every file in `folder` with a hash of its bytes.
std::map<std::string, size_t> checksums(const std::string& folder) {
    std::map<std::string, size_t> sums;
    for (const std::string& name : folder_entries(folder)) {
        sums[name] = std::hash<std::string>()(read_file(folder + "/" + name));
    }
    return sums;
}

// The timing of one stream as libavformat reads it, in 90 kHz: the packets' dts and pts in the
// order read, and where the stream ends (the latest pts plus its packet's duration).
struct StreamTiming {
    std::vector<int64_t> dts;
    std::vector<int64_t> pts;
    int64_t end = INT64_MIN;
};
struct Timing {
    std::string error;
    StreamTiming video;
    StreamTiming audio;
};

// Reads a segment file or, through FFmpeg's HLS demuxer, a whole playlist, as a player would:
// the timestamps as they are in the segments, whatever #EXT-X-DISCONTINUITY says.
Timing read_timing(const std::string& path) {
    Timing timing;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        timing.error = "cannot open " + path;
        return timing;
    }
    if (avformat_find_stream_info(context, nullptr) < 0) {
        timing.error = "no stream info in " + path;
        avformat_close_input(&context);
        return timing;
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        const AVCodecParameters* par = stream->codecpar;
        StreamTiming* track = par->codec_type == AVMEDIA_TYPE_VIDEO   ? &timing.video
                              : par->codec_type == AVMEDIA_TYPE_AUDIO ? &timing.audio
                                                                      : nullptr;
        if (track != nullptr && packet->pts != AV_NOPTS_VALUE) {
            const auto ticks = [&](int64_t stamp) {
                return av_rescale_q(stamp, stream->time_base, {1, 90000});
            };
            int64_t duration = packet->duration;
            if (duration <= 0 && track == &timing.audio && par->sample_rate > 0) {
                duration = av_rescale_q(1024, {1, par->sample_rate}, stream->time_base);
            }
            track->pts.push_back(ticks(packet->pts));
            track->dts.push_back(ticks(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts));
            track->end = std::max(track->end, ticks(packet->pts + std::max<int64_t>(duration, 0)));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    if (timing.video.pts.empty()) timing.error = "no video in " + path;
    return timing;
}

// The continuity counter breaks in a transport stream: a packet with a payload whose counter is
// not one more than the one before on its PID, or one without whose counter is not the same; a
// packet that flags a discontinuity starts its PID's count afresh.
std::vector<std::string> counter_breaks(const std::string& ts) {
    std::vector<std::string> breaks;
    std::map<int, int> last;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* packet = reinterpret_cast<const uint8_t*>(ts.data() + at);
        const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
        const int control = (packet[3] >> 4) & 3;
        const int counter = packet[3] & 0x0F;
        const bool flagged = (control & 2) != 0 && packet[4] > 0 && (packet[5] & 0x80) != 0;
        if (pid == 0x1FFF) continue;
        const auto before = last.find(pid);
        if (before != last.end() && !flagged) {
            const int expected = (control & 1) != 0 ? (before->second + 1) & 0x0F : before->second;
            if (counter != expected) {
                breaks.push_back("PID " + std::to_string(pid) + " at byte " + std::to_string(at));
            }
        }
        last[pid] = counter;
    }
    return breaks;
}

constexpr int64_t kAacFrameTicks = 1024 * 90000 / 44100;  // the clips' audio: 44.1 kHz

TEST(ToolContinue, TwoRunsJoinIntoOnePresentation) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(3);
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("Continue");
    const std::string playlist = folder + "/live.m3u8";
    // Nothing there yet: --continue starts a new presentation, without a word.
    const ToolRun first = run_tool({"--continue", input, playlist}, folder + "-run");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const ToolRun second = run_tool({"--continue", input, playlist}, folder + "-run");
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_NE(second.out.find("continued: an earlier run's presentation, from live3.ts on"),
              std::string::npos)
        << second.out;

    const PlaylistCheck joined = check_playlist(read_file(playlist));
    EXPECT_EQ(joined.segments, names(0, 6)) << read_file(playlist);
    EXPECT_EQ(joined.media_sequence, 0);
    EXPECT_EQ(joined.discontinuities, std::vector<size_t>{3});
    const std::string text = read_file(playlist);
    EXPECT_EQ(text.find("#EXT-X-ENDLIST"), text.size() - 15) << "one #EXT-X-ENDLIST, at the end";
    // FFmpeg's HLS demuxer reads both runs through the playlist.
    const Reading output = check_presentation(folder, true);
    EXPECT_EQ(output.video.pts_ms.size(), 150u);

    // A run without --continue says it overwrites what is there.
    const ToolRun fresh = run_tool({input, playlist}, folder + "-run");
    EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
    EXPECT_NE(fresh.err.find("holds an earlier presentation, which this run overwrites"),
              std::string::npos)
        << fresh.err;
    EXPECT_EQ(std::count(fresh.err.begin(), fresh.err.end(), '\n'), 1) << fresh.err;
}

// A supervisor's restart: the earlier run was killed mid-way (its playlist not closed, its last
// segment half written and not listed); the next run leaves that file as it is, says so, and goes
// on after it.
TEST(ToolContinue, GoesOnAfterARunThatWasKilled) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(5);
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("ContinueKilled");
    const std::string playlist = folder + "/live.m3u8";
    Process killed = start_tool({"--realtime", input, playlist}, folder + "-run");
    EXPECT_TRUE(wait_for_segments(playlist, 2, 30));
    signal_process(killed, SIGKILL);
    EXPECT_EQ(finish_process(killed, 10).exit_code, 128 + SIGKILL);
    const PlaylistCheck before = check_playlist(read_file(playlist), false);
    ASSERT_GE(before.segments.size(), 2u);
    ASSERT_FALSE(before.ended);

    const int earlier = static_cast<int>(before.segments.size());
    const std::string half_written = "live" + std::to_string(earlier) + ".ts";
    ASSERT_TRUE(exists(folder + "/" + half_written));
    const std::map<std::string, size_t> left = checksums(folder);

    const ToolRun run = run_tool({"--continue", input, playlist}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(
        run.err.find(half_written + " is in the folder but not listed: the numbers go on after it"),
        std::string::npos)
        << run.err;
    const PlaylistCheck after = check_playlist(read_file(playlist));
    EXPECT_EQ(after.segments, names(0, earlier) + names(earlier + 1, earlier + 6));
    EXPECT_EQ(after.discontinuities, std::vector<size_t>{static_cast<size_t>(earlier)});
    const std::map<std::string, size_t> now = checksums(folder);
    for (const auto& [name, sum] : left) {
        if (name != "live.m3u8") {
            EXPECT_EQ(now.at(name), sum) << name << " was written over";
        }
    }
    for (const auto& segment : after.segments) check_segment(folder + "/" + segment, true);
    EXPECT_EQ(read_media(playlist).error, "");
}

// Three runs of five seconds into a window of two: the window and the deletion go on across the
// joins, and the discontinuity sequence counts the joins that have left the window.
TEST(ToolContinue, SlidingWindowAcrossJoins) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(5);
    ASSERT_NE(input, "");
    const std::string folder = fresh_folder("ContinueWindow");
    const std::string playlist = folder + "/live.m3u8";
    for (int run = 0; run < 3; ++run) {
        const ToolRun ran =
            run_tool({"--continue", "--list-size", "2", "--delete-segments", input, playlist},
                     folder + "-run");
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
    }
    const PlaylistCheck last = check_playlist(read_file(playlist));
    ASSERT_EQ(last.error, "") << read_file(playlist);
    EXPECT_EQ(last.segments, names(13, 15));
    EXPECT_EQ(last.media_sequence, 13);
    EXPECT_EQ(last.discontinuity_sequence, 2) << read_file(playlist);
    EXPECT_TRUE(last.discontinuities.empty());
    for (const auto& segment : last.segments) check_segment(folder + "/" + segment, true);
    // Out of the window for longer than their own second plus the playlist's two seconds, in
    // this run's media time: gone, also those the earlier runs had not removed yet.
    std::vector<std::string> kept = names(9, 15);
    kept.push_back("live.m3u8");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(folder_entries(folder), kept);
}

TEST(ToolContinue, RefusesAnEarlierPlaylistItCannotGoOnFrom) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(3);
    ASSERT_NE(input, "");
    const std::string head =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> files;  // segment files in the folder
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"not a playlist", "\x89PNG\r\n", {}, "no #EXTM3U"},
        {"another version", "#EXTM3U\n#EXT-X-VERSION:6\n", {}, "version 6"},
        {"a tag the tool does not write",
         head + "#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1.000000,\nlive0.ts\n",
         {"live0.ts"},
         "line 5: a tag this tool does not write"},
        {"a path out of the folder",
         head + "#EXTINF:1.000000,\n../live0.ts\n",
         {},
         "'../live0.ts' is not a plain file name in the playlist's folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = fresh_folder("ContinueRefused");
        const std::string playlist = folder + "/live.m3u8";
        write_file(playlist, c.text);
        for (const auto& file : c.files) write_file(folder + "/" + file, "");
        const ToolRun run = run_tool({"--continue", input, playlist}, folder + "-run");
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("cannot continue " + playlist + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("run without --continue"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(read_file(playlist), c.text) << "the earlier playlist is left as it was";
        EXPECT_EQ(folder_entries(folder).size(), c.files.size() + 1) << "nothing was written";
    }
    // A pipe where the playlist was is not read at all: nothing waits for a writer.
    const std::string folder = fresh_folder("ContinueRefused");
    ASSERT_EQ(mkfifo((folder + "/live.m3u8").c_str(), 0644), 0);
    const ToolRun run = run_tool({"--continue", input, folder + "/live.m3u8"}, folder + "-run");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
}

// A supervisor stops the tool with SIGTERM mid-segment and starts it again with --continue, twice,
// on an RTSP camera (GStreamer's RTSP server): each stopped run's last segment ends its audio with
// its video, within an AAC frame, and the next run's time goes on from there, so that FFmpeg's HLS
// demuxer, which does not look at #EXT-X-DISCONTINUITY, reads one timeline: video decoded in
// order, audio without a step back, and at each join no more than a tenth of a second of nothing;
// the segments one after another are one transport stream, every continuity counter unbroken.
TEST(ToolContinue, StopsAndContinuesOnOneTimeline) {
    SKIP_WITHOUT_TOOL();
    const std::string folder = fresh_folder("ContinueAfterStop");
    const std::string playlist = folder + "/live.m3u8";
    const int port = free_port();
    Process camera = start_process(
        {"/usr/bin/python3", std::string(VXHLS_SOURCE_DIR) + "/tests/tool/rtsp_camera.py",
         std::to_string(port), "320", "240", "120"},
        folder + "-camera");
    ASSERT_TRUE(wait_for_listener(port, 20)) << finish_process(camera, 10).err;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/live";

    std::vector<size_t> joins;  // the first entry of each run after the first
    int64_t earlier_end = INT64_MIN;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const size_t listed = check_playlist(read_file(playlist), false).segments.size();
        if (run > 0) joins.push_back(listed);
        Process tool = start_tool({"--continue", url, playlist}, folder + "-run");
        // Stopped in the middle of its third segment.
        EXPECT_TRUE(wait_for_segments(playlist, listed + 2, 30));
        usleep(500000);
        signal_process(tool, SIGTERM);
        const ToolRun stopped = finish_process(tool, 30);
        ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
        EXPECT_NE(stopped.out.find("ended: stopped by SIGTERM"), std::string::npos) << stopped.out;
        const PlaylistCheck now = check_playlist(read_file(playlist));
        ASSERT_EQ(now.error, "") << read_file(playlist);
        ASSERT_GE(now.segments.size(), listed + 3);
        EXPECT_EQ(now.discontinuities, joins);

        const Timing first = read_timing(folder + "/" + now.segments[listed]);
        ASSERT_EQ(first.error, "");
        if (run > 0) {
            for (const StreamTiming* track : {&first.video, &first.audio}) {
                ASSERT_FALSE(track->pts.empty());
                const int64_t start = *std::min_element(track->pts.begin(), track->pts.end());
                EXPECT_GE(start, earlier_end);
                EXPECT_LE(start, earlier_end + 9000)
                    << "the run starts " << (start - earlier_end) / 90 << " ms after the last";
            }
        }
        const Timing last = read_timing(folder + "/" + now.segments.back());
        ASSERT_EQ(last.error, "");
        EXPECT_LE(std::abs(last.audio.end - last.video.end), kAacFrameTicks)
            << "audio ends at " << last.audio.end / 90 << " ms, video at " << last.video.end / 90;
        earlier_end = std::max(last.audio.end, last.video.end);
    }
    signal_process(camera, SIGKILL);
    (void)finish_process(camera, 10);

    const Timing whole = read_timing(playlist);
    ASSERT_EQ(whole.error, "");
    for (size_t i = 1; i < whole.video.dts.size(); ++i) {
        ASSERT_GT(whole.video.dts[i], whole.video.dts[i - 1]) << "video packet " << i;
    }
    for (size_t i = 1; i < whole.audio.pts.size(); ++i) {
        ASSERT_GT(whole.audio.pts[i], whole.audio.pts[i - 1]) << "audio packet " << i;
    }
    // The segments one after another are one transport stream: no counter breaks at the joins.
    std::string joined;
    for (const auto& segment : check_playlist(read_file(playlist)).segments) {
        joined += read_file(folder + "/" + segment);
    }
    EXPECT_EQ(counter_breaks(joined), std::vector<std::string>{});
    check_presentation(folder, true);
}

// An earlier playlist that lost its end or lists a file that is gone: the run goes on (exit 0)
// with the entries that are whole and whose files are there, a warning names the lines and what
// was left out, and no file of the earlier presentation is written over: the numbers go on after
// the highest segment file in the folder, whatever the playlist lists.
TEST(ToolContinue, GoesOnFromADamagedPlaylistWritingOverNothing) {
    SKIP_WITHOUT_TOOL();
    const std::string input = clip_of(3);
    ASSERT_NE(input, "");
    const std::string earlier_folder = fresh_folder("ContinueDamagedEarlier");
    ASSERT_EQ(
        run_tool({"--continue", clip_of(5), earlier_folder + "/live.m3u8"}, earlier_folder + "-run")
            .exit_code,
        0);
    const std::string whole = read_file(earlier_folder + "/live.m3u8");
    ASSERT_EQ(check_playlist(whole).segments, names(0, 5)) << whole;
    // The offset just after the line of `name` (its line end included).
    const auto after_line = [&](const std::string& name) {
        return whole.find(name + "\n") + name.size() + 1;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> removed;  // segment files gone
        std::vector<std::string> kept;     // entries continued from
        std::vector<size_t> discontinuities;
        std::vector<std::string> warned;  // pieces of the warning
    };
    const std::vector<Case> cases = {
        {"cut at a line's end: the last two entries gone",
         whole.substr(0, after_line("live2.ts")),
         {},
         names(0, 3),
         {3},
         {"live3.ts to live4.ts are in the folder but not listed: the numbers go on after them",
          "with the 3 whole entries"}},
        {"cut inside a name",
         whole.substr(0, after_line("live2.ts") + 23),
         {},
         names(0, 3),
         {3},
         {"line 11: #EXTINF without its segment", "line 12 is cut off ('live3')",
          "live3.ts to live4.ts are in the folder but not listed"}},
        {"cut inside #EXT-X-ENDLIST",
         whole.substr(0, whole.size() - 5),
         {},
         names(0, 5),
         {5},
         {"line 15 is cut off ('#EXT-X-END')", "with the 5 whole entries"}},
        {"an entry without its file",
         whole,
         {"live1.ts"},
         {"live0.ts", "live2.ts", "live3.ts", "live4.ts"},
         {1, 4},
         {"line 8: live1.ts is not there", "with the 4 whole entries"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = fresh_folder("ContinueDamaged");
        const std::string playlist = folder + "/live.m3u8";
        for (const std::string& name : names(0, 5)) {
            write_file(folder + "/" + name, read_file(earlier_folder + "/" + name));
        }
        for (const std::string& name : c.removed) std::remove((folder + "/" + name).c_str());
        write_file(playlist, c.text);
        const std::map<std::string, size_t> before = checksums(folder);

        const ToolRun run = run_tool({"--continue", input, playlist}, folder + "-run");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(playlist + " is damaged or incomplete"), std::string::npos)
            << run.err;
        for (const std::string& piece : c.warned) {
            EXPECT_NE(run.err.find(piece), std::string::npos) << piece << " in " << run.err;
        }
        EXPECT_NE(run.out.find("from live5.ts on"), std::string::npos) << run.out;

        const std::map<std::string, size_t> after = checksums(folder);
        for (const auto& [name, sum] : before) {
            if (name != "live.m3u8") {
                EXPECT_EQ(after.at(name), sum) << name << " was written over";
            }
        }
        const PlaylistCheck joined = check_playlist(read_file(playlist));
        EXPECT_EQ(joined.error, "") << read_file(playlist);
        EXPECT_EQ(joined.segments, c.kept + names(5, 8)) << read_file(playlist);
        EXPECT_EQ(joined.discontinuities, c.discontinuities) << read_file(playlist);
        EXPECT_EQ(joined.media_sequence, 0);
        EXPECT_EQ(read_media(playlist).error, "");
        for (const auto& segment : names(5, 8)) check_segment(folder + "/" + segment, true);
    }

    // The playlist gone, its segments left: a new presentation, numbered after them.
    const std::string folder = fresh_folder("ContinueDamaged");
    for (const std::string& name : names(0, 5)) {
        write_file(folder + "/" + name, read_file(earlier_folder + "/" + name));
    }
    const std::map<std::string, size_t> before = checksums(folder);
    const ToolRun run = run_tool({"--continue", input, folder + "/live.m3u8"}, folder + "-run");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("live0.ts to live4.ts are in the folder but not listed: the numbers go "
                           "on after them"),
              std::string::npos)
        << run.err;
    const PlaylistCheck fresh = check_playlist(read_file(folder + "/live.m3u8"));
    EXPECT_EQ(fresh.segments, names(5, 8)) << read_file(folder + "/live.m3u8");
    EXPECT_TRUE(fresh.discontinuities.empty());
    const std::map<std::string, size_t> after = checksums(folder);
    for (const auto& [name, sum] : before) EXPECT_EQ(after.at(name), sum) << name;

    // The last segment file unreadable: the time goes on from the one before, by the listed second
    // of the last, and what the demuxer says of the file stays out of the output.
    const std::string unreadable = fresh_folder("ContinueDamaged");
    for (const std::string& name : names(0, 4)) {
        write_file(unreadable + "/" + name, read_file(earlier_folder + "/" + name));
    }
    write_file(unreadable + "/live4.ts", "not a transport stream");
    write_file(unreadable + "/live.m3u8", whole);
    const ToolRun goes_on =
        run_tool({"--continue", input, unreadable + "/live.m3u8"}, unreadable + "-run");
    ASSERT_EQ(goes_on.exit_code, 0) << goes_on.err;
    EXPECT_EQ(goes_on.err, "");
    const Timing third = read_timing(unreadable + "/live3.ts");
    const Timing fifth = read_timing(unreadable + "/live5.ts");
    ASSERT_EQ(fifth.error, "");
    const int64_t start = *std::min_element(fifth.video.pts.begin(), fifth.video.pts.end());
    EXPECT_GE(start, std::max(third.video.end, third.audio.end) + 90000);
    EXPECT_LE(start, std::max(third.video.end, third.audio.end) + 90000 + 9000);
}

}  // namespace
