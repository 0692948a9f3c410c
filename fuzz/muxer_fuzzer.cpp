// Fuzzes the nine exports: the input becomes a playlist name, muxer settings, host faults and a
// packet sequence. A recording host checks what must hold whatever the input: every stream it
// gave is closed exactly once (kind 0 first opened, last closed), a stream it did not give is
// never written or closed, no callback comes after the release, standard error carries only the
// library's documented messages, and every playlist lists segments the host was asked to open,
// in the playlist's folder, with finite durations.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "ffmpeg_log.h"
#include "marked_feed.h"
#include "recording_host.h"
#include "stderr_capture.h"
#include "vxhls.h"

using vxhls_test::HostEvent;
using vxhls_test::HostFaults;
using vxhls_test::only_host_messages;
using vxhls_test::RecordedStream;
using vxhls_test::RecordingHost;
using vxhls_test::silence_ffmpeg_log;
using vxhls_test::StderrCapture;

namespace {

bool released = false;  // set once HlsMuxerRelease has returned
RecordingHost* current_host = nullptr;
std::vector<bool> hollow_streams;  // by stream index: the host stored a CustomIO without a stream

// Straight to file descriptor 2: the stderr stream may be in the capture's hands.
[[noreturn]] void violated(const char* what) {
    dprintf(2, "invariant violated: %s\n", what);
    std::abort();
}

int32_t checked_write(void* opaque, uint8_t* buf, int32_t size) {
    if (released) violated("write after release");
    return RecordingHost::write_packet(opaque, buf, size);
}

void checked_open(CustomIO** slot, const char* name, IoKind kind) {
    if (released) violated("open_io after release");
    if (*slot != nullptr) violated("open_io slot not null");
    RecordingHost::open_io(slot, name, kind);
    if (*slot == nullptr) return;
    // Streams the library must refuse: none, or one it cannot write.
    auto* io = static_cast<AVIOContext*>((*slot)->io);
    const bool hollow = io == nullptr || io->write_flag == 0 || io->write_packet == nullptr;
    hollow_streams.resize(current_host->streams().size(), false);
    hollow_streams.back() = hollow;
    if (io != nullptr && io->write_packet != nullptr) {
        (*slot)->write_packet = checked_write;
        io->write_packet = checked_write;
    }
}

void checked_close(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                   int64_t last_pts, int32_t flags) {
    if (released) violated("close_io after release");
    if (handle == nullptr || *handle == nullptr) violated("close_io without a stream");
    if (kind != IO_KIND_SEGMENT && (first_pts != 0 || last_pts != 0 || flags != 0)) {
        violated("close_io arguments of a non-segment");
    }
    if (kind == IO_KIND_SEGMENT && flags != SEGMENT_CLOSE_FLAGS) violated("segment close flags");
    RecordingHost::close_io(handle, duration, kind, first_pts, last_pts, flags);
}

int32_t pick_int(FuzzedDataProvider& in) {
    static const int32_t kValues[] = {0,       1,       -1,    2,     10,     25,
                                      30,      1000,    90000, -25,   -90000, 1000000,
                                      INT_MAX, INT_MIN, 48000, 44100, 7350,   96000};
    constexpr size_t kCount = sizeof kValues / sizeof kValues[0];
    if (in.ConsumeBool()) return kValues[in.ConsumeIntegralInRange<size_t>(0, kCount - 1)];
    return in.ConsumeIntegral<int32_t>();
}

// Names with dots in folders, percent signs, folders alone, and names near and past the longest
// a playlist entry keeps (1023 characters).
std::string pick_url(FuzzedDataProvider& in) {
    static const char* const kUrls[] = {"live.m3u8",   "out/live.m3u8",
                                        "live",        "media.d/live",
                                        "a%%b.m3u8",   "bad%d.m3u8",
                                        "x%s.m3u8",    "",
                                        "cam.1/live",  "a.b/c.d/x.y.m3u8",
                                        "50%.m3u8",    "%",
                                        "dir/",        ".m3u8",
                                        "out/.hidden", "%05d%n%%.m3u8"};
    constexpr size_t kCount = sizeof kUrls / sizeof kUrls[0];
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
        case 1: return kUrls[in.ConsumeIntegralInRange<size_t>(0, kCount - 1)];
        case 2: {
            // A long last component, maybe in a folder with a dot, maybe with a percent sign.
            std::string url = in.ConsumeBool() ? "cam.d/" : "";
            url += std::string(in.ConsumeIntegralInRange<size_t>(990, 1100), 'n');
            if (in.ConsumeBool()) url += "%";
            return url + ".m3u8";
        }
        default: return in.ConsumeRandomLengthString(64);
    }
}

