// Drives the "vxhls" output format through FFmpeg's generic muxing calls, with a recording host
// as the segmenter's factory. For white-box tests linked against vxhls_internal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg.h"
#include "ffmpeg_log.h"
#include "hls/hls_mux_context.h"
#include "hls/hls_output_format.h"
#include "hls/segmenter.h"
#include "recording_host.h"

namespace vxhls_test {

// FFmpeg's log messages up to AV_LOG_VERBOSE are kept (logged_messages), with the item name of
// their source ("vxhls" for the outer context, "mpegts" for the inner one). That also keeps the
// demuxer's complaints about the tiny test payloads off the test output.
inline const bool kLogCaptured = [] {
    capture_ffmpeg_log(AV_LOG_VERBOSE);
    return true;
}();

// The text of the latest playlist writing, empty when there was none.
inline std::string last_playlist(const RecordingHost& host) {
    const std::vector<std::string> texts = host.playlists();
    return texts.empty() ? std::string() : texts.back();
}

// One outer output context on a freshly built descriptor. The context is freed before the
// format, since FFmpeg reads the descriptor and its class while freeing it.
class FormatRun {
public:
    // A null url leaves the context without one.
    explicit FormatRun(const char* url, int32_t video_codec = AV_CODEC_ID_H264)
        : host(url != nullptr ? url : ""), format_(vxhls::HlsOutputFormat::create(video_codec)) {
        if (format_ == nullptr) return;
        if (avformat_alloc_output_context2(&ctx, format_->output_format(), nullptr, url) < 0) {
            ctx = nullptr;
            return;
        }
        // The factory alone: the options keep their defaults until a test sets them.
        vxhls::set_segmenter_settings(
            ctx, vxhls::SegmenterSettings{host.factory(), mux().options.hls_time,
                                          mux().options.hls_list_size});
    }
    ~FormatRun() { avformat_free_context(ctx); }
    FormatRun(const FormatRun&) = delete;
    FormatRun& operator=(const FormatRun&) = delete;

    bool ok() const { return ctx != nullptr; }
    vxhls::HlsMuxContext& mux() const {
        return *static_cast<vxhls::HlsMuxContext*>(ctx->priv_data);
    }
    const AVOutputFormat* descriptor() const { return format_->output_format(); }

    int set(const char* name, const char* value) {
        return av_opt_set(ctx->priv_data, name, value, 0);
    }

    // An H.264 stream; gives its index.
    int add_video(AVRational time_base = AVRational{1, 10}) {
        AVStream* st = avformat_new_stream(ctx, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_H264;
        st->codecpar->width = 64;
        st->codecpar->height = 48;
        st->time_base = time_base;
        return st->index;
    }

    // An AAC stream with a 5-byte AudioSpecificConfig (AAC LC, 44.1 kHz, stereo by default);
    // its time base becomes 1/sample_rate when the header is written.
    int add_audio(std::vector<uint8_t> config = {0x12, 0x10, 0x56, 0xE5, 0x00},
                  int sample_rate = 44100, int channels = 2) {
        AVStream* st = avformat_new_stream(ctx, nullptr);
        AVCodecParameters* par = st->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_AAC;
        par->sample_rate = sample_rate;
        av_channel_layout_default(&par->ch_layout, channels);
        par->extradata =
            static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(config.begin(), config.end(), par->extradata);
        par->extradata_size = static_cast<int>(config.size());
        return st->index;
    }

    int header() {
        header_result = avformat_write_header(ctx, nullptr);
        return header_result;
    }

    // A packet through av_write_frame. Video payloads are tiny Annex B access units (an IDR slice
    // for a key frame, else a non-IDR one); audio payloads are a few raw AAC bytes.
    int write(int stream, int64_t pts, bool key = false, int64_t dts = AV_NOPTS_VALUE) {
        AVPacket* packet = make_packet(stream, pts, key, dts);
        const int result = av_write_frame(ctx, packet);
        av_packet_free(&packet);
        return result;
    }

    // The same packet handed straight to the format's packet callback, past FFmpeg's timestamp
    // fix-ups (which invent a pts for a packet without one).
    int write_direct(int stream, int64_t pts, bool key = false, int64_t dts = AV_NOPTS_VALUE) {
        AVPacket* packet = make_packet(stream, pts, key, dts);
        const int result = descriptor()->write_packet(ctx, packet);
        av_packet_free(&packet);
        return result;
    }

    int flush() { return av_write_frame(ctx, nullptr); }
    int trailer() { return av_write_trailer(ctx); }
    // The trailer callback alone: FFmpeg's av_write_trailer also frees the private context.
    int trailer_direct() { return descriptor()->write_trailer(ctx); }

    RecordingHost host;
    AVFormatContext* ctx = nullptr;
    int header_result = 1;

private:
    AVPacket* make_packet(int stream, int64_t pts, bool key, int64_t dts) {
        static const uint8_t kIdr[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0, 0x5B, 0x7F};
        static const uint8_t kSlice[] = {0, 0, 0, 1, 0x41, 0x9A, 0x21, 0x6C, 0x41, 0x0F};
        static const uint8_t kAac[] = {0x21, 0x10, 0x05, 0x00, 0xA0, 0x19, 0x33, 0x87};
        AVPacket* packet = av_packet_alloc();
        const bool video = ctx->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const uint8_t* data = video ? (key ? kIdr : kSlice) : kAac;
        packet->data = const_cast<uint8_t*>(data);
        packet->size = video ? (key ? sizeof kIdr : sizeof kSlice) : sizeof kAac;
        packet->stream_index = stream;
        packet->pts = pts;
        packet->dts = dts != AV_NOPTS_VALUE ? dts : pts;
        if (key) packet->flags |= AV_PKT_FLAG_KEY;
        return packet;
    }

    std::unique_ptr<vxhls::HlsOutputFormat> format_;
};

}  // namespace vxhls_test
