// Real clips (H.264, HEVC and MPEG-4 video with AAC) made with the ffmpeg tool, fed through the
// exports as a host would (Annex B video, raw AAC frames), and the presentation read back with
// libavformat: the segments one by one with the MPEG-TS demuxer, and the whole through FFmpeg's
// HLS demuxer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "media.h"
#include "media/codec_map.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "ts_reader.h"
#include "vxhls.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using vxhls_media::host_video_codec_of;
using vxhls_test::capture_stderr;
using vxhls_test::load_packets;
using vxhls_test::make_clip;
using vxhls_test::MediaClip;
using vxhls_test::MediaPacket;
using vxhls_test::MemoryInput;
using vxhls_test::read_ts;
using vxhls_test::RecordedStream;
using vxhls_test::RecordingHost;
using vxhls_test::to_data_packet;
using vxhls_test::TsContents;
using vxhls_test::TsPacket;

namespace {

struct ClipCase {
    const char* label;  // the test's name suffix
    const char* name;   // the clip's file name
    const char* ffmpeg_args;
};

// Each 6 s, 320x240 at 25 fps with a key frame every second and B-frames (pts and dts differ, and
// MP4 gives negative first dts), stereo AAC at 48 kHz. From MP4, H.264 and HEVC are
// length-prefixed and the AAC raw; from MPEG-TS the video is Annex B already and the AAC has ADTS
// headers to strip.
#define VXHLS_CLIP_SOURCES                                                                        \
    "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 " \
    "-t 6 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 96k "
#define VXHLS_CLIP_H264 "-c:v libx264 -preset veryfast -bf 2 -g 25"

const ClipCase kClips[] = {
    {"h264_mp4", "h264_aac_6s.mp4", VXHLS_CLIP_SOURCES VXHLS_CLIP_H264},
    {"h264_ts", "h264_aac_6s.ts", VXHLS_CLIP_SOURCES VXHLS_CLIP_H264},
    {"hevc_mp4", "hevc_aac_6s.mp4",
     VXHLS_CLIP_SOURCES "-c:v libx265 -preset ultrafast -g 25 "
                        "-x265-params log-level=error:bframes=2:keyint=25:min-keyint=25"},
    {"mpeg4_mp4", "mpeg4_aac_6s.mp4", VXHLS_CLIP_SOURCES "-c:v mpeg4 -q:v 5 -bf 2 -g 25"},
};

// What one run of the clip through the library left behind.
struct ClipRun {
    MediaClip clip;
    std::string messages;              // standard error during the run
    std::vector<std::string> names;    // segment names in order
    std::vector<TsContents> segments;  // each segment read back
    std::vector<std::string> lines;    // the host's callbacks
    bool opens_match_closes = false;
    std::unique_ptr<RecordingHost> host;
    size_t dropped_audio = 0;  // audio packets before the first video packet
};

ClipRun run_clip(const ClipCase& clip_case) {
    ClipRun run;
    const std::string path = make_clip(VXHLS_TEST_DATA_DIR, clip_case.name, clip_case.ffmpeg_args);
    if (path.empty()) {
        run.clip.error = std::string("ffmpeg could not make ") + clip_case.name;
        return run;
    }
    run.clip = load_packets(path);
    if (!run.clip.ok) return run;
    const MediaClip& clip = run.clip;
    for (const MediaPacket& packet : clip.packets) {
        if (packet.stream_type == VXHLS_STREAM_VIDEO) break;
        ++run.dropped_audio;
    }

    run.host = std::make_unique<RecordingHost>("live.m3u8");
    RecordingHost& host = *run.host;
    HlsMuxerSettings settings{};
    settings.io_factory = host.factory();
    settings.video_codec = host_video_codec_of(static_cast<AVCodecID>(clip.video_codec_id));
    settings.time_base_den = clip.video_time_base_den;
    settings.time_base_num = clip.video_time_base_num;
    settings.width = clip.width;
    settings.height = clip.height;
    settings.has_audio = clip.has_audio ? 1 : 0;
    settings.audio_channels = clip.audio_channels;
    settings.audio_sample_rate = clip.audio_sample_rate;
    settings.audio_bit_rate = 96000;
    run.messages = capture_stderr([&] {
        HlsMuxer* muxer = nullptr;
        HlsMuxerCreate(&muxer, &settings);
        if (muxer == nullptr) return;
        for (const MediaPacket& packet : clip.packets) {
            const DataPacket data = to_data_packet(packet);
            HlsMuxerWriteDataPacket(muxer, &data);
        }
        HlsMuxerRelease(&muxer);
    });
    for (const RecordedStream* segment : host.segments()) {
        run.names.push_back(segment->name);
        run.segments.push_back(read_ts(segment->bytes));
    }
    run.lines = host.event_lines();
    run.opens_match_closes = host.opens_match_closes();
    return run;
}

class RealClip : public ::testing::TestWithParam<ClipCase> {
protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_FATAL);  // the demuxers' decoders complain about the MPEG-4 clip
        run_ = run_clip(GetParam());
        ASSERT_TRUE(run_.clip.ok) << run_.clip.error;
        ASSERT_TRUE(run_.clip.has_audio);
        ASSERT_EQ(run_.clip.audio_sample_rate, 48000);
        ASSERT_EQ(run_.messages, "");
        ASSERT_GE(run_.segments.size(), 5u);
        for (size_t i = 0; i < run_.segments.size(); ++i) {
            ASSERT_TRUE(run_.segments[i].opened) << run_.names[i];
        }
    }

    // The input packets of one stream that the library was meant to write, in order.
    std::vector<const MediaPacket*> expected(int32_t stream_type) const {
        std::vector<const MediaPacket*> list;
        size_t skipped = 0;
        for (const MediaPacket& packet : run_.clip.packets) {
            if (packet.stream_type != stream_type) continue;
            if (stream_type == VXHLS_STREAM_AUDIO && skipped < run_.dropped_audio) {
                ++skipped;
                continue;
            }
            list.push_back(&packet);
        }
        return list;
    }

    // The segments' packets of one stream, in order.
    std::vector<const TsPacket*> written(int codec_type) const {
        std::vector<const TsPacket*> list;
        for (const TsContents& segment : run_.segments) {
            for (const TsPacket& packet : segment.packets) {
                if (packet.codec_type == codec_type) list.push_back(&packet);
            }
        }
        return list;
    }

    ClipRun run_;
};

