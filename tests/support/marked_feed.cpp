/*
 * Builds numbered H.264 and AAC packets for a muxer and checks what came out of it. marked_feed
 * puts a marker in each payload, closed_segment_payloads demuxes the recorded segments into one
 * string where those markers can be searched, and only_host_messages parses captured error text.
 */
#include "marked_feed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "muxer_settings.h"
#include "ts_reader.h"

namespace vxhls_test {

HlsMuxerSettings feed_settings(CustomIoFactory* factory, const FeedShape& shape) {
    return muxer_settings(factory, VXHLS_VIDEO_H264, shape.time_base_den, shape.audio);
}

std::vector<FeedItem> marked_feed(const FeedShape& shape) {
    std::vector<FeedItem> feed;
    for (int frame = 0; frame < shape.frames; ++frame) {
        const bool key = frame % shape.key_interval == 0;
        char marker[32];
        std::snprintf(marker, sizeof marker, "<v%06d>", frame);
        FeedItem video;
        video.marker = marker;
        // The explicit length 4 keeps the start code's zero bytes, at which a plain C string would
        // end. The low five bits of the next byte are the NAL type: 0x65 gives 5 (IDR), 0x41 gives
        // 1 (non-IDR).
        video.payload = std::string("\0\0\0\1", 4) + static_cast<char>(key ? 0x65 : 0x41) + marker;
        video.packet.stream_type = VXHLS_STREAM_VIDEO;
        video.packet.flags = key ? VXHLS_PACKET_FLAG_KEY : 0;
        video.packet.duration = 1;
        video.packet.pts = frame;
        video.packet.dts = frame;
        feed.push_back(video);
        if (shape.audio) {
            std::snprintf(marker, sizeof marker, "<a%06d>", frame);
            FeedItem audio;
            audio.marker = marker;
            audio.payload = std::string(marker) + "\x21\x10\x05";
            audio.packet.stream_type = VXHLS_STREAM_AUDIO;
            feed.push_back(audio);
        }
    }
    // The pointers are set only once the vector has stopped growing: growth moves the items, and a
    // short string may keep its bytes inside the item itself. Moving the whole vector keeps them
    // valid, but copies of the items still point at the originals' payloads.
    for (FeedItem& item : feed) {
        item.packet.data = reinterpret_cast<const uint8_t*>(item.payload.data());
        item.packet.size = static_cast<int32_t>(item.payload.size());
    }
    return feed;
}

std::string closed_segment_payloads(const RecordingHost& host, bool* unreadable) {
    std::string all;
    *unreadable = false;
    for (const RecordedStream* segment : host.segments()) {
        if (segment->closes != 1 || segment->bytes.empty()) continue;
        const TsContents ts = read_ts(segment->bytes);
        if (!ts.opened) *unreadable = true;
        for (const TsPacket& packet : ts.packets) all += packet.data;
    }
    return all;
}

bool only_host_messages(const std::string& text, bool allow_create_failure) {
    static const char* const kMessages[] = {"err write header",      "err write video frame",
                                            "err write sound frame", "invalid stream_type",
                                            "err write trailer",     "err create muxer"};
    // A count of 5 leaves out the last entry, "err create muxer", so the order of the table
    // matters.
    const size_t count = allow_create_failure ? 6 : 5;
    for (size_t at = 0; at < text.size();) {
        bool matched = false;
        for (size_t i = 0; i < count && !matched; ++i) {
            const size_t length = std::strlen(kMessages[i]);
            // Compares at the current position, so joined messages are consumed one after another;
            // a message cut short at the end matches nothing. Empty text passes.
            if (text.compare(at, length, kMessages[i]) == 0) {
                at += length;
                matched = true;
            }
        }
        if (!matched) return false;
    }
    return true;
}

}  // namespace vxhls_test
