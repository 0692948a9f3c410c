#include "hls/pcr_filler.h"

#include <algorithm>
#include <cstring>

namespace vxhls {

namespace {

constexpr int64_t kPcrWrap = int64_t{1} << 33;

// a - b on the 33-bit clock, as the nearest signed difference.
int64_t pcr_difference(int64_t a, int64_t b) {
    const auto d = static_cast<int64_t>((static_cast<uint64_t>(a) - static_cast<uint64_t>(b)) &
                                        static_cast<uint64_t>(kPcrWrap - 1));
    return d >= kPcrWrap / 2 ? d - kPcrWrap : d;
}

int watch_and_write(void* opaque, uint8_t* buf, int buf_size) {
    auto* filler = static_cast<PcrFiller*>(opaque);
    filler->watch.read(buf, buf_size);
    return filler->host_write(filler->host_opaque, buf, buf_size);
}

}  // namespace

namespace {
int32_t pid_of(const uint8_t* packet) {
    return (packet[1] & 0x1f) << 8 | packet[2];
}
}  // namespace

void TsByteWatch::note(const uint8_t* packet, int64_t at, bool last_of_buffer) {
    const int32_t pid = pid_of(packet);
    if (pes_start >= 0 && at >= pes_start) {
        if (at >= pes_start + (kTablePacketsBeforePes + 1) * kTsPacketSize) {
            pes_start = -1;  // no packet of the PCR's PID among them: nothing to read
        } else if ((packet[3] & 0x20) != 0 && packet[4] >= 7 && (packet[5] & 0x10) != 0 &&
                   (pcr_pid < 0 || pid == pcr_pid)) {
            pcr_pid = pid;
            last_pcr = int64_t{packet[6]} << 25 | int64_t{packet[7]} << 17 |
                       int64_t{packet[8]} << 9 | int64_t{packet[9]} << 1 | packet[10] >> 7;
            pes_start = -1;
        } else if (pid == pcr_pid) {
            pes_start = -1;  // the PES began without a PCR
        }
    }
    if (last_of_buffer && pid == pcr_pid) cc = packet[3] & 0x0f;
}

void TsByteWatch::read(const uint8_t* bytes, int32_t size) {
    const int64_t start = position;
    position += size;
    const uint8_t* at = bytes;
    const uint8_t* const end = bytes + size;
    // The rest of a packet begun in the buffer before; its head completed where it was kept.
    if (offset != 0) {
        const int64_t packet_start = start - offset;
        while (offset < head_wanted && at != end) header[offset++] = *at++;
        if (offset == head_wanted && head_wanted != 0) {
            note(header, packet_start, true);
            head_wanted = 0;
        }
        const int64_t rest = packet_start + kTsPacketSize - (start + (at - bytes));
        if (rest > end - at) {
            offset += static_cast<int32_t>(end - at);
            return;
        }
        at += rest;
        offset = 0;
    }
    // Whole packets: the first ones of a video PES for its PCR, the last one of the PCR's PID for
    // the counter.
    const uint8_t* const whole_end = at + (end - at) / kTsPacketSize * kTsPacketSize;
    // The PES's first packets from where it begins, or from this buffer's first whole packet when
    // its tables began in the buffer before.
    const int64_t head_from = std::max(pes_start, start + (at - bytes));
    if (pes_start >= 0 && head_from < start + (whole_end - bytes)) {
        for (const uint8_t* packet = bytes + (head_from - start);
             packet != whole_end && pes_start >= 0; packet += kTsPacketSize) {
            note(packet, start + (packet - bytes), false);
        }
    }
    for (const uint8_t* packet = whole_end; packet != at && pcr_pid >= 0;) {
        packet -= kTsPacketSize;
        if (pid_of(packet) == pcr_pid) {
            cc = packet[3] & 0x0f;
            break;
        }
    }
    // A packet that goes on in the next buffer: its counter read here when its header is, its
    // head kept when a PCR may be in it or its header is cut.
    if (whole_end == end) return;
    offset = static_cast<int32_t>(end - whole_end);
    const int64_t packet_start = start + (whole_end - bytes);
    const bool pes_head = pes_start >= 0 && packet_start >= pes_start;
    if (offset >= 4 && !pes_head) {
        if (pcr_pid >= 0 && pid_of(whole_end) == pcr_pid) cc = whole_end[3] & 0x0f;
        head_wanted = 0;
        return;
    }
    head_wanted = pes_head ? kWatchedBytes : 4;
    const int32_t kept = std::min(offset, head_wanted);
    for (int32_t i = 0; i < kept; ++i) header[i] = whole_end[i];
    if (kept == head_wanted) {
        note(header, packet_start, true);
        head_wanted = 0;
    }
}

void pcr_filler_start(PcrFiller* filler) {
    filler->watch = TsByteWatch{};
    filler->watch.pcr_pid = -1;
    filler->watch.cc = -1;
    filler->watch.last_pcr = AV_NOPTS_VALUE;
    filler->watch.pes_start = -1;
    filler->own_pcr = AV_NOPTS_VALUE;
    filler->attached = nullptr;
}

void pcr_filler_attach(PcrFiller* filler, AVIOContext* segment) {
    if (segment == nullptr) return;
    filler->watch.offset = 0;
    filler->watch.head_wanted = 0;
    filler->watch.position = 0;
    filler->watch.pes_start = -1;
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

namespace {

// What the bytes still in the stream's buffer, not yet handed on, add to what the watch knows.
TsByteWatch with_pending(const PcrFiller& filler) {
    TsByteWatch latest = filler.watch;
    const AVIOContext* segment = filler.attached;
    latest.read(segment->buffer, static_cast<int32_t>(segment->buf_ptr - segment->buffer));
    return latest;
}

// The later of two PCRs on the 33-bit clock, either unset.
int64_t later_pcr(int64_t a, int64_t b) {
    if (a == AV_NOPTS_VALUE) return b;
    if (b == AV_NOPTS_VALUE) return a;
    return pcr_difference(a, b) >= 0 ? a : b;
}

}  // namespace

void pcr_filler_expect_pes(PcrFiller* filler) {
    AVIOContext* segment = filler->attached;
    if (segment == nullptr) return;
    TsByteWatch& watch = filler->watch;
    if (watch.pes_start >= 0) {
        // The PES before still waits in the buffer, unread: its PCR is taken from there now.
        const TsByteWatch latest = with_pending(*filler);
        watch.pcr_pid = latest.pcr_pid;
        watch.last_pcr = latest.last_pcr;
    }
    watch.pes_start = watch.position + (segment->buf_ptr - segment->buffer);
}

void pcr_filler_fill(PcrFiller* filler, int64_t due) {
    AVIOContext* segment = filler->attached;
    if (segment == nullptr) return;
    // The cheap test first: the PCR that has reached the host is never later than the latest.
    int64_t pcr = later_pcr(filler->watch.last_pcr, filler->own_pcr);
    if (pcr == AV_NOPTS_VALUE || pcr_difference(due, pcr) <= kPcrIntervalTicks) return;
    const TsByteWatch latest = with_pending(*filler);
    if (latest.cc < 0 || latest.offset != 0) return;
    pcr = later_pcr(latest.last_pcr, filler->own_pcr);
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
        pcr = (pcr + kPcrIntervalTicks) & (kPcrWrap - 1);
        packet[6] = static_cast<uint8_t>(pcr >> 25);
        packet[7] = static_cast<uint8_t>(pcr >> 17);
        packet[8] = static_cast<uint8_t>(pcr >> 9);
        packet[9] = static_cast<uint8_t>(pcr >> 1);
        packet[10] = static_cast<uint8_t>((pcr & 1) << 7 | 0x7e);  // reserved bits, extension 0
        packet[11] = 0;
        avio_write(segment, packet, kTsPacketSize);
        filler->own_pcr = pcr;
    }
}

}  // namespace vxhls