// The MPEG-TS muxer puts an access unit delimiter (behind a 3- or 4-byte start code) in front of
// H.264 and HEVC frames that lack one, and an ADTS header in front of every raw AAC frame; the
// rest must be the host's bytes.
std::string without_aud(const std::string& payload, bool hevc) {
    std::string rest = payload;
    const size_t code = rest.compare(0, 4, std::string("\0\0\0\1", 4)) == 0 ? 4
                        : rest.compare(0, 3, std::string("\0\0\1", 3)) == 0 ? 3
                                                                            : 0;
    if (code != 0 && rest.size() > code + 2) {
        const auto header = static_cast<uint8_t>(rest[code]);
        if (!hevc && header == 0x09) {
            rest = rest.substr(code + 2);  // H.264 type 9: one payload byte
        } else if (hevc && ((header >> 1) & 0x3F) == 35) {
            rest = rest.substr(code + 3);  // HEVC type 35: two header bytes and one payload byte
        }
    }
    // The demuxer's HEVC parser drops trailing zero bytes, which Annex B allows after a unit.
    while (!rest.empty() && rest.back() == '\0') rest.pop_back();
    return rest;
}

// Compares payloads without printing them: they are kilobytes of binary.
::testing::AssertionResult same_payload(const std::string& written, const std::string& sent) {
    if (written == sent) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < written.size() && at < sent.size() && written[at] == sent[at]) ++at;
    return ::testing::AssertionFailure() << "payloads differ at byte " << at << " (written "
                                         << written.size() << " bytes, sent " << sent.size() << ")";
}

