// Feeds as camera servers pass them, through the exports: host clocks that jump back and forward,
// audio that stops, starts late, arrives in bursts or drifts from the video clock, a stream joined
// between key frames, packets without timestamps, and the durations of the last and of an empty
// segment. Segments are read back with libavformat's MPEG-TS demuxer; every payload carries a
// marker that names its packet, so each packet's place on the output timeline is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg_log.h"
#include "media.h"
#include "media/codec_map.h"
#include "muxer_settings.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "temp_files.h"
#include "ts_reader.h"
#include "ts_timing.h"
#include "vxhls.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using vxhls_media::host_video_codec_of;
using vxhls_test::capture_ffmpeg_log;
using vxhls_test::capture_stderr;
using vxhls_test::check_ts_timing;
using vxhls_test::HostEvent;
using vxhls_test::kShiftFromZero;
using vxhls_test::leading_pids;
using vxhls_test::load_packets;
using vxhls_test::logged;
using vxhls_test::logged_messages;
using vxhls_test::logged_up_to;
using vxhls_test::make_clip;
using vxhls_test::MediaClip;
using vxhls_test::MediaPacket;
using vxhls_test::muxer_settings;
using vxhls_test::read_ts;
using vxhls_test::read_ts_timing;
using vxhls_test::RecordedStream;
using vxhls_test::RecordingHost;
using vxhls_test::restore_ffmpeg_log;
using vxhls_test::silence_ffmpeg_log;
using vxhls_test::temp_file_path;
using vxhls_test::to_data_packet;
using vxhls_test::TsContents;
using vxhls_test::TsPacket;
using vxhls_test::TsTimingCheck;
using vxhls_test::TsTimingEvent;

namespace {

constexpr int64_t kNoPts = INT64_MIN;
constexpr int64_t kSecond = 90000;  // MPEG-TS ticks; also the time base of most feeds here
constexpr int64_t kHour = 3600 * kSecond;
constexpr int64_t kAacFrame = 1920;  // 1024 samples at 48 kHz, in 90 kHz ticks
constexpr int64_t kTsWrap = int64_t{1} << 33;

// a - b on the 33-bit MPEG-TS clock, as the nearest signed difference.
int64_t ts_difference(int64_t a, int64_t b) {
    int64_t d = static_cast<int64_t>((static_cast<uint64_t>(a) - static_cast<uint64_t>(b)) %
                                     static_cast<uint64_t>(kTsWrap));
    if (d < 0) d += kTsWrap;
    return d >= kTsWrap / 2 ? d - kTsWrap : d;
}

// One packet as the host sends it, and where it truly belongs on the media clock.
struct Send {
    bool video = true;
    int index = 0;  // frame number of its stream; its marker
    int64_t pts = kNoPts;
    int64_t dts = kNoPts;
    bool key = false;
    int32_t duration = 0;
};

std::string marker(bool video, int index) {
    return std::string(video ? "<v" : "<a") + std::to_string(index) + ">";
}

void send(HlsMuxer* muxer, const Send& s) {
    const std::string payload =
        s.video ? std::string("\0\0\0\1", 4) + (s.key ? '\x65' : '\x41') + marker(true, s.index)
                : marker(false, s.index) + "\x21\x10\x05";
    DataPacket packet{};
    packet.stream_type = s.video ? VXHLS_STREAM_VIDEO : VXHLS_STREAM_AUDIO;
    packet.flags = s.key ? VXHLS_PACKET_FLAG_KEY : 0;
    packet.duration = s.duration;
    packet.pts = s.pts;
    packet.dts = s.dts;
    packet.data = reinterpret_cast<const uint8_t*>(payload.data());
    packet.size = static_cast<int32_t>(payload.size());
    HlsMuxerWriteDataPacket(muxer, &packet);
}

// What a run left: the host's record, the messages, and every marked packet's place on the
// output. Times are the segments' 90 kHz pts, unwrapped and counted from the first video frame
// written; kNoPts marks a packet that was not written.
struct FeedRun {
    std::unique_ptr<RecordingHost> host;
    std::string messages;
    bool readable = true;
    std::vector<int64_t> video_pts;  // by frame number, as the segments carry them (33 bits)
    std::vector<int64_t> video_time;
    std::vector<int64_t> audio_time;
    // Every audio frame written, silent ones included, starts 1024 samples after the one before:
    // no hole that would stall a player, no overlap.
    bool audio_continuous = true;
    int64_t first_audio_pts = kNoPts;  // of any audio frame, silent ones included
    std::vector<double> extinf;
    int target_duration = -1;
};

int marked_index(const std::string& data, bool video) {
    const std::string tag = video ? "<v" : "<a";
    const size_t at = data.find(tag);
    if (at == std::string::npos) return -1;
    return std::atoi(data.c_str() + at + 2);
}

void parse_playlist(const std::string& text, FeedRun* run) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        double seconds = 0;
        int target = 0;
        if (std::sscanf(line.c_str(), "#EXTINF:%lf,", &seconds) == 1)
            run->extinf.push_back(seconds);
        if (std::sscanf(line.c_str(), "#EXT-X-TARGETDURATION:%d", &target) == 1) {
            run->target_duration = target;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
}

// Unwraps 33-bit pts given by frame number: each written one is placed by its nearest difference
// to the one written before it, the first by its difference to `origin`.
std::vector<int64_t> unwrap(const std::vector<int64_t>& pts, int64_t origin) {
    std::vector<int64_t> times(pts.size(), kNoPts);
    int64_t previous_pts = origin;
    int64_t previous_time = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (pts[i] == kNoPts) continue;
        times[i] = previous_time + ts_difference(pts[i], previous_pts);
        previous_pts = pts[i];
        previous_time = times[i];
    }
    return times;
}

FeedRun run_feed(const HlsMuxerSettings& base, const std::vector<Send>& feed, int video_frames,
                 int audio_frames) {
    av_log_set_level(AV_LOG_QUIET);  // the demuxer's decoders complain about marked payloads
    FeedRun run;
    run.host = std::make_unique<RecordingHost>("live.m3u8");
    HlsMuxerSettings settings = base;
    settings.io_factory = run.host->factory();
    run.messages = capture_stderr([&] {
        HlsMuxer* muxer = nullptr;
        HlsMuxerCreate(&muxer, &settings);
        if (muxer == nullptr) return;
        for (const Send& s : feed) send(muxer, s);
        HlsMuxerRelease(&muxer);
    });
    run.video_pts.assign(video_frames, kNoPts);
    std::vector<int64_t> audio_pts(audio_frames, kNoPts);
    // One demuxer over the segments in order, as a player reads them one after the other.
    std::string all;
    for (const RecordedStream* segment : run.host->segments()) all += segment->bytes;
    const TsContents ts = read_ts(all);
    run.readable = ts.opened || all.empty();
    int64_t previous_audio = kNoPts;
    for (const TsPacket& packet : ts.packets) {
        const bool video = packet.codec_type == AVMEDIA_TYPE_VIDEO;
        if (!video && packet.codec_type == AVMEDIA_TYPE_AUDIO) {
            if (previous_audio != kNoPts &&
                ts_difference(packet.pts, previous_audio) != kAacFrame) {
                run.audio_continuous = false;
            }
            previous_audio = packet.pts;
            if (run.first_audio_pts == kNoPts) run.first_audio_pts = packet.pts;
        }
        const int index = marked_index(packet.data, video);
        std::vector<int64_t>& pts = video ? run.video_pts : audio_pts;
        if (index >= 0 && index < static_cast<int>(pts.size())) pts[index] = packet.pts;
    }
    int64_t origin = 0;
    for (const int64_t pts : run.video_pts) {
        if (pts != kNoPts) {
            origin = pts;
            break;
        }
    }
    run.video_time = unwrap(run.video_pts, origin);
    run.audio_time = unwrap(audio_pts, origin);
    if (!run.host->playlists().empty()) parse_playlist(run.host->playlists().back(), &run);
    return run;
}

