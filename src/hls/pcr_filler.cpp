#include "hls/pcr_filler.h"

#include <algorithm>
#include <cstring>

namespace vxhls {

namespace {

constexpr int64_t kPcrWrap = int64_t{1} << 33;
constexpr int32_t kWatchedBytes = 12;

// a - b on the 33-bit clock, as the nearest signed difference.
int64_t pcr_difference(int64_t a, int64_t b) {
    int64_t d = (a - b) % kPcrWrap;
    if (d < 0) d += kPcrWrap;
    return d >= kPcrWrap / 2 ? d - kPcrWrap : d;
}

int watch_and_write(void* opaque, uint8_t* buf, int buf_size) {
    auto* filler = static_cast<PcrFiller*>(opaque);
    filler->watch.read(buf, buf_size);
    return filler->host_write(filler->host_opaque, buf, buf_size);
}

}  // namespace

void TsByteWatch::read(const uint8_t* bytes, int32_t size) {
    while (size > 0) {
        if (offset < kWatchedBytes) {
            const int32_t taken = std::min(size, kWatchedBytes - offset);
            std::memcpy(header + offset, bytes, static_cast<size_t>(taken));
            offset += taken;
            bytes += taken;
            size -= taken;
            if (offset < kWatchedBytes) return;
            const int32_t pid = (header[1] & 0x1f) << 8 | header[2];
            const bool adaptation = (header[3] & 0x20) != 0;
            const bool pcr = adaptation && header[4] >= 7 && (header[5] & 0x10) != 0;
            if (pcr && pcr_pid < 0) pcr_pid = pid;
            if (pid == pcr_pid) {
                cc = header[3] & 0x0f;
                if (pcr) {
                    last_pcr = int64_t{header[6]} << 25 | int64_t{header[7]} << 17 |
                               int64_t{header[8]} << 9 | int64_t{header[9]} << 1 | header[10] >> 7;
                }
            }
            continue;
        }
        const int32_t skipped = std::min(size, kTsPacketSize - offset);
        bytes += skipped;
        size -= skipped;
        offset += skipped;
        if (offset == kTsPacketSize) offset = 0;
    }
}

void pcr_filler_start(PcrFiller* filler) {
    filler->watch = TsByteWatch{};
    filler->watch.pcr_pid = -1;
    filler->watch.cc = -1;
    filler->watch.last_pcr = AV_NOPTS_VALUE;
    filler->attached = nullptr;
}

void pcr_filler_attach(PcrFiller* filler, AVIOContext* segment) {
    if (segment == nullptr) return;
    filler->watch.offset = 0;
    filler->host_opaque = segment->opaque;
    filler->host_write = segment->write_packet;
    segment->opaque = filler;
    segment->write_packet = watch_and_write;
    filler->attached = segment;
}

void pcr_filler_detach(PcrFiller* filler) {
    AVIOContext* segment = filler->attached;
    if (segment == nullptr) return;
    avio_flush(segment);  // the last bytes pass the watch too
    segment->opaque = filler->host_opaque;
    segment->write_packet = filler->host_write;
    filler->attached = nullptr;
}

void pcr_filler_fill(PcrFiller* filler, int64_t due) {
    AVIOContext* segment = filler->attached;
    if (segment == nullptr || filler->watch.last_pcr == AV_NOPTS_VALUE) return;
    // The cheap test first: the PCR that has reached the host is never later than the latest.
    if (pcr_difference(due, filler->watch.last_pcr) <= kPcrIntervalTicks) return;
    // What the muxer has written since: the bytes still in the stream's buffer.
    TsByteWatch latest = filler->watch;
    latest.read(segment->buffer, static_cast<int32_t>(segment->buf_ptr - segment->buffer));
    if (latest.cc < 0 || latest.offset != 0) return;
    int64_t pcr = latest.last_pcr;
    uint8_t packet[kTsPacketSize];
    std::memset(packet, 0xff, sizeof packet);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>(latest.pcr_pid >> 8 & 0x1f);
    packet[2] = static_cast<uint8_t>(latest.pcr_pid & 0xff);
    // An adaptation field and no payload: the continuity counter stays that of the packet before.
    packet[3] = static_cast<uint8_t>(0x20 | latest.cc);
    packet[4] = kTsPacketSize - 5;  // the adaptation field fills the packet
    packet[5] = 0x10;               // PCR_flag
    while (pcr_difference(due, pcr) > kPcrIntervalTicks) {
        pcr = (pcr + kPcrIntervalTicks) % kPcrWrap;
        packet[6] = static_cast<uint8_t>(pcr >> 25);
        packet[7] = static_cast<uint8_t>(pcr >> 17);
        packet[8] = static_cast<uint8_t>(pcr >> 9);
        packet[9] = static_cast<uint8_t>(pcr >> 1);
        packet[10] = static_cast<uint8_t>((pcr & 1) << 7 | 0x7e);  // reserved bits, extension 0
        packet[11] = 0;
        avio_write(segment, packet, kTsPacketSize);
    }
}

}  // namespace vxhls