TEST_P(RealClip, SegmentsHoldEveryPacketByteForByte) {
    const std::vector<const MediaPacket*> video_in = expected(VXHLS_STREAM_VIDEO);
    const std::vector<const MediaPacket*> audio_in = expected(VXHLS_STREAM_AUDIO);
    const std::vector<const TsPacket*> video_out = written(AVMEDIA_TYPE_VIDEO);
    const std::vector<const TsPacket*> audio_out = written(AVMEDIA_TYPE_AUDIO);
    const bool hevc = run_.clip.video_codec_id == AV_CODEC_ID_HEVC;
    EXPECT_EQ(video_in.size(), 150u);
    ASSERT_EQ(video_out.size(), video_in.size());
    ASSERT_EQ(audio_out.size(), audio_in.size());
    for (size_t i = 0; i < video_in.size(); ++i) {
        ASSERT_TRUE(same_payload(without_aud(video_out[i]->data, hevc),
                                 without_aud(video_in[i]->payload, hevc)))
            << "video packet " << i;
        EXPECT_EQ(video_out[i]->key, (video_in[i]->flags & AV_PKT_FLAG_KEY) != 0) << i;
    }
    for (size_t i = 0; i < audio_in.size(); ++i) {
        const std::string& adts = audio_out[i]->data;
        ASSERT_GE(adts.size(), 7u) << i;
        EXPECT_EQ(static_cast<uint8_t>(adts[0]), 0xFF) << i;
        ASSERT_TRUE(same_payload(adts.substr(7), audio_in[i]->payload)) << "audio packet " << i;
    }
    for (const TsContents& segment : run_.segments) {
        EXPECT_EQ(segment.video_streams, 1);
        EXPECT_EQ(segment.audio_streams, 1);
        EXPECT_EQ(segment.audio_channels, 2);
    }
    EXPECT_TRUE(run_.opens_match_closes);
    EXPECT_EQ(run_.lines.front(), "open 0 live.m3u8");
    EXPECT_EQ(run_.lines.back(), "close 0 live.m3u8 0.000000 0 0 0");
}

TEST_P(RealClip, EachSegmentStartsWithAKeyFrame) {
    for (size_t i = 0; i < run_.segments.size(); ++i) {
        const TsPacket* first_video = nullptr;
        for (const TsPacket& packet : run_.segments[i].packets) {
            if (packet.codec_type == AVMEDIA_TYPE_VIDEO) {
                first_video = &packet;
                break;
            }
        }
        ASSERT_NE(first_video, nullptr) << run_.names[i];
        EXPECT_TRUE(first_video->key) << run_.names[i];
    }
}

// Rescaled to 1/90000 and shifted by one constant at most (FFmpeg moves a negative first dts to
// 0); pts and dts keep their distance, so the B-frame order survives.
TEST_P(RealClip, VideoTimestampsArePreserved) {
    const std::vector<const MediaPacket*> video_in = expected(VXHLS_STREAM_VIDEO);
    const std::vector<const TsPacket*> video_out = written(AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(video_out.size(), video_in.size());
    const AVRational source{run_.clip.video_time_base_num, run_.clip.video_time_base_den};
    const AVRational ts{1, 90000};
    const int64_t offset = video_out[0]->dts - av_rescale_q(video_in[0]->dts, source, ts);
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, 90000);
    bool reordered = false;
    for (size_t i = 0; i < video_in.size(); ++i) {
        ASSERT_EQ(video_out[i]->pts, av_rescale_q(video_in[i]->pts, source, ts) + offset) << i;
        ASSERT_EQ(video_out[i]->dts, av_rescale_q(video_in[i]->dts, source, ts) + offset) << i;
        reordered = reordered || video_in[i]->pts != video_in[i]->dts;
    }
    EXPECT_TRUE(reordered) << "the clip was meant to have B-frames";
}

TEST_P(RealClip, AudioPtsStrictlyIncreaseAcrossAllSegments) {
    const std::vector<const TsPacket*> audio_out = written(AVMEDIA_TYPE_AUDIO);
    ASSERT_GT(audio_out.size(), 200u);
    for (size_t i = 1; i < audio_out.size(); ++i) {
        // 1024 samples at 48 kHz are 1920 ticks of 90 kHz.
        ASSERT_EQ(audio_out[i]->pts - audio_out[i - 1]->pts, 1920) << i;
    }
    // The audio starts on the video clock, within a few frames of the first video packet.
    const std::vector<const TsPacket*> video_out = written(AVMEDIA_TYPE_VIDEO);
    EXPECT_LE(std::llabs(audio_out[0]->pts - video_out[0]->pts), 90000 / 5);
}