// The audio error at one moment of the presentation: how far the audio that plays at output time
// `at` (the frame covering it, or the next one after a silence) is from the media it carries.
// `truth` gives each audio frame's true place against the video, in ticks. Audio times only
// grow with the frame number, so a binary search finds the frame.
struct AudioError {
    bool found = false;
    int64_t ticks = 0;
};

AudioError audio_error_at(const FeedRun& run, const std::vector<int>& written, int64_t at,
                          int64_t at_truth, const std::function<int64_t(int)>& truth) {
    AudioError error;
    size_t low = 0;
    size_t high = written.size();
    while (low < high) {  // the first written frame that starts after `at`
        const size_t middle = (low + high) / 2;
        if (run.audio_time[written[middle]] <= at) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    int chosen = -1;
    if (low > 0 && at - run.audio_time[written[low - 1]] < kAacFrame) {
        chosen = written[low - 1];
    } else if (low < written.size()) {
        chosen = written[low];
    }
    if (chosen < 0) return error;
    error.found = true;
    error.ticks = (run.audio_time[chosen] - at) - (truth(chosen) - at_truth);
    return error;
}

std::vector<int> written_audio(const FeedRun& run) {
    std::vector<int> written;
    for (size_t n = 0; n < run.audio_time.size(); ++n) {
        if (run.audio_time[n] != kNoPts) written.push_back(static_cast<int>(n));
    }
    return written;
}

// a - b in wrapping 64-bit arithmetic, as a host clock that runs over the whole range does.
int64_t wrapped_difference(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// A clean 25 fps video frame i at host time `pts`, key frames every `gop` frames.
Send video_frame(int i, int64_t pts, int gop, int32_t duration) {
    Send s;
    s.video = true;
    s.index = i;
    s.pts = pts;
    s.dts = pts;
    s.key = i % gop == 0;
    s.duration = duration;
    return s;
}

// Interleaves video frames (true time i * frame) with audio frames (true time truth(n)), each
// audio frame sent after the video frame in front of its arrival time, arrival(n), and not at all
// when arrival gives kNoPts.
std::vector<Send> interleave(int video_frames, int64_t frame, const std::function<Send(int)>& video,
                             int audio_frames, const std::function<int64_t(int)>& arrival) {
    std::vector<Send> feed;
    int n = 0;
    for (int i = 0; i < video_frames; ++i) {
        feed.push_back(video(i));
        const int64_t next = (i + 1) * frame;
        while (n < audio_frames && (arrival(n) == kNoPts || arrival(n) < next)) {
            if (arrival(n) != kNoPts) {
                Send a;
                a.video = false;
                a.index = n;
                feed.push_back(a);
            }
            ++n;
        }
    }
    return feed;
}

// ---------------------------------------------------------------------------------------------
// Host clocks: 20 s at 25 fps in 1/90000, a key frame every second, audio in step. Whatever the
// host's clock does, the output is one continuous timeline: every frame written, each one frame
// after the one before, one segment per second, and the audio in sync at every segment start.

struct ClockCase {
    const char* what;
    int64_t start;                               // the host's pts of frame 0
    std::vector<std::pair<int, int64_t>> jumps;  // from this frame on, the host's clock moves
    bool durations = true;                       // the host gives each frame's duration
};

TEST(RealFeeds, HostClockJumpsGiveOneContinuousTimeline) {
    constexpr int kFrames = 500;
    constexpr int64_t kFrame = 3600;
    constexpr int kAudio = static_cast<int>(kFrames * kFrame / kAacFrame);
    const int64_t near_max = INT64_MAX - kFrames * kFrame;
    const ClockCase cases[] = {
        {"a clean feed", 0, {}},
        {"back 60 s on a key frame", 0, {{250, -60 * kSecond}}},
        {"back 60 s on a non-key frame", 0, {{262, -60 * kSecond}}, false},
        {"back 1 h on a key frame", 5 * kHour, {{250, -kHour}}},
        {"back 1 h on a non-key frame", 5 * kHour, {{262, -kHour}}, false},
        {"forward 1 h", 0, {{250, kHour}}},
        {"forward 1 h on a non-key frame", 0, {{262, kHour}}, false},
        {"repeated jumps",
         kHour,
         {{100, -kHour},
          {200, 2 * kHour},
          {300, -30 * kSecond},
          {310, -30 * kSecond},
          {311, 10 * kSecond}}},
        {"back to 0 after the 33-bit wrap of a camera", kTsWrap - 10 * kSecond, {{250, -kTsWrap}}},
        {"passing 2^33 without a jump", kTsWrap - 10 * kSecond, {}},
        {"from INT64_MIN + 1, then to near INT64_MAX",
         INT64_MIN + 1,
         {{250, wrapped_difference(near_max, INT64_MIN + 1)}}},
        {"near INT64_MAX from the start", near_max, {}},
    };
    int clean_target = -1;
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto host_pts = [&](int i) {
            // Wrapping arithmetic: the INT64 cases move across the whole 64-bit range.
            uint64_t pts = static_cast<uint64_t>(c.start) + static_cast<uint64_t>(i * kFrame);
            for (const auto& jump : c.jumps) {
                if (i >= jump.first) pts += static_cast<uint64_t>(jump.second);
            }
            return static_cast<int64_t>(pts);
        };
        const std::vector<Send> feed = interleave(
            kFrames, kFrame,
            [&](int i) { return video_frame(i, host_pts(i), 25, c.durations ? kFrame : 0); },
            kAudio, [](int n) { return n * kAacFrame; });
        const FeedRun run =
            run_feed(muxer_settings(nullptr, VXHLS_VIDEO_H264, 90000, true), feed, kFrames, kAudio);
        EXPECT_EQ(run.messages, "");
        ASSERT_TRUE(run.readable);
        EXPECT_TRUE(run.host->opens_match_closes());
        EXPECT_TRUE(run.audio_continuous);
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_NE(run.video_pts[i], kNoPts) << "frame " << i << " was not written";
            if (i > 0) {
                ASSERT_EQ(run.video_time[i] - run.video_time[i - 1], kFrame) << i;
            }
        }
        EXPECT_EQ(run.host->segments().size(), 20u);
        ASSERT_EQ(run.extinf.size(), 20u);
        double total = 0;
        for (const double seconds : run.extinf) {
            EXPECT_GT(seconds, 0.0);
            EXPECT_LE(seconds, 2.0);  // twice the key frame interval
            total += seconds;
        }
        EXPECT_NEAR(total, 20.0, 1e-6);
        if (clean_target < 0) clean_target = run.target_duration;
        EXPECT_EQ(run.target_duration, clean_target);
        const std::vector<int> written = written_audio(run);
        for (int i = 0; i < kFrames; i += 25) {
            const AudioError error = audio_error_at(run, written, run.video_time[i], i * kFrame,
                                                    [](int n) { return n * kAacFrame; });
            ASSERT_TRUE(error.found) << "frame " << i;
            EXPECT_LE(std::llabs(error.ticks), kSecond / 10) << "segment at frame " << i;
        }
    }
    EXPECT_EQ(clean_target, 1);
}

// ---------------------------------------------------------------------------------------------
// Audio against the video clock. Video is clean (25 fps, a key frame every second); the audio
// misbehaves. At every segment start the audio that plays must be within 100 ms of the media it
// carries, give or take the length of one AAC frame, the step in which frames are dropped.

struct AudioCase {
    const char* what;
    int seconds;
    int fps;
    int gop_seconds;                      // seconds between key frames, each one a segment start
    std::function<int64_t(int)> truth;    // frame n's true place against the video, in ticks
    std::function<int64_t(int)> arrival;  // when it reaches the host, kNoPts when lost
    bool untouched;                       // every frame written, 1024 samples apart
};

