// The pieces vxhls-segment is made of, on their own: the retention window, the AAC carriage
// check, the silent AAC frame (decoded by FFmpeg's AAC decoder), and the interleaver on
// synthetic feeds with late audio, gaps, overlaps and clock jumps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "segment/audio_carriage.h"
#include "segment/interleaver.h"
#include "segment/retention_window.h"
#include "segment/silent_aac_frame.h"

namespace {

using vxhls_segment::aac_carriage_problem;
using vxhls_segment::Interleaver;
using vxhls_segment::make_silent_aac_frame;
using vxhls_segment::read_aac_config;
using vxhls_segment::RetentionWindow;

TEST(RetentionWindow, ListsTheLastSegmentsAndFreesOldOnesLate) {
    RetentionWindow window(3, true);
    std::vector<std::string> removed_at;  // "segment added:removed"
    for (int i = 0; i < 12; ++i) {
        window.add_segment("live" + std::to_string(i) + ".ts", 1.0);
        for (const auto& name : window.take_removable()) {
            removed_at.push_back(std::to_string(i) + ":" + name);
        }
    }
    EXPECT_EQ(window.playlist(false),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:9\n"
              "#EXTINF:1.000000,\nlive9.ts\n#EXTINF:1.000000,\nlive10.ts\n"
              "#EXTINF:1.000000,\nlive11.ts\n");
    EXPECT_EQ(window.playlist(true).substr(window.playlist(false).size()), "#EXT-X-ENDLIST\n");
    // live0 leaves the playlist when live3 comes (4 s); it goes once it has been out for longer
    // than its own second plus the 3 s of the playlists that listed it: at live8 (9 s).
    const std::vector<std::string> expected = {"8:live0.ts", "9:live1.ts", "10:live2.ts",
                                               "11:live3.ts"};
    EXPECT_EQ(removed_at, expected);
}

TEST(RetentionWindow, WithoutDeletionNothingIsRemovedAndTheTargetNeverShrinks) {
    RetentionWindow window(2, false);
    window.add_segment("a0.ts", 3.4);
    window.add_segment("a1.ts", 1.0);
    window.add_segment("a2.ts", 1.0);
    window.add_segment("a3.ts", 1.0);
    EXPECT_TRUE(window.take_removable().empty());
    EXPECT_NE(window.playlist(false).find("#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:2\n"),
              std::string::npos);
    EXPECT_EQ(window.listed(), 2u);
}

TEST(AacCarriage, ConfigurationsTheLibraryCanSignal) {
    struct Case {
        const char* name;
        std::vector<uint8_t> config;
        int channels;
        const char* problem;  // a piece of the reason, "" when carried
    };
    const std::vector<Case> cases = {
        {"AAC-LC stereo 44.1 kHz", {0x12, 0x10}, 2, ""},
        {"as the library writes it", {0x11, 0x90, 0x56, 0xE5, 0x00}, 2, ""},
        {"5.1", {0x11, 0xB0, 0x56, 0xE5, 0x00}, 6, ""},
        {"2.1 by FFmpeg's encoder",
         {0x11, 0x80, 0x04, 0xC4, 0x01, 0x00, 0x20, 0x00},
         3,
         "program config element"},
        {"HE-AAC by object type", {0x29, 0x93, 0x08, 0x00}, 2, "HE-AAC"},
        {"HE-AAC by sync extension", {0x12, 0x10, 0x56, 0xE5, 0x80}, 2, "HE-AAC"},
        {"960-sample frames", {0x12, 0x14}, 2, "960-sample frames"},
        {"7.1", {0x11, 0xB8}, 8, "channel configuration 7"},
        {"count and configuration differ", {0x12, 0x10}, 1, "channel configuration 2"},
        {"no configuration", {}, 2, "no readable"},
        {"AAC Main", {0x0A, 0x10}, 2, "object type 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = aac_carriage_problem(
            read_aac_config(c.config.data(), static_cast<int>(c.config.size())), c.channels);
        if (c.problem[0] == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

// What the library writes as the stream's configuration: AAC-LC, the rate's index, the count.
std::vector<uint8_t> library_config(int sample_rate, int channels) {
    const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                         24000, 22050, 16000, 12000, 11025, 8000};
    int index = 0;
    while (rates[index] != sample_rate) ++index;
    return {static_cast<uint8_t>(0x10 | (index >> 1)),
            static_cast<uint8_t>(((index & 1) << 7) | (channels << 3))};
}

TEST(SilentAacFrame, DecodesToSilenceUnderTheLibrarysConfiguration) {
    av_log_set_level(AV_LOG_ERROR);  // the encoder reports its quantiser on closing
    for (const int sample_rate : {44100, 48000, 16000}) {
        for (int channels = 1; channels <= 6; ++channels) {
            SCOPED_TRACE(std::to_string(sample_rate) + " Hz, " + std::to_string(channels) + " ch");
            std::string error;
            const std::vector<uint8_t> frame = make_silent_aac_frame(sample_rate, channels, &error);
            ASSERT_FALSE(frame.empty()) << error;

            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
            AVCodecContext* decoder = avcodec_alloc_context3(codec);
            const std::vector<uint8_t> config = library_config(sample_rate, channels);
            decoder->extradata =
                static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(config.begin(), config.end(), decoder->extradata);
            decoder->extradata_size = static_cast<int>(config.size());
            ASSERT_EQ(avcodec_open2(decoder, codec, nullptr), 0);
            AVPacket* packet = av_packet_alloc();
            ASSERT_EQ(av_new_packet(packet, static_cast<int>(frame.size())), 0);
            std::copy(frame.begin(), frame.end(), packet->data);
            AVFrame* decoded = av_frame_alloc();
            int frames = 0;
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(avcodec_send_packet(decoder, packet), 0);
                while (avcodec_receive_frame(decoder, decoded) == 0) {
                    ++frames;
                    EXPECT_EQ(decoded->nb_samples, 1024);
                    EXPECT_EQ(decoded->ch_layout.nb_channels, channels);
                    float peak = 0;
                    for (int c = 0; c < decoded->ch_layout.nb_channels; ++c) {
                        const auto* samples =
                            reinterpret_cast<const float*>(decoded->extended_data[c]);
                        for (int s = 0; s < decoded->nb_samples; ++s)
                            peak = std::max(peak, std::fabs(samples[s]));
                    }
                    EXPECT_EQ(peak, 0.0f);
                    av_frame_unref(decoded);
                }
            }
            EXPECT_EQ(frames, 3);
            av_frame_free(&decoded);
            av_packet_free(&packet);
            avcodec_free_context(&decoder);
        }
    }
    std::string error;
    EXPECT_TRUE(make_silent_aac_frame(44100, 8, &error).empty());
    EXPECT_NE(error, "");
}

// A synthetic feed: 25 fps video (1/90000) with a key frame every second, AAC at 44.1 kHz
// (1/44100), handed to the interleaver in the order a demuxer gives them (by time).
constexpr int64_t kFrameTicks = 3600;  // one video frame at 90 kHz
constexpr int kRate = 44100;

struct Event {
    bool video;
    int64_t stamp;  // video pts = dts (no B-frames), or audio pts
    bool key;
};

AVPacket* make_packet(const Event& event) {
    AVPacket* packet = av_packet_alloc();
    (void)av_new_packet(packet, 4);
    packet->pts = event.stamp;
    packet->dts = event.stamp;
    packet->duration = event.video ? kFrameTicks : 1024;
    if (event.key) packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

// Video from `from_s` for `seconds`, with timestamps starting at `start_ticks`.
void add_video(std::vector<Event>* events, int64_t start_ticks, double seconds) {
    for (int64_t n = 0; n < static_cast<int64_t>(seconds * 25); ++n) {
        events->push_back(Event{true, start_ticks + n * kFrameTicks, n % 25 == 0});
    }
}
void add_audio(std::vector<Event>* events, int64_t start_samples, double seconds) {
    for (int64_t n = 0; n < static_cast<int64_t>(seconds * kRate / 1024); ++n) {
        events->push_back(Event{false, start_samples + n * 1024, false});
    }
}
// Orders by time on one clock (the demuxer's order); `ranges` keep stretches apart.
void sort_by_time(std::vector<Event>::iterator begin, std::vector<Event>::iterator end) {
    std::stable_sort(begin, end, [](const Event& a, const Event& b) {
        const int64_t ta = a.video ? a.stamp * 1000000 / 90000 : a.stamp * 1000000 / kRate;
        const int64_t tb = b.video ? b.stamp * 1000000 / 90000 : b.stamp * 1000000 / kRate;
        return ta < tb;
    });
}

struct Output {
    int video = 0;
    int audio = 0;   // real frames written
    int silent = 0;  // silent frames written
    bool first_is_key_video = false;
    std::vector<int64_t> video_pts;
    Interleaver::Counts counts;
    // For each audio slot written: the latest video presentation time written before it (90 kHz).
    std::vector<int64_t> video_pts_before_slot;
};

Output run_interleaver(const std::vector<Event>& events) {
    Interleaver::Settings settings;
    settings.video_time_base = {1, 90000};
    settings.audio_time_base = {1, kRate};
    settings.has_audio = true;
    settings.sample_rate = kRate;
    settings.silent_frame = {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c};
    Interleaver interleaver(settings);
    Output output;
    int64_t latest_pts = INT64_MIN;
    const auto drain = [&]() {
        bool video = false;
        bool silent = false;
        while (AVPacket* packet = interleaver.pop(&video, &silent)) {
            if (video) {
                if (output.video == 0)
                    output.first_is_key_video = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                ++output.video;
                output.video_pts.push_back(packet->pts);
                latest_pts = packet->pts;
            } else {
                if (output.video == 0) ADD_FAILURE() << "audio before any video";
                silent ? ++output.silent : ++output.audio;
                output.video_pts_before_slot.push_back(latest_pts);
            }
            av_packet_free(&packet);
        }
    };
    for (const Event& event : events) {
        if (event.video) {
            interleaver.push_video(make_packet(event));
        } else {
            interleaver.push_audio(make_packet(event));
        }
        drain();
    }
    interleaver.finish();
    drain();
    output.counts = interleaver.counts();
    return output;
}

struct InterleaverCase {
    const char* name;
    std::vector<Event> events;
    int silent_min, silent_max;  // silent frames written
    int overlapping;             // source frames dropped for overlap
    int discontinuities;
};

std::vector<InterleaverCase> interleaver_cases() {
    std::vector<InterleaverCase> cases;
    {
        InterleaverCase c{"clean", {}, 0, 0, 0, 0};
        add_video(&c.events, 0, 6);
        add_audio(&c.events, 0, 6);
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    {
        InterleaverCase c{"audio 3 s late", {}, 128, 130, 0, 0};
        add_video(&c.events, 0, 6);
        add_audio(&c.events, 3 * kRate, 3);
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    {
        InterleaverCase c{"audio gap of 4 s", {}, 171, 173, 0, 0};
        add_video(&c.events, 0, 12);
        add_audio(&c.events, 0, 4);
        add_audio(&c.events, 8 * kRate, 4);
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    {
        InterleaverCase c{"audio frames repeated", {}, 0, 0, 10, 0};
        add_video(&c.events, 0, 4);
        add_audio(&c.events, 0, 4);
        add_audio(&c.events, 2 * kRate, 10.0 * 1024 / kRate);  // ten frames over again
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    {
        // Two recordings joined: both clocks start again from 1.4 s.
        InterleaverCase c{"joined recordings", {}, 0, 2, 0, 1};
        add_video(&c.events, 126000, 4);
        add_audio(&c.events, 1.4 * kRate, 4);
        sort_by_time(c.events.begin(), c.events.end());
        const size_t first = c.events.size();
        add_video(&c.events, 126000, 4);
        add_audio(&c.events, 1.4 * kRate, 4);
        sort_by_time(c.events.begin() + first, c.events.end());
        cases.push_back(c);
    }
    {
        // The audio of the second recording starts two frames before its video and comes first
        // at the join: it waits for the video's jump, and what overlaps the first's end goes.
        InterleaverCase c{"joined, audio first", {}, 0, 3, 1, 1};
        add_video(&c.events, 126000, 4);
        add_audio(&c.events, 1.4 * kRate, 4);
        sort_by_time(c.events.begin(), c.events.end());
        std::vector<Event> second;
        add_video(&second, 126000, 4);
        add_audio(&second, 1.4 * kRate - 2048, 4);
        sort_by_time(second.begin(), second.end());
        c.events.insert(c.events.end(), second.begin(), second.end());
        cases.push_back(c);
    }
    {
        InterleaverCase c{"clock jumps an hour forward", {}, 0, 2, 0, 1};
        add_video(&c.events, 0, 3);
        add_audio(&c.events, 0, 3);
        sort_by_time(c.events.begin(), c.events.end());
        const size_t first = c.events.size();
        add_video(&c.events, 3603 * 90000, 3);
        add_audio(&c.events, int64_t{3603} * kRate, 3);
        sort_by_time(c.events.begin() + first, c.events.end());
        cases.push_back(c);
    }
    {
        // Joined mid-GOP: the second before the first key frame is not written, nor its audio.
        InterleaverCase c{"starts between key frames", {}, 0, 0, 0, 0};
        add_video(&c.events, 0, 4);
        add_audio(&c.events, 0, 4);
        for (auto& event : c.events) {
            if (event.video && event.stamp < 25 * kFrameTicks) event.key = false;
        }
        sort_by_time(c.events.begin(), c.events.end());
        cases.push_back(c);
    }
    return cases;
}

TEST(Interleaver, AudioFollowsItsVideoWithoutHoles) {
    for (const auto& c : interleaver_cases()) {
        SCOPED_TRACE(c.name);
        int source_video = 0;
        for (const auto& event : c.events) source_video += event.video ? 1 : 0;
        const Output output = run_interleaver(c.events);
        EXPECT_TRUE(output.first_is_key_video);
        EXPECT_EQ(output.video + static_cast<int>(output.counts.video_before_key_frame),
                  source_video);
        EXPECT_GE(output.silent, c.silent_min);
        EXPECT_LE(output.silent, c.silent_max);
        EXPECT_EQ(static_cast<int>(output.counts.overlapping_frames), c.overlapping);
        EXPECT_EQ(static_cast<int>(output.counts.discontinuities), c.discontinuities);
        // The video's pts come back as they went in: only the order changes.
        if (c.discontinuities == 0) {
            for (size_t i = 1; i < output.video_pts.size(); ++i) {
                ASSERT_GT(output.video_pts[i], output.video_pts[i - 1]);
            }
        }
        // Slot k of the audio is at k frames from the video's start on the continuous timeline,
        // and it is written right after the video of its time: its slot is within a video frame
        // and a half of the latest video presentation time written before it.
        if (c.discontinuities != 0) continue;
        const int64_t start = output.video_pts.front();
        for (size_t k = 0; k < output.video_pts_before_slot.size(); ++k) {
            const double slot = start + k * 1024.0 * 90000 / kRate;
            const int64_t video = output.video_pts_before_slot[k];
            if (video >= output.video_pts.back()) break;  // after the last video: the tail
            ASSERT_NEAR(slot, static_cast<double>(video), 1.5 * kFrameTicks) << "slot " << k;
        }
    }
}

}  // namespace