TEST_P(RealClip, FFmpegsHlsDemuxerReadsTheWholePresentation) {
    // A folder of this test's own: ctest runs the cases of this file in parallel.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '_' : c;
    const std::string folder = std::string(VXHLS_TEST_DATA_DIR) + "/real_clip_" + name;
    std::error_code exists;
    std::filesystem::create_directory(folder, exists);
    run_.host->write_files(folder);
    const std::string playlist = folder + "/live.m3u8";
    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, playlist.c_str(), av_find_input_format("hls"), nullptr),
              0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    size_t video = 0;
    size_t audio = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        const int type = input->streams[packet->stream_index]->codecpar->codec_type;
        video += type == AVMEDIA_TYPE_VIDEO;
        audio += type == AVMEDIA_TYPE_AUDIO;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const double duration = static_cast<double>(input->duration) / AV_TIME_BASE;
    avformat_close_input(&input);
    EXPECT_EQ(video, expected(VXHLS_STREAM_VIDEO).size());
    EXPECT_EQ(audio, expected(VXHLS_STREAM_AUDIO).size());
    // The last segment ends at the pts of the last frame in decoding order: with B-frames that
    // may be a few frames before the end of the clip.
    EXPECT_NEAR(duration, 6.0, 0.2);
}

// What FFmpeg's AAC decoder makes of the audio of one segment.
struct DecodedAudio {
    bool opened = false;
    int frames = 0;
    int errors = 0;
    int channels = 0;  // of the last decoded frame
};

DecodedAudio decode_segment_audio(const std::string& bytes) {
    DecodedAudio decoded;
    MemoryInput input(bytes);
    AVFormatContext* context = avformat_alloc_context();
    context->pb = input.io();
    AVCodecContext* decoder = nullptr;
    if (avformat_open_input(&context, nullptr, av_find_input_format("mpegts"), nullptr) == 0 &&
        avformat_find_stream_info(context, nullptr) >= 0) {
        const int audio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (audio >= 0) {
            const AVCodecParameters* par = context->streams[audio]->codecpar;
            decoder = avcodec_alloc_context3(avcodec_find_decoder(par->codec_id));
            decoded.opened = avcodec_parameters_to_context(decoder, par) >= 0 &&
                             avcodec_open2(decoder, nullptr, nullptr) >= 0;
        }
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(decoder, frame) == 0) {
                ++decoded.frames;
                decoded.channels = frame->ch_layout.nb_channels;
            }
        };
        while (decoded.opened && av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == audio) {
                if (avcodec_send_packet(decoder, packet) < 0) ++decoded.errors;
                drain();
            }
            av_packet_unref(packet);
        }
        if (decoded.opened) {
            (void)avcodec_send_packet(decoder, nullptr);
            drain();
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&context);
    return decoded;
}

// Real AAC of every channel layout the library carries decodes from the segments with FFmpeg's
// own decoder, every frame and every channel: 5.1 as configuration 6, 7.1 as configuration 7.
TEST(RealClipChannels, EveryChannelLayoutDecodesFromTheSegments) {
    av_log_set_level(AV_LOG_FATAL);
    for (const int channels : {1, 2, 6, 8}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::string name = "h264_aac_" + std::to_string(channels) + "ch_2s.mp4";
        const std::string args =
            "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi "
            "-i sine=frequency=440:sample_rate=48000 -t 2 -pix_fmt yuv420p -c:a aac -ac " +
            std::to_string(channels) + " -c:v libx264 -preset veryfast -g 25";
        const ClipRun run = run_clip(ClipCase{"channels", name.c_str(), args.c_str()});
        ASSERT_TRUE(run.clip.ok) << run.clip.error;
        ASSERT_EQ(run.clip.audio_channels, channels);
        EXPECT_EQ(run.messages, "");
        ASSERT_FALSE(run.names.empty());
        int frames = 0;
        for (const RecordedStream* segment : run.host->segments()) {
            const DecodedAudio decoded = decode_segment_audio(segment->bytes);
            ASSERT_TRUE(decoded.opened) << segment->name;
            EXPECT_EQ(decoded.errors, 0) << segment->name;
            EXPECT_EQ(decoded.channels, channels) << segment->name;
            frames += decoded.frames;
        }
        EXPECT_EQ(static_cast<size_t>(frames),
                  run.clip.count(VXHLS_STREAM_AUDIO) - run.dropped_audio);
    }
}