// Bursts of 50 to 600 ms, each handed on at the true time of its middle: frames come up to
// 300 ms early or late against the video, as from an audio device with large buffers.
int64_t burst_arrival(int n) {
    static const int64_t kBurstMs[] = {600, 200, 450, 100, 300, 550, 50, 600, 350};
    const int64_t t = n * kAacFrame;
    if (t < kSecond) return t;  // the first second comes steadily
    int64_t start = kSecond;
    for (int k = 0;; ++k) {
        const int64_t length = kBurstMs[k % 9] * 90;
        if (t < start + length) return start + length / 2;
        start += length;
    }
}

TEST(RealFeeds, AudioHoldsToTheVideoClock) {
    const auto steady = [](int n) { return n * kAacFrame; };
    const auto drift = [](double ppm) {
        return [ppm](int n) {
            return static_cast<int64_t>(static_cast<double>(n * kAacFrame) / (1.0 + ppm * 1e-6));
        };
    };
    const auto losing = [steady](int64_t from, int64_t to) {
        return [=](int n) {
            const int64_t t = steady(n);
            return t >= from && t < to ? kNoPts : t;
        };
    };
    const std::vector<AudioCase> cases = {
        {"in step", 20, 25, 1, steady, steady, true},
        {"a gap of 0.3 s", 20, 25, 1, steady, losing(10 * kSecond + 4500, 10 * kSecond + 31500),
         false},
        {"a gap of 4 s", 20, 25, 1, steady, losing(10 * kSecond, 14 * kSecond), false},
        {"starting 3 s late", 20, 25, 1, steady, losing(0, 3 * kSecond), true},
        {"arriving up to 300 ms early or late", 30, 25, 1, steady, burst_arrival, true},
        {"100 ppm fast over 2 hours", 7200, 5, 10, drift(100), drift(100), false},
        {"100 ppm slow over 2 hours", 7200, 5, 10, drift(-100), drift(-100), false},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int frames = c.seconds * c.fps;
        const int64_t frame = kSecond / c.fps;
        const int gop = c.gop_seconds * c.fps;
        int audio_frames = 0;
        while (c.truth(audio_frames) < frames * frame) ++audio_frames;
        const std::vector<Send> feed = interleave(
            frames, frame, [&](int i) { return video_frame(i, i * frame, gop, frame); },
            audio_frames, c.arrival);
        const FeedRun run = run_feed(muxer_settings(nullptr, VXHLS_VIDEO_H264, 90000, true), feed,
                                     frames, audio_frames);
        EXPECT_EQ(run.messages, "");
        ASSERT_TRUE(run.readable);
        EXPECT_TRUE(run.audio_continuous);
        for (int i = 0; i < frames; ++i) ASSERT_NE(run.video_pts[i], kNoPts) << i;
        // Audio starts with the video, in silence when it comes late: players set up their
        // tracks from the first segment.
        EXPECT_EQ(run.first_audio_pts, run.video_pts[0]);
        const std::vector<int> written = written_audio(run);
        int64_t worst = 0;
        for (int i = 0; i < frames; i += gop) {
            const AudioError error =
                audio_error_at(run, written, run.video_time[i], i * frame, c.truth);
            ASSERT_TRUE(error.found) << "segment at " << i / c.fps << " s";
            if (std::llabs(error.ticks) > std::llabs(worst)) worst = error.ticks;
            ASSERT_LE(std::llabs(error.ticks), kSecond / 10 + kAacFrame)
                << "segment at " << i / c.fps << " s";
        }
        // Audio pts never go back, whatever was corrected; untouched audio keeps every frame
        // that arrived, 1024 samples apart.
        for (size_t k = 1; k < written.size(); ++k) {
            const int64_t step = run.audio_time[written[k]] - run.audio_time[written[k - 1]];
            ASSERT_GE(step, kAacFrame) << "audio frame " << written[k];
            if (c.untouched) {
                ASSERT_EQ(step, kAacFrame) << "audio frame " << written[k];
            }
        }
        int arrived = 0;
        for (const Send& s : feed) arrived += !s.video;
        if (c.untouched) {
            EXPECT_EQ(static_cast<int>(written.size()), arrived);
        }
        std::printf("[ %s ] worst audio error at a segment start: %.1f ms\n", c.what,
                    static_cast<double>(worst) / 90.0);
    }
}

// ---------------------------------------------------------------------------------------------
// The MPEG-TS system decoder's timing model, at any frame rate and whatever the audio does: every
// PES starts before the PCR that follows it has reached its decode time, PCRs are at most 100 ms
// apart (also in the first second, whose decode times lie within the mux delay, and between the
// frames of video at a few frames a second), every segment still begins with its tables, and the
// continuity counters satisfy FFmpeg's demuxer.

TEST(RealFeeds, EveryPesArrivesBeforeItsTimeAndPcrsAreAtMost100MsApart) {
    struct TimingCase {
        const char* what;
        double fps;
        int gop;  // frames from one key frame to the next
        bool audio;
        std::function<int64_t(int)> arrival;
    };
    const auto steady = [](int n) { return n * kAacFrame; };
    const TimingCase cases[] = {
        {"video alone at 25 fps", 25, 25, false, steady},
        {"video alone at 2 fps", 2, 2, false, steady},
        // 19 PCR-only packets before each frame: the tables in front of a PES are cut between
        // two of the stream's writes, and its PCR lies in the second.
        {"video alone, a frame every 2 s", 0.5, 3, false, steady},
        {"5 fps with audio", 5, 5, true, steady},
        {"audio in step", 25, 25, true, steady},
        {"4 s of audio lost: silence from where it stopped", 25, 25, true,
         [](int n) {
             const int64_t t = n * kAacFrame;
             return t >= 4 * kSecond && t < 8 * kSecond ? kNoPts : t;
         }},
        {"audio starting 3 s late", 25, 25, true,
         [](int n) { return n * kAacFrame < 3 * kSecond ? kNoPts : n * kAacFrame; }},
        {"audio up to 300 ms early or late", 25, 25, true, burst_arrival},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int frames = static_cast<int>(12 * c.fps);
        const auto frame = static_cast<int64_t>(kSecond / c.fps);
        const int audio_frames = c.audio ? static_cast<int>(frames * frame / kAacFrame) : 0;
        const std::vector<Send> feed = interleave(
            frames, frame,
            [&](int i) { return video_frame(i, i * frame, c.gop, static_cast<int32_t>(frame)); },
            audio_frames, c.arrival);
        const FeedRun run = run_feed(muxer_settings(nullptr, VXHLS_VIDEO_H264, 90000, c.audio),
                                     feed, frames, audio_frames);
        EXPECT_EQ(run.messages, "");
        std::string all;
        for (const RecordedStream* segment : run.host->segments()) {
            EXPECT_EQ(leading_pids(segment->bytes, 3), (std::vector<int>{0x11, 0, 0x1000}))
                << segment->name;
            all += segment->bytes;
        }
        const TsTimingCheck timing = check_ts_timing(all);
        EXPECT_GT(timing.pcrs, (frames - 1) * frame / 9000 * 9 / 10);  // 100 ms apart, mostly
        EXPECT_LE(timing.largest_pcr_gap, 9000);
        EXPECT_EQ(timing.pcr_only_off_step, 0);
        EXPECT_EQ(timing.late_pes, 0) << "least margin " << timing.least_margin / 90 << " ms";
        capture_ffmpeg_log(AV_LOG_DEBUG);
        logged_messages().clear();
        const TsContents ts = read_ts(all);
        EXPECT_FALSE(logged("Continuity check failed"));
        restore_ffmpeg_log();
        silence_ffmpeg_log();
        EXPECT_TRUE(ts.opened);
        for (int i = 0; i < frames; ++i) ASSERT_NE(run.video_pts[i], kNoPts) << i;
        std::printf(
            "[ %s ] %d PCRs, largest gap %.0f ms, least margin before a decode time %.0f ms\n",
            c.what, timing.pcrs, static_cast<double>(timing.largest_pcr_gap) / 90.0,
            static_cast<double>(timing.least_margin) / 90.0);
    }
}

