#include "contenders.h"

#include <alloca.h>

#include <cstring>

#include "media/codec_map.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

using vxhls_media::host_video_codec_of;

namespace vxhls_bench {
namespace {

constexpr int kSinkBufferSize = 4096;

// Runs `write` for packet number `packet` with the stack 16 bytes lower than for the packet
// before, modulo 4 KiB. How fast FFmpeg's MPEG-TS muxer runs depends on where its packet buffer on
// the stack falls modulo 4 KiB (up to half as long again at some offsets than at others), and a
// process gets its offset by chance: so every muxer here writes its packets at all offsets alike.
template <typename Write>
__attribute__((noinline)) auto at_stack_offset(size_t packet, Write write) {
    const size_t offset = (packet * 16) % 4096;
    volatile char* lowered = static_cast<volatile char*>(alloca(offset + 16));
    lowered[0] = 0;  // the allocation stays
    return write();
}

// One packet into one of FFmpeg's muxers: the function whose instructions `scripts/bench
// --callgrind` counts for them, as HlsMuxerWriteDataPacket for the library.
__attribute__((noinline)) int ffmpeg_write_packet(AVFormatContext* ctx, AVPacket* packet) {
    return av_write_frame(ctx, packet);
}

// ---- The library's host: CustomIO streams over pooled sinks.

int32_t library_write(void* opaque, uint8_t* /*buf*/, int32_t size) {
    // The opaque argument is the CustomIO; its user_data is the sink it was made for.
    auto* cio = static_cast<CustomIO*>(opaque);
    static_cast<Sink*>(cio->user_data)->on_write(size);
    return size;
}

void library_open_io(CustomIO** slot, const char* /*name*/, IoKind kind) {
    Tally* tally = TallyBinding::current();
    Sink* sink = tally != nullptr ? tally->acquire(kind) : nullptr;
    if (sink == nullptr) return;
    CustomIOCreate(sink, slot, 1, nullptr, library_write, nullptr);
    if (*slot == nullptr) tally->finish(sink);
}

void library_close_io(CustomIO** handle, double /*duration*/, IoKind /*kind*/, int64_t /*first*/,
                      int64_t /*last*/, int32_t /*flags*/) {
    auto* sink = static_cast<Sink*>((*handle)->user_data);
    sink->tally->finish(sink);
    CustomIORelease(handle);
}

struct FactoryHolder {
    CustomIoFactory* factory = nullptr;
    FactoryHolder() {
        CustomIoFactoryCreate(&factory, library_open_io, library_close_io, "live.m3u8");
    }
    ~FactoryHolder() { CustomIoFactoryRelease(&factory); }
};

// ---- FFmpeg's muxers: counting AVIOContexts over the same sinks.

AVIOContext* open_counting_context(Tally* tally, int32_t kind) {
    Sink* sink = tally->acquire(kind);
    if (sink == nullptr) return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kSinkBufferSize));
    AVIOContext* io = buffer != nullptr ? avio_alloc_context(buffer, kSinkBufferSize, 1, sink,
                                                             nullptr, sink_write, nullptr)
                                        : nullptr;
    if (io == nullptr) {
        av_free(buffer);
        tally->finish(sink);
    }
    return io;
}