HlsMuxerSettings pick_settings(FuzzedDataProvider& in, CustomIoFactory* factory) {
    static const int32_t kCodecs[] = {VXHLS_VIDEO_H264,
                                      VXHLS_VIDEO_HEVC,
                                      VXHLS_VIDEO_MPEG4,
                                      VXHLS_VIDEO_MJPEG,
                                      VXHLS_VIDEO_MXPEG,
                                      0,
                                      -1,
                                      27};
    HlsMuxerSettings settings{};
    settings.io_factory = factory;
    settings.video_codec = in.ConsumeBool() ? kCodecs[in.ConsumeIntegralInRange<size_t>(0, 7)]
                                            : in.ConsumeIntegral<int32_t>();
    settings.time_base_den = pick_int(in);
    settings.time_base_num = pick_int(in);
    settings.width = pick_int(in);
    settings.height = pick_int(in);
    settings.has_audio = in.ConsumeIntegral<uint8_t>() & 3;  // 0 in a quarter of the inputs
    settings.audio_channels = in.ConsumeIntegralInRange<int32_t>(-2, 17);
    settings.audio_sample_rate = pick_int(in);
    settings.audio_bit_rate = pick_int(in);
    return settings;
}

void set_faults(HostFaults& faults, uint8_t bits) {
    faults.open_stores_nothing = bits & 1;
    faults.open_without_stream = bits & 2;
    faults.write_fails = bits & 4;
    faults.short_write = bits & 8;
    faults.release_later = bits & 16;
    faults.open_read_only = bits & 32;
    faults.open_without_writer = bits & 64;
}

void pick_faults(FuzzedDataProvider& in, RecordingHost& host) {
    if (in.ConsumeIntegral<uint8_t>() >= 32) return;  // most inputs start with a faultless host
    const IoKind kinds[] = {IO_KIND_OUTPUT, IO_KIND_SEGMENT, IO_KIND_PLAYLIST};
    for (IoKind kind : kinds) set_faults(host.faults(kind), in.ConsumeIntegral<uint8_t>());
}

// Now and then the host changes its ways between two packets: a fault that comes and goes.
void maybe_change_faults(FuzzedDataProvider& in, RecordingHost& host) {
    if (in.ConsumeIntegral<uint8_t>() >= 8) return;
    const IoKind kind = in.ConsumeBool() ? IO_KIND_SEGMENT : IO_KIND_PLAYLIST;
    set_faults(host.faults(kind), in.ConsumeIntegral<uint8_t>());
}

struct FuzzPacket {
    DataPacket packet{};
    std::vector<uint8_t> payload;
    bool null_packet = false;
};