// The first PCR of a presentation is at or above 0, never a 33-bit value wrapped below it: a
// first dts below the mux delay (0.7 s) is moved on to it in the segments, by one shift for the
// muxer's life; one at or above it keeps its timestamps. 3 s at 25 fps with audio in step, from
// each first dts; the close reports the host's pts either way.
TEST(RealFeeds, TheFirstPcrIsAtOrAboveZero) {
    struct StartCase {
        const char* what;
        int64_t first_dts;  // the host's, 90 kHz
        int64_t first_dts_in_segments;
    };
    const StartCase cases[] = {
        {"from 0", 0, kShiftFromZero},
        {"from 0.3 s", 27000, kShiftFromZero},
        {"from -1 s", -kSecond, kShiftFromZero},
        {"from the mux delay", kShiftFromZero, kShiftFromZero},
        {"from 5 s", 5 * kSecond, 5 * kSecond},
    };
    constexpr int kFrames = 75;
    constexpr int64_t kFrame = kSecond / 25;
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int audio_frames = static_cast<int>(kFrames * kFrame / kAacFrame);
        const std::vector<Send> feed = interleave(
            kFrames, kFrame,
            [&](int i) {
                return video_frame(i, c.first_dts + i * kFrame, 25, static_cast<int32_t>(kFrame));
            },
            audio_frames, [](int n) { return n * kAacFrame; });
        const FeedRun run = run_feed(muxer_settings(nullptr, VXHLS_VIDEO_H264, 90000, true), feed,
                                     kFrames, audio_frames);
        EXPECT_EQ(run.messages, "");
        ASSERT_EQ(run.host->segments().size(), 3u);
        std::string all;
        for (const RecordedStream* segment : run.host->segments()) all += segment->bytes;
        const std::vector<TsTimingEvent> events = read_ts_timing(all);
        const auto first_pcr = std::find_if(events.begin(), events.end(),
                                            [](const TsTimingEvent& e) { return e.pcr; });
        const auto first_pes = std::find_if(events.begin(), events.end(),
                                            [](const TsTimingEvent& e) { return !e.pcr; });
        ASSERT_NE(first_pcr, events.end());
        ASSERT_NE(first_pes, events.end());
        EXPECT_EQ(first_pes->value, c.first_dts_in_segments);
        EXPECT_EQ(first_pcr->value, c.first_dts_in_segments - kShiftFromZero);
        // Every PCR after it follows on, none wrapped: each at most 100 ms after the one before.
        int64_t previous = first_pcr->value;
        for (auto e = first_pcr; e != events.end(); ++e) {
            if (!e->pcr) continue;
            EXPECT_GE(e->value, previous);
            EXPECT_LE(e->value - previous, 9000);
            previous = e->value;
        }
        const TsTimingCheck timing = check_ts_timing(all);
        EXPECT_EQ(timing.late_pes, 0);
        EXPECT_EQ(run.video_pts[0], c.first_dts_in_segments);
        // Its first pts is the host's video pts (its last, an audio frame's, in 1/48000).
        const std::vector<std::string> lines = run.host->event_lines();
        const std::string close = "close 2 live0.ts 1.000000 " + std::to_string(c.first_dts) + " ";
        EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.rfind(close, 0) == 0; }),
                  lines.end());
    }
}

// ---------------------------------------------------------------------------------------------
// Durations: the last segment counts its last frame, no entry is 0 or negative, and a segment
// that received nothing is not listed (its stream is still opened and closed).

struct DurationCase {
    const char* what;
    int32_t codec;
    int32_t time_base_den;
    std::vector<Send> feed;
    std::vector<std::string> extinf;  // as the final playlist lists them
    std::string last_close;           // the close of the last segment
    int target_duration = 1;
};

std::vector<Send> frames_at_tenths(int count, int key_every, int32_t duration) {
    std::vector<Send> feed;
    for (int i = 0; i < count; ++i) feed.push_back(video_frame(i, i, key_every, duration));
    return feed;
}

TEST(RealFeeds, SegmentDurationsAreHonest) {
    std::vector<Send> lone_key = frames_at_tenths(20, 5, 1);
    lone_key.push_back(video_frame(20, 20, 1, 1));  // a key frame alone in the last segment
    std::vector<Send> without_pts = frames_at_tenths(30, 5, 0);
    for (Send& s : without_pts) s.pts = s.dts = kNoPts;
    std::vector<Send> some_without_pts = frames_at_tenths(30, 5, 1);
    for (Send& s : some_without_pts) {
        if (s.index % 3 != 0) s.pts = s.dts = kNoPts;
    }
    std::vector<Send> ticks_without_pts;
    for (int i = 0; i < 75; ++i) {
        Send s = video_frame(i, kNoPts, 25, 3600);
        ticks_without_pts.push_back(s);
    }
    const std::string none = std::to_string(kNoPts);
    const DurationCase cases[] = {
        {"frames with durations",
         VXHLS_VIDEO_H264,
         10,
         frames_at_tenths(25, 5, 1),
         {"1.000000", "1.000000", "0.500000"},
         "close 2 live2.ts 0.500000 20 24 128"},
        {"frames without durations: the last frame interval",
         VXHLS_VIDEO_H264,
         10,
         frames_at_tenths(25, 5, 0),
         {"1.000000", "1.000000", "0.500000"},
         "close 2 live2.ts 0.500000 20 24 128"},
        {"a last segment of one frame",
         VXHLS_VIDEO_H264,
         10,
         lone_key,
         {"1.000000", "1.000000", "0.100000"},
         "close 2 live2.ts 0.100000 20 20 128"},
        {"a muxer of one frame",
         VXHLS_VIDEO_H264,
         10,
         frames_at_tenths(1, 1, 0),
         {"0.100000"},
         "close 2 live0.ts 0.100000 0 0 128",
         0},
        {"no packet at all",
         VXHLS_VIDEO_H264,
         10,
         {},
         {},
         "close 2 live0.ts 0.000000 " + none + " " + none + " 128"},
        {"packets without pts, the time base the frame rate",
         VXHLS_VIDEO_H264,
         10,
         without_pts,
         {"1.000000", "1.000000", "1.000000"},
         "close 2 live2.ts 1.000000 20 29 128"},
        {"some packets without pts",
         VXHLS_VIDEO_H264,
         10,
         some_without_pts,
         {"1.000000", "1.000000", "1.000000"},
         "close 2 live2.ts 1.000000 20 29 128"},
        {"packets without pts, placed by their durations",
         VXHLS_VIDEO_H264,
         90000,
         ticks_without_pts,
         {"1.000000", "1.000000", "1.000000"},
         "close 2 live2.ts 1.000000 180000 266400 128"},
        {"a codec the library does not know",
         12345,
         10,
         frames_at_tenths(25, 5, 1),
         {"1.000000", "1.000000", "0.500000"},
         "close 2 live2.ts 0.500000 20 24 128"},
    };
    av_log_set_level(AV_LOG_QUIET);  // the MPEG-TS muxer warns of the unknown codec's stream
    for (const DurationCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host("live.m3u8");
        const HlsMuxerSettings settings =
            muxer_settings(host.factory(), c.codec, c.time_base_den, false);
        const std::string messages = capture_stderr([&] {
            HlsMuxer* muxer = nullptr;
            HlsMuxerCreate(&muxer, &settings);
            ASSERT_NE(muxer, nullptr);
            for (const Send& s : c.feed) send(muxer, s);
            HlsMuxerRelease(&muxer);
        });
        EXPECT_EQ(messages, "");
        ASSERT_FALSE(host.playlists().empty());
        std::string listed;
        for (size_t i = 0; i < c.extinf.size(); ++i) {
            listed += "#EXTINF:" + c.extinf[i] + ",\nlive" + std::to_string(i) + ".ts\n";
        }
        // An empty playlist still names a target duration that players accept.
        EXPECT_EQ(host.playlists().back(), "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                                               std::to_string(c.target_duration) +
                                               "\n#EXT-X-MEDIA-SEQUENCE:0\n" + listed +
                                               "#EXT-X-ENDLIST\n");
        const std::vector<std::string> lines = host.event_lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], c.last_close);
        EXPECT_TRUE(host.opens_match_closes());
    }
}