// B-frame clips as a host reads them from MP4: in the file's order, where each audio frame comes
// after the video of its decode time, so the latest video pts runs ahead of it by the reorder
// delay.
class BFrameClip : public RealClip {};

// H.264 and HEVC with one B-frame, beside kClips' two.
const ClipCase kBFrameClips[] = {
    {"h264_bf1_mp4", "h264_aac_6s_bf1.mp4",
     VXHLS_CLIP_SOURCES "-c:v libx264 -preset veryfast -bf 1 -g 25"},
    kClips[0],
    {"hevc_bf1_mp4", "hevc_aac_6s_bf1.mp4",
     VXHLS_CLIP_SOURCES "-c:v libx265 -preset ultrafast -g 25 "
                        "-x265-params log-level=error:bframes=1:keyint=25:min-keyint=25"},
    kClips[2],
};

// In every segment, the first audio frame lies against the first video frame (its key frame) as
// in the source, to within one AAC frame: the audio starts on the video's clock, not the reorder
// delay after it. (The encoder's priming frame lies one frame before the video's start in the
// source; the library, which sees no audio timestamps, starts it with the video.)
TEST_P(BFrameClip, AudioStartsWithItsVideoInEverySegment) {
    const std::vector<const MediaPacket*> video_in = expected(VXHLS_STREAM_VIDEO);
    const std::vector<const MediaPacket*> audio_in = expected(VXHLS_STREAM_AUDIO);
    ASSERT_EQ(written(AVMEDIA_TYPE_AUDIO).size(), audio_in.size()) << "no silence, no drops";
    const AVRational video_tb{run_.clip.video_time_base_num, run_.clip.video_time_base_den};
    const AVRational audio_tb{run_.clip.audio_time_base_num, run_.clip.audio_time_base_den};
    const AVRational ts{1, 90000};
    const int64_t aac_frame = 1024 * 90000 / run_.clip.audio_sample_rate;
    size_t video_before = 0;  // packets of each stream in the segments before
    size_t audio_before = 0;
    std::string offsets;
    for (size_t i = 0; i < run_.segments.size(); ++i) {
        const TsPacket* video = nullptr;
        const TsPacket* audio = nullptr;
        size_t video_count = 0;
        size_t audio_count = 0;
        for (const TsPacket& packet : run_.segments[i].packets) {
            if (packet.codec_type == AVMEDIA_TYPE_VIDEO && video_count++ == 0) video = &packet;
            if (packet.codec_type == AVMEDIA_TYPE_AUDIO && audio_count++ == 0) audio = &packet;
        }
        ASSERT_NE(video, nullptr) << run_.names[i];
        ASSERT_NE(audio, nullptr) << run_.names[i];
        ASSERT_LT(video_before, video_in.size());
        ASSERT_LT(audio_before, audio_in.size());
        const int64_t source = av_rescale_q(audio_in[audio_before]->pts, audio_tb, ts) -
                               av_rescale_q(video_in[video_before]->pts, video_tb, ts);
        const int64_t error = (audio->pts - video->pts) - source;
        char text[16];
        std::snprintf(text, sizeof text, " %+.1f", static_cast<double>(error) / 90.0);
        offsets += text;
        EXPECT_LE(std::llabs(error), aac_frame) << run_.names[i] << ": audio against video";
        video_before += video_count;
        audio_before += audio_count;
    }
    std::printf("[ %s ] audio start against the source's, per segment (ms):%s\n", GetParam().label,
                offsets.c_str());
}

INSTANTIATE_TEST_SUITE_P(Clips, RealClip, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                             return std::string(info.param.label);
                         });
INSTANTIATE_TEST_SUITE_P(Clips, BFrameClip, ::testing::ValuesIn(kBFrameClips),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
