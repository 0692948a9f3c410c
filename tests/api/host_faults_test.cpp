// Hosts that misbehave, for each stream kind: open_io storing nothing or a CustomIO without a
// stream, write callbacks failing or writing short, close_io leaving the release for later. The
// library must not crash, must refuse clearly where it cannot go on, must close each stream it
// got exactly once and must never touch a stream that does not exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffmpeg_log.h"
#include "marked_feed.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "vxhls.h"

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

enum Fault { kStoresNothing, kWithoutStream, kWriteFails, kShortWrite, kReleaseLater };

const char* fault_name(Fault fault) {
    switch (fault) {
        case kStoresNothing: return "open_io stores nothing";
        case kWithoutStream: return "CustomIO without a stream";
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
        const bool hollow =
            faults != nullptr && faults->open_without_stream && stream.kind == faulty_kind;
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
    const Fault all_faults[] = {kStoresNothing, kWithoutStream, kWriteFails, kShortWrite,
                                kReleaseLater};
    int tried = 0;
    for (IoKind kind : kinds) {
        for (Fault fault : all_faults) {
            SCOPED_TRACE(std::string(fault_name(fault)) + " for kind " + std::to_string(kind));
            HostFaults faults;
            apply(faults, fault);
            const FeedRun run = run_feed(&faults, kind);
            ++tried;
            const bool no_stream = fault == kStoresNothing || fault == kWithoutStream;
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
                // Segments go on; each split's playlist cannot be written, so its splitting packet
                // is refused, and the release writes no final playlist.
                EXPECT_TRUE(run.created);
                EXPECT_EQ(run.create_text, "");
                EXPECT_EQ(run.packet_text, "err write video frameerr write video frame");
                EXPECT_EQ(run.release_text, "");
                EXPECT_EQ(run.segment_bytes.size(), 3u);
                EXPECT_TRUE(run.playlists.empty() || fault == kWithoutStream);
                for (const std::string& playlist : run.playlists) EXPECT_EQ(playlist, "");
            } else if (fault == kWriteFails && kind == IO_KIND_SEGMENT) {
                // FFmpeg sees each segment's stream fail: every video packet is refused, the
                // segments are still opened and closed in order.
                EXPECT_TRUE(run.created);
                EXPECT_EQ(run.create_text, "");
                for (const std::string& bytes : run.segment_bytes) EXPECT_EQ(bytes, "");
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
    EXPECT_EQ(tried, 15);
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

}  // namespace