// Packets without timestamps follow the one before: at its pts plus its duration, else plus the
// last frame interval; the first of a muxer starts the timeline at 0.
TEST(RealFeeds, PacketsWithoutTimestampsFollowThePreviousOne) {
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int32_t>> sent;  // pts (kNoPts for none), duration
        std::vector<int64_t> placed;                    // output pts in the video time base
    };
    const Case cases[] = {
        {"none at all: one frame of the time base each",
         {{kNoPts, 0}, {kNoPts, 0}, {kNoPts, 0}},
         {0, 1, 2}},
        {"after a frame with a duration", {{40, 3}, {kNoPts, 0}, {kNoPts, 0}}, {40, 43, 46}},
        {"after a frame interval",
         {{40, 0}, {42, 0}, {kNoPts, 0}, {kNoPts, 5}, {kNoPts, 0}},
         {40, 42, 44, 46, 51}},
        {"a timed frame behind the placed ones",
         {{10, 0}, {kNoPts, 4}, {kNoPts, 0}, {11, 0}},
         {10, 11, 15, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Send> feed;
        for (size_t i = 0; i < c.sent.size(); ++i) {
            Send s = video_frame(static_cast<int>(i), c.sent[i].first, 1000, c.sent[i].second);
            s.key = i == 0;
            feed.push_back(s);
        }
        const FeedRun run = run_feed(muxer_settings(nullptr, VXHLS_VIDEO_H264, 10, false), feed,
                                     static_cast<int>(feed.size()), 0);
        EXPECT_EQ(run.messages, "");
        // A timeline that starts below the mux delay lies that much further on in the segments.
        const int64_t shift = std::max<int64_t>(0, kShiftFromZero - c.placed[0] * 9000);
        for (size_t i = 0; i < c.placed.size(); ++i) {
            EXPECT_EQ(run.video_pts[i], c.placed[i] * 9000 + shift) << "packet " << i;
        }
    }
}

// A codec the library does not know, with audio: audio starts on the video clock, and no
// duration mixes the two streams' time bases.
TEST(RealFeeds, UnknownCodecWithAudioKeepsOneClock) {
    const int frames = 40;
    std::vector<Send> feed = interleave(
        frames, 9000, [](int i) { return video_frame(i, 30 + i, 5, 1); }, 94,
        [](int n) { return n * kAacFrame; });
    const FeedRun run = run_feed(muxer_settings(nullptr, 12345, 10, true), feed, frames, 94);
    EXPECT_EQ(run.messages, "");
    // The demuxer knows no stream of the unknown codec, so audio times count from pts 0.
    ASSERT_NE(run.audio_time[0], kNoPts);
    EXPECT_EQ(run.audio_time[0], 30 * 9000);  // the latest video pts, 3.0 s
    ASSERT_FALSE(run.extinf.empty());
    double total = 0;
    for (const double seconds : run.extinf) {
        EXPECT_GT(seconds, 0.0);
        EXPECT_LE(seconds, 2.0);
        total += seconds;
    }
    EXPECT_NEAR(total, 4.0, 0.05);
    for (const HostEvent& event : run.host->events()) {
        if (event.type == HostEvent::kClose && event.kind == IO_KIND_SEGMENT) {
            EXPECT_GT(event.duration, 0.0) << event.name;
        }
    }
}

// The host's own timestamps reach close_io even when the first dts is negative (B-frames): no
// shift that FFmpeg applies inside shows.
TEST(RealFeeds, CloseIoReportsTheHostsTimestampsWithANegativeFirstDts) {
    std::vector<Send> feed;
    for (int i = 0; i < 25; ++i) {
        Send s = video_frame(i, i, 5, 1);
        s.dts = i - 2;
        feed.push_back(s);
    }
    const FeedRun run = run_feed(muxer_settings(nullptr, VXHLS_VIDEO_H264, 10, false), feed, 25, 0);
    EXPECT_EQ(run.messages, "");
    std::vector<std::string> closes;
    for (const std::string& line : run.host->event_lines()) {
        if (line.rfind("close 2", 0) == 0) closes.push_back(line);
    }
    EXPECT_EQ(closes, (std::vector<std::string>{"close 2 live0.ts 1.000000 0 9 128",
                                                "close 2 live1.ts 1.000000 10 19 128",
                                                "close 2 live2.ts 0.500000 20 24 128"}));
}

// ---------------------------------------------------------------------------------------------
// Real clips, as a host hands them over in file order: a live stream joined between key frames,
// and a camera whose clock steps back an hour while its audio drops out for 4 s. The presentation
// starts on a key frame, holds every video packet from there, decodes through FFmpeg's HLS demuxer
// without a complaint and, where the clip has no B-frames to shift the audio's anchor, keeps the
// audio within a frame of the media it carries at every segment start.

// Decodes every packet of the presentation that FFmpeg's HLS demuxer reads from `playlist`, and
// gives the frames decoded; *errors counts what the decoders or the demuxer refused or logged as
// an error.
int decode_presentation(const std::string& playlist, int* errors) {
    *errors = 0;
    capture_ffmpeg_log(AV_LOG_ERROR);
    logged_messages().clear();
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, playlist.c_str(), av_find_input_format("hls"), nullptr) != 0) {
        restore_ffmpeg_log();
        *errors = 1;
        return 0;
    }
    (void)avformat_find_stream_info(input, nullptr);
    std::vector<AVCodecContext*> decoders(input->nb_streams, nullptr);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodec* codec = avcodec_find_decoder(input->streams[i]->codecpar->codec_id);
        if (codec == nullptr) continue;
        decoders[i] = avcodec_alloc_context3(codec);
        (void)avcodec_parameters_to_context(decoders[i], input->streams[i]->codecpar);
        if (avcodec_open2(decoders[i], codec, nullptr) != 0) ++*errors;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    const auto drain = [&](AVCodecContext* decoder) {
        int result;
        while ((result = avcodec_receive_frame(decoder, frame)) == 0) {
            ++frames;
            av_frame_unref(frame);
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) ++*errors;
    };
    while (av_read_frame(input, packet) >= 0) {
        AVCodecContext* decoder = decoders[packet->stream_index];
        if (decoder != nullptr) {
            if (avcodec_send_packet(decoder, packet) != 0) ++*errors;
            drain(decoder);
        }
        av_packet_unref(packet);
    }
    for (AVCodecContext* decoder : decoders) {
        if (decoder == nullptr) continue;
        (void)avcodec_send_packet(decoder, nullptr);
        drain(decoder);
    }
    for (AVCodecContext*& decoder : decoders) avcodec_free_context(&decoder);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&input);
    *errors += static_cast<int>(logged_up_to(AV_LOG_ERROR).size());
    restore_ffmpeg_log();
    silence_ffmpeg_log();
    return frames;
}

// The settings for a clip's streams, with AAC.
HlsMuxerSettings clip_settings(CustomIoFactory* factory, const MediaClip& clip) {
    HlsMuxerSettings settings =
        muxer_settings(factory, host_video_codec_of(static_cast<AVCodecID>(clip.video_codec_id)),
                       clip.video_time_base_den, true);
    settings.time_base_num = clip.video_time_base_num;
    settings.width = clip.width;
    settings.height = clip.height;
    settings.audio_sample_rate = clip.audio_sample_rate;
    settings.audio_channels = clip.audio_channels;
    return settings;
}

// VXHLS_FEEDS_DUMP=dir keeps a run's files in dir/NAME, to look at them with other tools
// (tsreport -b, ffplay).
void dump_files(const RecordingHost& host, const std::string& name) {
    if (const char* dump = std::getenv("VXHLS_FEEDS_DUMP")) {
        const std::filesystem::path folder = std::filesystem::path(dump) / name;
        std::filesystem::create_directories(folder);
        host.write_files(folder.string());
    }
}