FuzzPacket pick_packet(FuzzedDataProvider& in, int64_t& clock) {
    FuzzPacket p;
    const uint8_t selector = in.ConsumeIntegral<uint8_t>();
    if (selector == 255) {
        p.null_packet = true;
        return p;
    }
    p.packet.stream_type = selector < 128   ? VXHLS_STREAM_VIDEO
                           : selector < 240 ? VXHLS_STREAM_AUDIO
                                            : in.ConsumeIntegral<int32_t>();
    // Flags: mostly key or not, sometimes one more bit of the 32, sometimes any value.
    const uint8_t flag_bits = in.ConsumeIntegral<uint8_t>();
    p.packet.flags = flag_bits < 64 ? VXHLS_PACKET_FLAG_KEY : 0;
    if (flag_bits >= 160 && flag_bits < 224) {
        p.packet.flags = static_cast<int32_t>(
            (uint32_t{1} << in.ConsumeIntegralInRange<int>(0, 31)) | (flag_bits & 1));
    } else if (flag_bits >= 224) {
        p.packet.flags = in.ConsumeIntegral<int32_t>();
    }
    p.packet.duration = in.ConsumeBool() ? 1 : pick_int(in);
    p.packet.reserved = in.ConsumeIntegral<int32_t>();
    // Timestamps: mostly moving on, sometimes backwards, jumping, repeating, unset or wild.
    // The clock wraps like the host's own counter would.
    auto moved = [&clock](int64_t step) {
        return static_cast<int64_t>(static_cast<uint64_t>(clock) + static_cast<uint64_t>(step));
    };
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: clock = moved(-in.ConsumeIntegralInRange<int64_t>(1, 100)); break;
        case 1: clock = moved(in.ConsumeIntegral<int32_t>()); break;
        case 2: break;  // repeats
        case 3: clock = in.ConsumeIntegral<int64_t>(); break;
        default: clock = moved(in.ConsumeIntegralInRange<int64_t>(1, 30)); break;
    }
    const uint8_t stamp = in.ConsumeIntegral<uint8_t>();
    p.packet.pts = stamp < 16 ? INT64_MIN : clock;
    p.packet.dts = stamp < 32 ? INT64_MIN : stamp < 200 ? clock : moved(-(stamp & 7));
    // Sizes: mostly what the payload holds, sometimes 0, negative, or a payload without data.
    const uint8_t size_mode = in.ConsumeIntegral<uint8_t>();
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, size_mode < 8 ? 5000 : 96);
    p.payload = in.ConsumeBytes<uint8_t>(length);
    if (size_mode >= 128 && p.packet.stream_type == VXHLS_STREAM_VIDEO) {
        // Most video payloads begin with a start code, so that they get past FFmpeg's checks.
        static const uint8_t kStart[] = {0, 0, 0, 1, 0x65};
        p.payload.insert(p.payload.begin(), kStart, kStart + 5);
    }
    p.packet.data = p.payload.empty() ? nullptr : p.payload.data();
    p.packet.size = static_cast<int32_t>(p.payload.size());
    if (size_mode == 1) p.packet.size = -static_cast<int32_t>(p.payload.size()) - 1;
    if (size_mode == 2) p.packet.size = 0;
    if (size_mode == 3) {
        p.packet.data = nullptr;
        p.packet.size = in.ConsumeIntegralInRange<int32_t>(1, 1 << 20);
    }
    return p;
}

