// Hosts that misbehave, for each stream kind: open_io storing nothing, a CustomIO without a
// stream, one made for reading or one without a write callback, write callbacks failing or
// writing short, close_io leaving the release for later. The library must not crash, must refuse
// clearly where it cannot go on, must close each stream it got exactly once and must never touch
// a stream that does not exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffmpeg_log.h"
#include "marked_feed.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "ts_reader.h"
#include "vxhls.h"

extern "C" {
#include <libavformat/avformat.h>
}

using vxhls_test::closed_segment_payloads;
using vxhls_test::feed_settings;
using vxhls_test::FeedItem;
using vxhls_test::FeedShape;
using vxhls_test::HostEvent;
using vxhls_test::HostFaults;
using vxhls_test::marked_feed;
using vxhls_test::only_host_messages;
using vxhls_test::read_ts;
using vxhls_test::RecordedStream;
using vxhls_test::RecordingHost;
using vxhls_test::silence_ffmpeg_log;
using vxhls_test::StderrCapture;
using vxhls_test::TsContents;
using vxhls_test::TsPacket;

namespace {

struct FeedRun {
    std::vector<std::string> events;
    std::string create_text;
    std::string packet_text;
    std::string release_text;
    bool created = false;
    std::vector<std::string> segment_bytes;
    std::vector<std::string> playlists;
};

enum Fault {
    kStoresNothing,
    kWithoutStream,
    kReadOnly,
    kWithoutWriter,
    kWriteFails,
    kShortWrite,
    kReleaseLater
};

const char* fault_name(Fault fault) {
    switch (fault) {
        case kStoresNothing: return "open_io stores nothing";
        case kWithoutStream: return "CustomIO without a stream";
        case kReadOnly: return "CustomIO made for reading";
        case kWithoutWriter: return "CustomIO without a write callback";
        case kWriteFails: return "write fails";
        case kShortWrite: return "short write";
        case kReleaseLater: return "close_io does not release";
    }
    return "";
}

void apply(HostFaults& faults, Fault fault) {
    switch (fault) {
        case kStoresNothing: faults.open_stores_nothing = true; break;
        case kWithoutStream: faults.open_without_stream = true; break;
        case kReadOnly: faults.open_read_only = true; break;
        case kWithoutWriter: faults.open_without_writer = true; break;
        case kWriteFails: faults.write_fails = true; break;
        case kShortWrite: faults.short_write = true; break;
        case kReleaseLater: faults.release_later = true; break;
    }
}

// The standard feed (25 frames at 10 fps with audio, two splits) through a host with one fault,
// with the invariants that hold whatever the fault.
FeedRun run_feed(const HostFaults* faults, IoKind faulty_kind) {
    FeedRun run;
    RecordingHost host("out/live.m3u8");
    if (faults != nullptr) host.faults(faulty_kind) = *faults;
    const FeedShape shape;
    std::vector<FeedItem> feed = marked_feed(shape);
    const HlsMuxerSettings settings = feed_settings(host.factory(), shape);
    StderrCapture capture;

    HlsMuxer* muxer = nullptr;
    capture.begin();
    HlsMuxerCreate(&muxer, &settings);
    run.create_text = capture.end();
    run.created = muxer != nullptr;
    if (muxer != nullptr) {
        capture.begin();
        for (const FeedItem& item : feed) HlsMuxerWriteDataPacket(muxer, &item.packet);
        run.packet_text = capture.end();
        capture.begin();
        HlsMuxerRelease(&muxer);
        run.release_text = capture.end();
    }
    EXPECT_EQ(muxer, nullptr);
    EXPECT_TRUE(only_host_messages(run.create_text + run.packet_text + run.release_text, true));

    // Every stream the host really gave is closed exactly once; a missing one is never closed
    // and never written.
    for (const RecordedStream& stream : host.streams()) {
        // Refused streams: never closed and never written (the host releases a read-only one).
        const bool hollow = faults != nullptr &&
                            (faults->open_without_stream || faults->open_read_only ||
                             faults->open_without_writer) &&
                            stream.kind == faulty_kind;
        if (hollow) {
            EXPECT_EQ(stream.closes, 0) << stream.name;
            EXPECT_TRUE(stream.write_sizes.empty()) << stream.name;
        } else {
            EXPECT_EQ(stream.closes, 1) << stream.name;
        }
    }
    const std::vector<HostEvent>& events = host.events();
    EXPECT_FALSE(events.empty());
    if (run.created) {
        EXPECT_TRUE(events.front().type == HostEvent::kOpen &&
                    events.front().kind == IO_KIND_OUTPUT);
        EXPECT_TRUE(events.back().type == HostEvent::kClose &&
                    events.back().kind == IO_KIND_OUTPUT);
    }
    run.events = host.event_lines();
    for (const RecordedStream* segment : host.segments())
        run.segment_bytes.push_back(segment->bytes);
    run.playlists = host.playlists();
    return run;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(HostFaults, EveryFaultOfEveryKind) {
    silence_ffmpeg_log();
    const FeedRun baseline = run_feed(nullptr, IO_KIND_OUTPUT);
    ASSERT_TRUE(baseline.created);
    ASSERT_EQ(baseline.create_text + baseline.packet_text + baseline.release_text, "");
    ASSERT_EQ(baseline.segment_bytes.size(), 3u);
    ASSERT_FALSE(baseline.playlists.empty());
    EXPECT_NE(baseline.playlists.back().find("\nlive2.ts\n#EXT-X-ENDLIST\n"), std::string::npos)
        << baseline.playlists.back();

    const IoKind kinds[] = {IO_KIND_OUTPUT, IO_KIND_SEGMENT, IO_KIND_PLAYLIST};
    const Fault all_faults[] = {kStoresNothing, kWithoutStream, kReadOnly,    kWithoutWriter,
                                kWriteFails,    kShortWrite,    kReleaseLater};
    int tried = 0;
    for (IoKind kind : kinds) {
        for (Fault fault : all_faults) {
            SCOPED_TRACE(std::string(fault_name(fault)) + " for kind " + std::to_string(kind));
            HostFaults faults;
            apply(faults, fault);
            const FeedRun run = run_feed(&faults, kind);
            ++tried;
            const bool no_stream = fault == kStoresNothing || fault == kWithoutStream ||
                                   fault == kReadOnly || fault == kWithoutWriter;
            if (no_stream && kind == IO_KIND_OUTPUT) {
                // Nothing to attach the muxer to: creation is refused, nothing else is opened.
                EXPECT_FALSE(run.created);
                EXPECT_EQ(run.create_text, "err create muxer");
                EXPECT_EQ(joined(run.events), "open 0 out/live.m3u8\n");
            } else if (no_stream && kind == IO_KIND_SEGMENT) {
                // No first segment: the header fails, every packet is refused, the release closes
                // kind 0 only.
                EXPECT_TRUE(run.created);
                EXPECT_EQ(run.create_text, "err write header");
                EXPECT_EQ(run.release_text, "");
                EXPECT_EQ(joined(run.events),
                          "open 0 out/live.m3u8\nopen 2 out/live0.ts\nclose 0 out/live.m3u8 "
                          "0.000000 0 0 0\n");
                EXPECT_NE(run.packet_text.find("err write video frame"), std::string::npos);
            } else if (no_stream && kind == IO_KIND_PLAYLIST) {
                // A playlist that cannot be written costs no media: every packet goes into its
                // segment, and the segments are those of a faultless host.
                EXPECT_TRUE(run.created);
                EXPECT_EQ(run.create_text + run.packet_text + run.release_text, "");
                EXPECT_EQ(run.segment_bytes, baseline.segment_bytes);
                EXPECT_TRUE(run.playlists.empty() || fault != kStoresNothing);
                for (const std::string& playlist : run.playlists) EXPECT_EQ(playlist, "");
            } else if (fault == kWriteFails && kind == IO_KIND_SEGMENT) {
                // FFmpeg sees each segment's stream fail: every video packet is refused, the
                // segments are still opened and closed in order, and none is listed.
                EXPECT_TRUE(run.created);
                EXPECT_EQ(run.create_text, "");
                for (const std::string& bytes : run.segment_bytes) EXPECT_EQ(bytes, "");
                ASSERT_FALSE(run.playlists.empty());
                EXPECT_EQ(run.playlists.back(),
                          "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                          "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-ENDLIST\n");
                // With no video packet written, the audio is dropped without a message, as
                // documented.
                std::string every_video;
                for (int i = 0; i < FeedShape().frames; ++i) every_video += "err write video frame";
                EXPECT_EQ(run.packet_text, every_video);
            } else {
                // The library cannot tell (a short write, a lost playlist or kind-0 byte, a
                // release later): the callbacks are exactly those of a faultless host.
                EXPECT_EQ(run.create_text + run.packet_text + run.release_text, "");
                EXPECT_EQ(joined(run.events), joined(baseline.events));
                if (fault == kReleaseLater || kind != IO_KIND_SEGMENT) {
                    EXPECT_EQ(run.segment_bytes, baseline.segment_bytes);
                }
            }
        }
    }
    EXPECT_EQ(tried, 21);
}

// A segment that cannot be opened at a split: the muxer refuses packets until the next key frame
// opens the segment again, under the same number, and loses nothing it accepted.
TEST(HostFaults, SegmentOpenFailingOnceAtASplitIsRetriedAtTheNextKeyFrame) {
    silence_ffmpeg_log();
    RecordingHost host("live.m3u8");
    const FeedShape shape;  // key frames every 0.5 s, splits due at 1 s and 2 s
    std::vector<FeedItem> feed = marked_feed(shape);
    const HlsMuxerSettings settings = feed_settings(host.factory(), shape);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    ASSERT_NE(muxer, nullptr);
    StderrCapture capture;
    std::vector<bool> accepted;
    std::string refused;
    for (const FeedItem& item : feed) {
        // Only the open that the split at 1 s asks for fails.
        host.faults(IO_KIND_SEGMENT).open_stores_nothing = item.packet.pts == 10;
        capture.begin();
        HlsMuxerWriteDataPacket(muxer, &item.packet);
        const std::string text = capture.end();
        accepted.push_back(text.empty());
        if (!text.empty()) refused += item.marker + " ";
    }
    HlsMuxerRelease(&muxer);

    // Refused: the splitting frame at 1.0 s and everything up to the key frame at 1.5 s.
    EXPECT_EQ(refused,
              "<v000010> <a000010> <v000011> <a000011> <v000012> <a000012> <v000013> "
              "<a000013> <v000014> <a000014> ");
    // A segment's last pts is that of its last packet, here an audio one (in samples).
    EXPECT_EQ(joined(host.event_lines()),
              "open 0 live.m3u8\n"
              "open 2 live0.ts\n"
              "close 2 live0.ts 1.000000 0 9216 128\n"
              "open 2 live1.ts\n"
              "open 2 live1.ts\n"
              "open 3 live.m3u8\n"
              "close 3 live.m3u8 0.000000 0 0 0\n"
              "close 2 live1.ts 0.500000 15 19456 128\n"
              "open 2 live2.ts\n"
              "open 3 live.m3u8\n"
              "close 3 live.m3u8 0.000000 0 0 0\n"
              "open 3 live.m3u8\n"
              "close 3 live.m3u8 0.000000 0 0 0\n"
              "close 2 live2.ts 0.500000 20 24576 128\n"
              "close 0 live.m3u8 0.000000 0 0 0\n");
    ASSERT_FALSE(host.playlists().empty());
    EXPECT_NE(
        host.playlists().back().find("#EXTINF:1.000000,\nlive0.ts\n#EXTINF:0.500000,\nlive1.ts\n"
                                     "#EXTINF:0.500000,\nlive2.ts\n#EXT-X-ENDLIST\n"),
        std::string::npos)
        << host.playlists().back();
    bool unreadable = false;
    const std::string payloads = closed_segment_payloads(host, &unreadable);
    EXPECT_FALSE(unreadable);
    for (size_t i = 0; i < feed.size(); ++i) {
        if (accepted[i]) {
            EXPECT_NE(payloads.find(feed[i].marker), std::string::npos) << feed[i].marker;
        }
    }
}

// With every second playlist open failing, no packet is refused and every segment starts on its
// key frame and decodes; each playlist that is written lists every segment finished so far.
TEST(HostFaults, PlaylistOpensFailingEverySecondTimeCostNoMedia) {
    silence_ffmpeg_log();
    RecordingHost host("live.m3u8");
    FeedShape shape;
    shape.frames = 100;  // ten one-second segments
    std::vector<FeedItem> feed = marked_feed(shape);
    const HlsMuxerSettings settings = feed_settings(host.factory(), shape);
    StderrCapture capture;
    capture.begin();
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    for (const FeedItem& item : feed) {
        host.faults(IO_KIND_PLAYLIST).open_stores_nothing = host.opens(IO_KIND_PLAYLIST) % 2 == 0;
        HlsMuxerWriteDataPacket(muxer, &item.packet);
    }
    host.faults(IO_KIND_PLAYLIST).open_stores_nothing = false;
    HlsMuxerRelease(&muxer);
    EXPECT_EQ(capture.end(), "");
    EXPECT_EQ(host.opens(IO_KIND_PLAYLIST), 10);
    EXPECT_EQ(host.closes(IO_KIND_PLAYLIST), 5);

    const std::vector<const RecordedStream*> segments = host.segments();
    ASSERT_EQ(segments.size(), 10u);
    for (const RecordedStream* segment : segments) {
        const TsContents ts = read_ts(segment->bytes);
        ASSERT_TRUE(ts.opened) << segment->name;
        ASSERT_FALSE(ts.packets.empty()) << segment->name;
        const TsPacket* first_video = nullptr;
        for (const TsPacket& packet : ts.packets) {
            if (packet.codec_type == AVMEDIA_TYPE_VIDEO) {
                first_video = &packet;
                break;
            }
        }
        ASSERT_NE(first_video, nullptr) << segment->name;
        EXPECT_TRUE(first_video->key) << segment->name;
    }
    bool unreadable = false;
    const std::string payloads = closed_segment_payloads(host, &unreadable);
    EXPECT_FALSE(unreadable);
    for (const FeedItem& item : feed) EXPECT_NE(payloads.find(item.marker), std::string::npos);
    std::string every_entry;
    for (int i = 0; i < 10; ++i) {
        every_entry += "#EXTINF:1.000000,\nlive" + std::to_string(i) + ".ts\n";
    }
    const std::vector<std::string> playlists = host.playlists();
    ASSERT_FALSE(playlists.empty());
    EXPECT_EQ(playlists.back(),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n" +
                  every_entry + "#EXT-X-ENDLIST\n");
}

// A write callback that fails the second segment: a negative return fails that stream, nothing
// more is written into it, and it is not listed, so the playlist lists only whole segments. The
// names and the media sequence go on as if it were listed.
int failing_writes = 0;

int32_t failing_write(void*, uint8_t*, int32_t) {
    ++failing_writes;
    return -5;  // AVERROR(EIO)
}

void open_failing_second_segment(CustomIO** slot, const char* name, IoKind kind) {
    static int segments_opened = 0;
    if (kind == IO_KIND_OUTPUT) segments_opened = 0;
    RecordingHost::open_io(slot, name, kind);
    if (kind == IO_KIND_SEGMENT && ++segments_opened == 2) {
        static_cast<AVIOContext*>((*slot)->io)->write_packet = failing_write;
    }
}

TEST(HostFaults, SegmentWhoseWriteFailsIsNotListedAndNothingMoreIsWrittenIntoIt) {
    silence_ffmpeg_log();
    RecordingHost host("live.m3u8");
    CustomIoFactory* factory = nullptr;
    CustomIoFactoryCreate(&factory, open_failing_second_segment, &RecordingHost::close_io,
                          "live.m3u8");
    const FeedShape shape;  // splits at 1 s and 2 s
    std::vector<FeedItem> feed = marked_feed(shape);
    const HlsMuxerSettings settings = feed_settings(factory, shape);
    failing_writes = 0;
    StderrCapture capture;
    capture.begin();
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    for (const FeedItem& item : feed) HlsMuxerWriteDataPacket(muxer, &item.packet);
    HlsMuxerRelease(&muxer);
    const std::string messages = capture.end();
    CustomIoFactoryRelease(&factory);
    EXPECT_TRUE(only_host_messages(messages, false)) << messages;
    EXPECT_EQ(failing_writes, 1);
    EXPECT_TRUE(host.opens_match_closes());

    std::vector<std::string> segment_events;
    for (const std::string& line : host.event_lines()) {
        if (line.compare(0, 6, "open 2") == 0 || line.compare(0, 7, "close 2") == 0) {
            segment_events.push_back(line.substr(0, line.find(".ts") + 3));
        }
    }
    EXPECT_EQ(segment_events, (std::vector<std::string>{"open 2 live0.ts", "close 2 live0.ts",
                                                        "open 2 live1.ts", "close 2 live1.ts",
                                                        "open 2 live2.ts", "close 2 live2.ts"}));
    const std::vector<std::string> playlists = host.playlists();
    ASSERT_FALSE(playlists.empty());
    EXPECT_EQ(playlists.back(),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
              "#EXTINF:1.000000,\nlive0.ts\n#EXTINF:0.500000,\nlive2.ts\n#EXT-X-ENDLIST\n");
    // The listed segments hold every packet written for them.
    const std::vector<const RecordedStream*> segments = host.segments();
    ASSERT_EQ(segments.size(), 3u);
    std::string listed;
    for (const RecordedStream* segment : {segments[0], segments[2]}) {
        const TsContents ts = read_ts(segment->bytes);
        ASSERT_TRUE(ts.opened);
        for (const TsPacket& packet : ts.packets) listed += packet.data;
    }
    for (const FeedItem& item : feed) {
        const bool in_failed = item.packet.stream_type == VXHLS_STREAM_VIDEO
                                   ? item.packet.pts >= 10 && item.packet.pts < 20
                                   : item.marker >= "<a000010>" && item.marker < "<a000020>";
        if (!in_failed) {
            EXPECT_NE(listed.find(item.marker), std::string::npos) << item.marker;
        }
    }
}

}  // namespace