// Decodes what the host received, written out as files into a temporary folder, as
// decode_presentation does.
int decode_host_presentation(const RecordingHost& host, int* errors) {
    const std::filesystem::path folder = temp_file_path("real-feeds-");
    std::filesystem::create_directories(folder);
    host.write_files(folder.string());
    const int frames = decode_presentation((folder / "live.m3u8").string(), errors);
    std::error_code removed;
    std::filesystem::remove_all(folder, removed);
    return frames;
}

struct ClipCase {
    const char* what;
    const char* clip;
    const char* ffmpeg_args;
    int join_at_video;     // the host's first video packet
    double jump_at;        // seconds of the clip from which the video clock is an hour behind
    double audio_lost_at;  // seconds of the clip from which 4 s of audio do not arrive
    bool check_sync;
};

#define VXHLS_FEEDS_CLIP_SOURCES                                                                  \
    "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 " \
    "-pix_fmt yuv420p -c:a aac -ac 2 -b:a 96k -c:v libx264 -preset veryfast -g 25 "

TEST(RealFeeds, RealClipsJoinedLateOrWithClockAndAudioBreaksPlayInSync) {
    const ClipCase cases[] = {
        {"joined mid-GOP", "h264_aac_6s_bframes.mp4", VXHLS_FEEDS_CLIP_SOURCES "-t 6 -bf 2", 10,
         1e9, 1e9, false},
        {"an hour back at 3 s, 4 s of audio lost from 5 s", "h264_aac_12s_no_bframes.mp4",
         VXHLS_FEEDS_CLIP_SOURCES "-t 12 -bf 0", 0, 3.0, 5.0, true},
    };
    av_log_set_level(AV_LOG_QUIET);
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = make_clip(VXHLS_TEST_DATA_DIR, c.clip, c.ffmpeg_args);
        ASSERT_NE(path, "");
        const MediaClip clip = load_packets(path);
        ASSERT_TRUE(clip.ok) << clip.error;
        const int64_t video_second = clip.video_time_base_den / clip.video_time_base_num;
        const int64_t audio_second = clip.audio_time_base_den / clip.audio_time_base_num;

        size_t join = 0;
        for (int video = 0; join < clip.packets.size(); ++join) {
            if (clip.packets[join].stream_type == VXHLS_STREAM_VIDEO &&
                video++ == c.join_at_video) {
                break;
            }
        }
        RecordingHost host("live.m3u8");
        const HlsMuxerSettings settings = clip_settings(host.factory(), clip);
        size_t video_from_key = 0;
        bool keyed = false;
        std::vector<const MediaPacket*> audio_sent;  // the audio after the first key frame
        const std::string messages = capture_stderr([&] {
            HlsMuxer* muxer = nullptr;
            HlsMuxerCreate(&muxer, &settings);
            ASSERT_NE(muxer, nullptr);
            for (size_t i = join; i < clip.packets.size(); ++i) {
                const MediaPacket& media = clip.packets[i];
                DataPacket packet = to_data_packet(media);
                if (media.stream_type == VXHLS_STREAM_VIDEO) {
                    keyed = keyed || (media.flags & AV_PKT_FLAG_KEY) != 0;
                    video_from_key += keyed;
                    if (media.dts >= c.jump_at * video_second) {
                        packet.pts -= 3600 * video_second;
                        packet.dts -= 3600 * video_second;
                    }
                } else {
                    const double at = static_cast<double>(media.pts) / audio_second;
                    if (at >= c.audio_lost_at && at < c.audio_lost_at + 4) continue;
                    if (keyed) audio_sent.push_back(&media);
                }
                HlsMuxerWriteDataPacket(muxer, &packet);
            }
            HlsMuxerRelease(&muxer);
        });
        EXPECT_EQ(messages, "");

        size_t video_written = 0;
        size_t audio_written = 0;
        int64_t origin = kNoPts;
        int64_t worst = 0;
        for (const RecordedStream* segment : host.segments()) {
            const TsContents ts = read_ts(segment->bytes);
            ASSERT_TRUE(ts.opened) << segment->name;
            bool segment_start = true;
            for (const TsPacket& packet : ts.packets) {
                if (packet.codec_type == AVMEDIA_TYPE_VIDEO) {
                    if (origin == kNoPts) {
                        EXPECT_TRUE(packet.key) << "the first video packet";
                        origin = packet.pts;
                    }
                    ++video_written;
                } else if (packet.codec_type == AVMEDIA_TYPE_AUDIO) {
                    // Frames other than the clip's, behind their 7-byte ADTS header, are the
                    // silence that fills a gap.
                    if (audio_written >= audio_sent.size() ||
                        packet.data.compare(7, std::string::npos,
                                            audio_sent[audio_written]->payload) != 0) {
                        continue;
                    }
                    if (c.check_sync && segment_start && origin != kNoPts &&
                        audio_written < audio_sent.size()) {
                        // Audio at a segment start against the media it carries: the clip's
                        // video starts at 0, and the output's video runs on without a break.
                        const int64_t out = ts_difference(packet.pts, origin);
                        const int64_t carried =
                            audio_sent[audio_written]->pts * 90000 / audio_second;
                        if (std::llabs(out - carried) > std::llabs(worst)) worst = out - carried;
                        segment_start = false;
                    }
                    ++audio_written;
                }
            }
        }
        EXPECT_EQ(video_written, video_from_key);
        EXPECT_EQ(audio_written, audio_sent.size());
        EXPECT_LE(std::llabs(worst), kAacFrame) << "audio " << worst / 90 << " ms off";

        // FFmpeg decodes the whole presentation through its HLS demuxer without a complaint.
        int errors = 0;
        const int frames = decode_host_presentation(host, &errors);
        EXPECT_EQ(errors, 0);
        EXPECT_GE(static_cast<size_t>(frames), video_from_key + audio_sent.size());
        ASSERT_FALSE(host.playlists().empty());
        EXPECT_NE(host.playlists().back().find("#EXT-X-TARGETDURATION:1\n"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------------------------
// A camera's packetisation: every slice of a frame handed over as a packet of its own, with the
// frame's pts and dts and, for a key frame, the key flag on each (as FFmpeg's RTSP input gives
// the slices of a payloader that repeats its parameter sets). A frame's parts stay together, in
// order, in one segment; no segment lasts 0 s; the presentation decodes without a complaint.

// The packet's Annex B NAL units cut before each slice but the first: the first part keeps what
// comes before its slice (parameter sets, SEI), each later part holds one slice.
std::vector<std::string> slices_of(const std::string& frame) {
    std::vector<size_t> starts;  // where each NAL unit's start code begins
    for (size_t i = 0; i + 3 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) {
            starts.push_back(i > 0 && frame[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::string> parts;
    size_t part_start = 0;
    bool seen_slice = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t header = frame.find(std::string("\0\0\1", 3), starts[k]) + 3;
        const int type = static_cast<unsigned char>(frame[header]) & 0x1f;
        if (type != 1 && type != 5) continue;
        if (seen_slice) {
            parts.push_back(frame.substr(part_start, starts[k] - part_start));
            part_start = starts[k];
        }
        seen_slice = true;
    }
    parts.push_back(frame.substr(part_start));
    return parts;
}

TEST(RealFeeds, FramesInSeveralPacketsStayWholeInOneSegment) {
    av_log_set_level(AV_LOG_QUIET);
    // A 2 s GOP against the 1 s grid: every key frame comes past a split point.
    const std::string path =
        make_clip(VXHLS_TEST_DATA_DIR, "h264_aac_20s_4_slices.mp4",
                  VXHLS_FEEDS_CLIP_SOURCES "-t 20 -bf 0 -g 50 -x264-params slices=4");
    ASSERT_NE(path, "");
    const MediaClip clip = load_packets(path);
    ASSERT_TRUE(clip.ok) << clip.error;
    RecordingHost host("live.m3u8");
    const HlsMuxerSettings settings = clip_settings(host.factory(), clip);
    size_t frames = 0;
    size_t key_frames = 0;
    size_t parts_sent = 0;
    const std::string messages = capture_stderr([&] {
        HlsMuxer* muxer = nullptr;
        HlsMuxerCreate(&muxer, &settings);
        ASSERT_NE(muxer, nullptr);
        for (const MediaPacket& media : clip.packets) {
            DataPacket packet = to_data_packet(media);
            if (media.stream_type != VXHLS_STREAM_VIDEO) {
                HlsMuxerWriteDataPacket(muxer, &packet);
                continue;
            }
            const std::vector<std::string> parts = slices_of(media.payload);
            ++frames;
            key_frames += (media.flags & AV_PKT_FLAG_KEY) != 0;
            parts_sent += parts.size();
            for (const std::string& part : parts) {
                packet.data = reinterpret_cast<const uint8_t*>(part.data());
                packet.size = static_cast<int32_t>(part.size());
                HlsMuxerWriteDataPacket(muxer, &packet);
            }
        }
        HlsMuxerRelease(&muxer);
    });
    EXPECT_EQ(messages, "");
    EXPECT_EQ(parts_sent, 4 * frames) << "the clip's frames are not in 4 slices";

    // Every segment begins with a whole key frame and holds each frame it has whole: read alone,
    // its first video packet is a key frame, and no pts is found in two segments.
    std::set<int64_t> frames_seen;
    size_t frames_read = 0;
    for (const RecordedStream* segment : host.segments()) {
        const TsContents ts = read_ts(segment->bytes);
        ASSERT_TRUE(ts.opened) << segment->name;
        bool first = true;
        std::set<int64_t> in_segment;
        for (const TsPacket& packet : ts.packets) {
            if (packet.codec_type != AVMEDIA_TYPE_VIDEO) continue;
            if (first) {
                EXPECT_TRUE(packet.key) << segment->name << " begins with a part frame";
            }
            first = false;
            in_segment.insert(packet.pts);
        }
        for (const int64_t pts : in_segment) {
            EXPECT_TRUE(frames_seen.insert(pts).second) << "a frame in two segments: " << pts;
        }
        frames_read += in_segment.size();
    }
    EXPECT_EQ(frames_read, frames);
    // One segment per key frame, each of the GOP's 2 s; every duration is positive.
    EXPECT_EQ(host.segments().size(), key_frames);
    const FeedRun listed = [&] {
        FeedRun run;
        parse_playlist(host.playlists().back(), &run);
        return run;
    }();
    std::printf("[ sliced feed ] EXTINF:");
    for (const double seconds : listed.extinf) std::printf(" %.3f", seconds);
    std::printf("\n");
    ASSERT_EQ(listed.extinf.size(), key_frames);
    for (const double seconds : listed.extinf) EXPECT_NEAR(seconds, 2.0, 0.05);
    for (const HostEvent& event : host.events()) {
        if (event.type == HostEvent::kClose && event.kind == IO_KIND_SEGMENT) {
            EXPECT_GT(event.duration, 0.0) << event.name;
        }
    }

    int errors = 0;
    const int decoded = decode_host_presentation(host, &errors);
    EXPECT_EQ(errors, 0);
    EXPECT_GE(static_cast<size_t>(decoded), frames);
}

// ---------------------------------------------------------------------------------------------
// Steps the library makes up, after a discontinuity or at a tick of hours, stay within the jump
// bound, and PCR-only packets never fill more than it: a host `duration` in nanoseconds after its
// clock stepped back (in 1/90000, 40 ms reads as 444 s), and a time base of 6.5 hours a tick
// with frames one tick apart (every frame a key frame, so each one a segment). Each presentation
// keeps to the timing model, decodes, and stays the size of its media; no segment is longer than
// its frames, a duration being at most the jump bound.

TEST(RealFeeds, MadeUpStepsStayWithinTheJumpBound) {
    struct StepCase {
        const char* what;
        const char* clip;
        const char* ffmpeg_args;
        int32_t time_base_num;
        int32_t time_base_den;
        bool audio;
        double longest_extinf;  // seconds
    };
    const StepCase cases[] = {
        {"a duration in nanoseconds after a step back of an hour", "h264_aac_12s_no_bframes.mp4",
         VXHLS_FEEDS_CLIP_SOURCES "-t 12 -bf 0", 1, 90000, true,
         2.0 + VXHLS_TIMESTAMP_JUMP_SECONDS},
        {"a tick of 6.5 hours", "h264_2s_intra.mp4", VXHLS_FEEDS_CLIP_SOURCES "-t 2 -g 1 -an",
         1120060098, 48000, false, 1120060098.0 / 48000 + 1},
    };
    av_log_set_level(AV_LOG_QUIET);
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = make_clip(VXHLS_TEST_DATA_DIR, c.clip, c.ffmpeg_args);
        ASSERT_NE(path, "");
        const MediaClip clip = load_packets(path);
        ASSERT_TRUE(clip.ok) << clip.error;
        RecordingHost host("live.m3u8");
        HlsMuxerSettings settings = clip_settings(host.factory(), clip);
        settings.time_base_num = c.time_base_num;
        settings.time_base_den = c.time_base_den;
        settings.has_audio = c.audio ? 1 : 0;
        size_t video_sent = 0;
        size_t payload = 0;
        const std::string messages = capture_stderr([&] {
            HlsMuxer* muxer = nullptr;
            HlsMuxerCreate(&muxer, &settings);
            ASSERT_NE(muxer, nullptr);
            for (const MediaPacket& media : clip.packets) {
                DataPacket packet = to_data_packet(media);
                if (media.stream_type == VXHLS_STREAM_VIDEO) {
                    const auto frame = static_cast<int64_t>(video_sent++);
                    if (c.time_base_num == 1) {
                        // 25 fps in 1/90000, an hour back from 6 s on, every duration in ns.
                        packet.dts = frame * 3600 - (frame >= 150 ? kHour : 0);
                        packet.duration = 40000000;
                    } else {
                        packet.dts = frame;  // one tick, 6.5 hours, a frame
                        packet.duration = 1;
                    }
                    packet.pts = packet.dts;
                } else if (!c.audio) {
                    continue;
                }
                payload += media.payload.size();
                HlsMuxerWriteDataPacket(muxer, &packet);
            }
            HlsMuxerRelease(&muxer);
        });
        EXPECT_EQ(messages, "");
        std::string all;
        for (const RecordedStream* segment : host.segments()) all += segment->bytes;
        // The media with MPEG-TS's overhead, and for the made-up step its 50 PCR-only packets: no
        // PCR-only packets for hours.
        EXPECT_LT(all.size(), payload * 3 / 2 + 200 * 188) << "bytes for " << payload;
        // Each segment alone, and all of them joined but where a tick of hours lies between two
        // (PCRs cannot be 100 ms apart there, and a PES seems to arrive over hours).
        std::vector<std::string> streams = {all};
        if (c.time_base_num != 1) streams.clear();
        for (const RecordedStream* segment : host.segments()) streams.push_back(segment->bytes);
        for (const std::string& bytes : streams) {
            const TsTimingCheck timing = check_ts_timing(bytes);
            EXPECT_EQ(timing.late_pes, 0) << "least margin " << timing.least_margin / 90 << " ms";
            EXPECT_EQ(timing.pcr_only_off_step, 0);
            EXPECT_LE(timing.largest_pcr_gap, 9000);
        }
        ASSERT_FALSE(host.playlists().empty());
        FeedRun listed;
        parse_playlist(host.playlists().back(), &listed);
        double longest = 0;
        for (const double seconds : listed.extinf) longest = std::max(longest, seconds);
        EXPECT_LE(longest, c.longest_extinf);
        dump_files(host, c.time_base_num == 1 ? "duration_in_ns" : "tick_of_hours");
        int errors = 0;
        const int decoded = decode_host_presentation(host, &errors);
        EXPECT_EQ(errors, 0);
        EXPECT_GE(static_cast<size_t>(decoded), video_sent);
        std::printf("[ %s ] %zu bytes for %zu of media, longest segment %.1f s\n", c.what,
                    all.size(), payload, longest);
    }
}

// ---------------------------------------------------------------------------------------------
// A video stall with the audio going on, as a valve on a camera's video gives it: a recorded feed
// whose video stops for 5 s and, later, for 15 s (each time from a key frame to a key frame) while
// its audio keeps coming. Every audio frame is written, the video freezes and comes back at its
// real time: the presentation lasts as long as the source, the audio stays with its video, and
// the segments keep to the timing model (PCR-only packets go on through the stall) and decode.
// A host clock that steps during the stall does not matter, the audio tells real time; a stall
// longer than VXHLS_VIDEO_STALL_AUDIO_SECONDS leaves the audio beyond it out.

TEST(RealFeeds, AudioGoesOnThroughAVideoStall) {
    struct Stall {
        double from;     // seconds of the clip: video from here...
        double seconds;  // ...is not sent for this long
    };
    struct StallCase {
        const char* what;
        std::vector<Stall> stalls;
        int64_t step_after_stall;  // the host's video clock moves by this (seconds) after a stall
        double left_out;           // seconds of audio the library leaves out
    };
    const StallCase cases[] = {
        {"stalls of 5 s and 15 s", {{4, 5}, {13, 15}}, 0, 0},
        {"a stall of 15 s, the host's clock an hour back after it", {{13, 15}}, -3600, 0},
        {"a stall of 35 s", {{4, 35}}, 0, 35.0 - VXHLS_VIDEO_STALL_AUDIO_SECONDS},
    };
    const std::string path = make_clip(
        VXHLS_TEST_DATA_DIR, "h264_noise_45s.mp4",
        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
        "-i anoisesrc=color=pink:amplitude=0.3:seed=7:sample_rate=48000 -pix_fmt yuv420p -c:a aac "
        "-ac 2 -b:a 96k -c:v libx264 -preset veryfast -g 25 -bf 0 -t 45");
    ASSERT_NE(path, "");
    const MediaClip clip = load_packets(path);
    ASSERT_TRUE(clip.ok) << clip.error;
    const int64_t video_second = clip.video_time_base_den / clip.video_time_base_num;
    const int64_t audio_second = clip.audio_time_base_den / clip.audio_time_base_num;
    av_log_set_level(AV_LOG_QUIET);
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHost host("live.m3u8");
        const HlsMuxerSettings settings = clip_settings(host.factory(), clip);
        std::vector<const MediaPacket*> video_sent;
        std::vector<const MediaPacket*> audio_sent;
        const std::string messages = capture_stderr([&] {
            HlsMuxer* muxer = nullptr;
            HlsMuxerCreate(&muxer, &settings);
            ASSERT_NE(muxer, nullptr);
            for (const MediaPacket& media : clip.packets) {
                DataPacket packet = to_data_packet(media);
                if (media.stream_type == VXHLS_STREAM_VIDEO) {
                    const double at = static_cast<double>(media.dts) / video_second;
                    int after = 0;
                    bool withheld = false;
                    for (const Stall& stall : c.stalls) {
                        withheld =
                            withheld || (at >= stall.from && at < stall.from + stall.seconds);
                        after += at >= stall.from + stall.seconds;
                    }
                    if (withheld) continue;
                    packet.pts += after * c.step_after_stall * video_second;
                    packet.dts += after * c.step_after_stall * video_second;
                    video_sent.push_back(&media);
                } else if (!video_sent.empty()) {
                    audio_sent.push_back(&media);
                }
                HlsMuxerWriteDataPacket(muxer, &packet);
            }
            HlsMuxerRelease(&muxer);
        });
        EXPECT_EQ(messages, "");

        // Each packet's error: its place on the output, from the first video frame, less its
        // place in the clip. The audio follows the video's error within a frame and the
        // tolerance. The clip's audio is noise, so that every frame is told by its bytes.
        std::string all;
        for (const RecordedStream* segment : host.segments()) all += segment->bytes;
        const TsContents ts = read_ts(all);
        ASSERT_TRUE(ts.opened);
        // The video's errors by its place in the clip, then each audio frame's against the video
        // frame before it in the clip.
        std::vector<std::pair<int64_t, int64_t>> video_errors;  // clip time, error
        int64_t origin = kNoPts;
        for (const TsPacket& packet : ts.packets) {
            if (packet.codec_type != AVMEDIA_TYPE_VIDEO || video_errors.size() == video_sent.size())
                continue;
            const int64_t source = video_sent[video_errors.size()]->pts * kSecond / video_second;
            if (origin == kNoPts) origin = wrapped_difference(packet.pts, source);
            video_errors.emplace_back(source, ts_difference(packet.pts, origin) - source);
        }
        const size_t video_written = video_errors.size();
        ASSERT_GT(video_written, 0u);
        size_t audio_written = 0;
        size_t next_audio = 0;
        int64_t worst = 0;
        for (const TsPacket& packet : ts.packets) {
            if (packet.codec_type != AVMEDIA_TYPE_AUDIO) continue;
            // Silence (behind its 7-byte ADTS header) is none of the clip's frames; frames left
            // out are passed over.
            size_t n = next_audio;
            while (n < audio_sent.size() &&
                   packet.data.compare(7, std::string::npos, audio_sent[n]->payload) != 0) {
                ++n;
            }
            if (n == audio_sent.size()) continue;
            const int64_t source = audio_sent[n]->pts * kSecond / audio_second;
            const int64_t error = ts_difference(packet.pts, origin) - source;
            auto video = std::upper_bound(video_errors.begin(), video_errors.end(),
                                          std::make_pair(source, INT64_MAX));
            if (video != video_errors.begin()) --video;
            if (std::llabs(error - video->second) > std::llabs(worst))
                worst = error - video->second;
            ++audio_written;
            next_audio = n + 1;
        }
        EXPECT_EQ(video_written, video_sent.size());
        EXPECT_LE(std::llabs(worst), kSecond / 10 + kAacFrame)
            << "audio " << worst / 90 << " ms off";
        const double frame_seconds = 1024.0 / clip.audio_sample_rate;
        const double left_out =
            static_cast<double>(audio_sent.size() - audio_written) * frame_seconds;
        EXPECT_NEAR(left_out, c.left_out, 1.0);

        // The presentation lasts as long as the clip, less what was left out.
        ASSERT_FALSE(host.playlists().empty());
        FeedRun listed;
        parse_playlist(host.playlists().back(), &listed);
        double total = 0;
        double longest = 0;
        for (const double seconds : listed.extinf) {
            total += seconds;
            longest = std::max(longest, seconds);
        }
        EXPECT_NEAR(total, 45.0 - c.left_out, 0.5);
        EXPECT_GE(longest, c.stalls.back().seconds - c.left_out);
        EXPECT_EQ(listed.target_duration, static_cast<int>(std::floor(longest + 0.5)));

        const TsTimingCheck timing = check_ts_timing(all);
        EXPECT_EQ(timing.late_pes, 0) << "least margin " << timing.least_margin / 90 << " ms";
        EXPECT_LE(timing.largest_pcr_gap, 9000);
        EXPECT_EQ(timing.pcr_only_off_step, 0);
        dump_files(host, "stall" + std::to_string(&c - cases));
        int errors = 0;
        const int decoded = decode_host_presentation(host, &errors);
        EXPECT_EQ(errors, 0);
        EXPECT_GE(static_cast<size_t>(decoded), video_sent.size());
        std::printf(
            "[ %s ] %zu of %zu audio frames written (%.1f s left out), %.1f s listed, "
            "worst audio error %.1f ms\n",
            c.what, audio_written, audio_sent.size(), left_out, total,
            static_cast<double>(worst) / 90.0);
    }
}

}  // namespace