void close_counting_context(AVIOContext** io) {
    if (*io == nullptr) return;
    avio_flush(*io);
    auto* sink = static_cast<Sink*>((*io)->opaque);
    sink->tally->finish(sink);
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

// The peer's context carries the pass's tally in its opaque field.
int hls_io_open(AVFormatContext* s, AVIOContext** pb, const char* url, int /*flags*/,
                AVDictionary** /*options*/) {
    *pb =
        open_counting_context(static_cast<Tally*>(s->opaque),
                              std::strstr(url, ".m3u8") != nullptr ? kSinkPlaylist : kSinkSegment);
    return *pb != nullptr ? 0 : AVERROR(ENOMEM);
}

int hls_io_close2(AVFormatContext* /*s*/, AVIOContext* pb) {
    close_counting_context(&pb);
    return 0;
}

// Adds the input's streams to an output context and writes its header.
bool add_streams(AVFormatContext* ctx, const BenchInput& input) {
    AVStream* video = avformat_new_stream(ctx, nullptr);
    if (video == nullptr) return false;
    describe_video(input, video->codecpar);
    video->time_base = input.time_base;
    if (input.has_audio) {
        AVStream* audio = avformat_new_stream(ctx, nullptr);
        if (audio == nullptr) return false;
        describe_audio(input, audio->codecpar);
        audio->time_base = input.time_base;
    }
    return true;
}

void begin_packets(const PassPhases* phases) {
    if (phases != nullptr && phases->packets_begin) phases->packets_begin();
}

void end_packets(const PassPhases* phases) {
    if (phases != nullptr && phases->packets_end) phases->packets_end();
}

// Writes every packet, rescaling only when the muxer chose another time base than the input's.
int write_packets(AVFormatContext* ctx, const PreparedInput& in, Tally* tally,
                  const PacketHook* hook, const PassPhases* phases) {
    bool rescale[2] = {false, false};
    for (unsigned i = 0; i < ctx->nb_streams && i < 2; ++i) {
        rescale[i] = av_cmp_q(ctx->streams[i]->time_base, in.input->time_base) != 0;
    }
    const AVRational source = in.input->time_base;
    const size_t count = in.av_packets.size();
    int result = 0;
    begin_packets(phases);
    for (size_t i = 0; i < count && result >= 0; ++i) {
        AVPacket packet = in.av_packets[i];
        if (rescale[packet.stream_index]) {
            const AVRational target = ctx->streams[packet.stream_index]->time_base;
            if (packet.pts != AV_NOPTS_VALUE) packet.pts = av_rescale_q(packet.pts, source, target);
            if (packet.dts != AV_NOPTS_VALUE) packet.dts = av_rescale_q(packet.dts, source, target);
            packet.duration = av_rescale_q(packet.duration, source, target);
        }
        ++tally->call;
        if (hook != nullptr) (*hook)(i, true);
        result = at_stack_offset(i, [&] { return ffmpeg_write_packet(ctx, &packet); });
        if (hook != nullptr) (*hook)(i, false);
    }
    end_packets(phases);
    return result;
}

}  // namespace

const char* contender_name(Contender contender) {
    static const char* const kNames[] = {"lib", "mpegts", "hls", "copy"};
    return kNames[contender];
}

const char* contender_title(Contender contender) {
    static const char* const kTitles[] = {"1 library (nine exports)", "2 FFmpeg mpegts alone",
                                          "3 FFmpeg hls", "4 plain copy"};
    return kTitles[contender];
}

const CustomIoFactory* library_factory() {
    static FactoryHolder holder;
    return holder.factory;
}

HlsMuxerSettings library_settings(const BenchInput& input) {
    HlsMuxerSettings settings{};
    settings.io_factory = const_cast<CustomIoFactory*>(library_factory());
    settings.video_codec = host_video_codec_of(input.video_codec);
    settings.time_base_den = input.time_base.den;
    settings.time_base_num = input.time_base.num;
    settings.width = input.width;
    settings.height = input.height;
    settings.has_audio = input.has_audio ? 1 : 0;
    settings.audio_channels = input.channels;
    settings.audio_sample_rate = input.sample_rate;
    settings.audio_bit_rate = input.audio_bit_rate;
    return settings;
}

void prepare_input(const BenchInput& input, PreparedInput* prepared) {
    prepared->input = &input;
    prepared->data_packets.clear();
    prepared->av_packets.clear();
    for (const BenchPacket& p : input.packets) {
        DataPacket data{};
        data.stream_type = p.stream == kBenchVideo ? VXHLS_STREAM_VIDEO : VXHLS_STREAM_AUDIO;
        data.flags = p.flags;
        data.duration = static_cast<int32_t>(p.duration);
        data.pts = p.pts;
        data.dts = p.dts;
        data.data = p.data;
        data.size = p.size;
        prepared->data_packets.push_back(data);

        AVPacket packet;
        std::memset(&packet, 0, sizeof packet);
        packet.pos = -1;
        packet.stream_index = p.stream == kBenchVideo ? 0 : 1;
        packet.flags = p.flags;
        packet.pts = p.pts;
        packet.dts = p.dts;
        packet.duration = p.duration;
        packet.data = const_cast<uint8_t*>(p.data);
        packet.size = p.size;
        prepared->av_packets.push_back(packet);
        prepared->payload_bytes += p.size;
    }
    prepared->copy_target.assign(input.largest_packet, 0);
}