// What the playlists promise about names and durations: every listed name is the last path
// component of a segment the host was asked to open, every segment lies in the playlist's folder,
// and every duration is a finite number.
void check_playlists(const RecordingHost& host, const std::string& url) {
    // The folder part ends at the last '/' or '\\', or after a leading drive letter.
    const bool drive =
        url.size() >= 2 && std::isalpha(static_cast<unsigned char>(url[0])) && url[1] == ':';
    const size_t slash = url.find_last_of("/\\");
    const size_t folder_end = slash != std::string::npos ? slash + 1 : drive ? 2 : 0;
    const std::string folder = url.substr(0, folder_end);
    std::set<std::string> segment_names;
    for (const RecordedStream* segment : host.segments()) {
        const std::string& name = segment->name;
        if (name.compare(0, folder.size(), folder) != 0 ||
            name.find_first_of("/\\", folder.size()) != std::string::npos) {
            violated("a segment outside the playlist's folder");
        }
        segment_names.insert(name.substr(folder.size()));
    }
    for (const RecordedStream& stream : host.streams()) {
        if (stream.kind != IO_KIND_PLAYLIST) continue;
        // Only a writing the host took whole: a failed or short write loses text.
        size_t offered = 0;
        for (int32_t size : stream.write_sizes) offered += static_cast<size_t>(size);
        if (offered != stream.bytes.size()) continue;
        const std::string& playlist = stream.bytes;
        size_t at = 0;
        while (at < playlist.size()) {
            size_t end = playlist.find('\n', at);
            if (end == std::string::npos) end = playlist.size();
            const std::string line = playlist.substr(at, end - at);
            at = end + 1;
            if (line.compare(0, 8, "#EXTINF:") == 0) {
                if (!std::isfinite(std::strtod(line.c_str() + 8, nullptr))) {
                    violated("a playlist duration that is not a number");
                }
            } else if (!line.empty() && line[0] != '#' && segment_names.count(line) == 0) {
                dprintf(2, "listed: [%s]; url: [", line.c_str());
                for (unsigned char ch : url)
                    dprintf(2, ch >= 32 && ch < 127 ? "%c" : "\\x%02x", ch);
                dprintf(2, "]\n");
                violated("a listed name that no segment has");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_ffmpeg_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static StderrCapture capture;
    FuzzedDataProvider in(data, size);
    released = false;
    hollow_streams.clear();

    const std::string url = pick_url(in);
    const bool null_url = in.ConsumeIntegral<uint8_t>() == 0;
    RecordingHost host(url);
    current_host = &host;
    CustomIoFactory* factory = nullptr;
    CustomIoFactoryCreate(&factory, checked_open, checked_close, null_url ? nullptr : url.c_str());
    pick_faults(in, host);
    const HlsMuxerSettings settings = pick_settings(in, factory);

    capture.begin();
    HlsMuxer* muxer = nullptr;
    HlsMuxerCreate(&muxer, &settings);
    const bool created = muxer != nullptr;
    int64_t clock = in.ConsumeIntegralInRange<int64_t>(-1000, 1000);
    for (int count = 0; muxer != nullptr && count < 200 && in.remaining_bytes() > 0; ++count) {
        maybe_change_faults(in, host);
        FuzzPacket p = pick_packet(in, clock);
        HlsMuxerWriteDataPacket(muxer, p.null_packet ? nullptr : &p.packet);
    }
    HlsMuxerRelease(&muxer);
    released = true;
    HlsMuxerRelease(&muxer);  // a second release finds the slot null
    const std::string text = capture.end();
    CustomIoFactoryRelease(&factory);
    current_host = nullptr;

    if (muxer != nullptr) violated("release left the slot set");
    if (!only_host_messages(text, true)) {
        dprintf(2, "standard error: [%s]\n", text.c_str());
        violated("undocumented text on standard error");
    }
    if (!created && text.find("err create muxer") == std::string::npos) {
        violated("no muxer without \"err create muxer\"");
    }
    for (size_t i = 0; i < host.streams().size(); ++i) {
        const RecordedStream& stream = host.streams()[i];
        const bool hollow = i < hollow_streams.size() && hollow_streams[i];
        if (hollow && (stream.closes != 0 || !stream.write_sizes.empty())) {
            violated("a stream without an AVIOContext was used");
        }
        if (!hollow && stream.closes != 1) violated("a stream not closed exactly once");
    }
    if (!null_url) check_playlists(host, std::string(url.c_str()));
    const std::vector<HostEvent>& events = host.events();
    if (!events.empty()) {
        if (events.front().type != HostEvent::kOpen || events.front().kind != IO_KIND_OUTPUT) {
            violated("the first callback is not open_io of kind 0");
        }
        const int first = events.front().stream;
        const bool output_stored = first >= 0 && !hollow_streams[static_cast<size_t>(first)];
        if (output_stored &&
            (events.back().type != HostEvent::kClose || events.back().kind != IO_KIND_OUTPUT)) {
            violated("the last callback is not close_io of kind 0");
        }
        if (host.opens(IO_KIND_OUTPUT) != 1) violated("kind 0 opened more than once");
    }
    return 0;
}
