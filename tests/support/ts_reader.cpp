/*
 * Demuxes a transport stream held in a string, so that tests can look at its streams and packets
 * without a file. read_ts puts a MemoryInput under a format context; libavformat then pulls bytes
 * through the read callback, which moves the position forward until the string ends. leading_pids
 * parses the packet headers itself instead.
 */
#include "ts_reader.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vxhls_test {

MemoryInput::MemoryInput(const std::string& bytes) : bytes_(bytes) {
    const int buffer_size = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(buffer_size));
    if (buffer == nullptr) return;
    // Write flag 0 and no seek callback: the demuxer gets one forward pass. On success the context
    // takes over the buffer; on failure it is freed here and io() stays null.
    io_ = avio_alloc_context(buffer, buffer_size, 0, this, read, nullptr, nullptr);
    if (io_ == nullptr) av_free(buffer);
}

MemoryInput::~MemoryInput() {
    if (io_ == nullptr) return;
    // libavformat may have replaced the buffer allocated in the constructor, and avio_context_free
    // does not free it, so the current one goes first, through the context.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
}

int MemoryInput::read(void* opaque, uint8_t* buf, int size) {
    auto* input = static_cast<MemoryInput*>(opaque);
    const size_t left = input->bytes_.size() - input->position_;
    if (left == 0) return AVERROR_EOF;
    const size_t taken = std::min(left, static_cast<size_t>(size));
    std::memcpy(buf, input->bytes_.data() + input->position_, taken);
    input->position_ += taken;
    return static_cast<int>(taken);
}

TsContents read_ts(const std::string& bytes) {
    TsContents contents;
    MemoryInput input(bytes);
    AVFormatContext* context = avformat_alloc_context();
    context->pb = input.io();
    const AVInputFormat* mpegts = av_find_input_format("mpegts");
    // A failed open frees the context itself, so nothing is left to release and opened stays
    // false.
    if (avformat_open_input(&context, nullptr, mpegts, nullptr) == 0) {
        contents.opened = true;
        (void)avformat_find_stream_info(context, nullptr);
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            const AVCodecParameters* par = context->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO) ++contents.video_streams;
            if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
                ++contents.audio_streams;
                contents.audio_channels = par->ch_layout.nb_channels;
                contents.audio_sample_rate = par->sample_rate;
            }
        }
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(context, packet) >= 0) {
            TsPacket p;
            p.stream = packet->stream_index;
            p.codec_type = context->streams[packet->stream_index]->codecpar->codec_type;
            p.pts = packet->pts;
            p.dts = packet->dts;
            p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            p.size = packet->size;
            p.data.assign(reinterpret_cast<const char*>(packet->data),
                          static_cast<size_t>(packet->size));
            contents.packets.push_back(std::move(p));
            // Releases the packet's bytes, which p.data has copied by now.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&context);
    }
    return contents;
}

std::vector<int> leading_pids(const std::string& bytes, int count) {
    std::vector<int> pids;
    for (size_t offset = 0; offset + 188 <= bytes.size() && static_cast<int>(pids.size()) < count;
         offset += 188) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + offset);
        if (p[0] != 0x47) break;
        // The 13-bit PID: bytes 0x41 0x00 lose the flag bits above it and give 256.
        pids.push_back(((p[1] & 0x1F) << 8) | p[2]);
    }
    return pids;
}

}  // namespace vxhls_test