bool run_library(const PreparedInput& in, Tally* tally, const PacketHook* hook,
                 const PassPhases* phases) {
    const HlsMuxerSettings settings = library_settings(*in.input);
    const TallyBinding binding(tally);
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    if (muxer == nullptr) return false;
    const size_t count = in.data_packets.size();
    const DataPacket* packets = in.data_packets.data();
    begin_packets(phases);
    for (size_t i = 0; i < count; ++i) {
        ++tally->call;
        if (hook != nullptr) (*hook)(i, true);
        at_stack_offset(i, [&] { HlsMuxerWriteDataPacket(muxer, &packets[i]); });
        if (hook != nullptr) (*hook)(i, false);
    }
    end_packets(phases);
    ++tally->call;
    HlsMuxerRelease(&muxer);
    return true;
}

bool run_mpegts(const PreparedInput& in, Tally* tally, const PacketHook* hook,
                const PassPhases* phases) {
    AVFormatContext* ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, nullptr, "mpegts", nullptr) < 0) return false;
    bool ok = add_streams(ctx, *in.input);
    if (ok) {
        ctx->pb = open_counting_context(tally, kSinkOutput);
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        ok = ctx->pb != nullptr && avformat_write_header(ctx, nullptr) >= 0;
    }
    if (ok) {
        ok = write_packets(ctx, in, tally, hook, phases) >= 0;
        ++tally->call;
        ok = av_write_trailer(ctx) >= 0 && ok;
    }
    close_counting_context(&ctx->pb);
    avformat_free_context(ctx);
    return ok;
}

bool run_hls(const PreparedInput& in, Tally* tally, const PassPhases* phases) {
    AVFormatContext* ctx = nullptr;
    // A url without the file protocol: with "file", the peer writes each playlist to a temporary
    // name and renames it on the filesystem, which a host with its own sinks cannot follow.
    if (avformat_alloc_output_context2(&ctx, nullptr, "hls", "pipe:live.m3u8") < 0) return false;
    ctx->opaque = tally;
    ctx->io_open = hls_io_open;
    ctx->io_close2 = hls_io_close2;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "hls_time", "1", 0);
    av_dict_set(&options, "hls_list_size", "0", 0);
    av_dict_set(&options, "hls_segment_type", "mpegts", 0);
    bool ok = add_streams(ctx, *in.input) && avformat_write_header(ctx, &options) >= 0;
    av_dict_free(&options);
    if (ok) {
        ok = write_packets(ctx, in, tally, nullptr, phases) >= 0;
        ++tally->call;
        ok = av_write_trailer(ctx) >= 0 && ok;
    }
    avformat_free_context(ctx);
    return ok;
}

bool run_copy(PreparedInput& in, Tally* tally, const PassPhases* phases) {
    uint8_t* target = in.copy_target.data();
    begin_packets(phases);
    for (const DataPacket& packet : in.data_packets) {
        ++tally->call;
        std::memcpy(target, packet.data, static_cast<size_t>(packet.size));
        // Keeps the copy: the compiler may not drop stores it cannot see read.
        asm volatile("" : : "r"(target) : "memory");
        tally->bytes += packet.size;
    }
    end_packets(phases);
    return true;
}

bool run_contender(Contender contender, PreparedInput& in, Tally* tally, const PassPhases* phases) {
    switch (contender) {
        case kLibrary: return run_library(in, tally, nullptr, phases);
        case kMpegts: return run_mpegts(in, tally, nullptr, phases);
        case kHls: return run_hls(in, tally, phases);
        case kCopy: return run_copy(in, tally, phases);
        default: return false;
    }
}

}  // namespace vxhls_bench
