#include "hls/pcr_filler.h"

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

// The later of two PCRs on the 33-bit clock, either unset.
int64_t later_pcr(int64_t a, int64_t b) {
    if (a == AV_NOPTS_VALUE) return b;
    if (b == AV_NOPTS_VALUE) return a;
    return pcr_difference(a, b) >= 0 ? a : b;
}

// Where the stream's next byte goes in the segment: what it has written plus what it holds.
int64_t write_position(const AVIOContext* segment) {
    return segment->pos + (segment->buf_ptr - segment->buffer);
}

// The held callback: reads the PES's head from the buffer on its way, which begins where the
// stream's position stands (it moves on after the write), then hands the buffer on.
int read_head_and_write(void* opaque, uint8_t* buf, int buf_size) {
    auto* filler = static_cast<PcrFiller*>(opaque);
    PesHeadReader& head = filler->head;
    head.read(buf, buf_size, filler->held->pos);
    if (head.state != PesHeadState::kAwaited) {
        if (head.state == PesHeadState::kRead) {
            filler->pcr_pid = head.pid;
            if (head.pcr != AV_NOPTS_VALUE) filler->last_pcr = head.pcr;
        }
        pcr_filler_give_back(filler);
    }
    return filler->host_write(filler->host_opaque, buf, buf_size);
}

// Writes PCR-only packets every 100 ms from `pcr` while `due` lies more than 100 ms ahead.
void write_pcr_only_packets(PcrFiller* filler, AVIOContext* segment, int64_t pcr, int64_t due) {
    uint8_t packet[kTsPacketSize];
    std::memset(packet, 0xff, sizeof packet);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>(filler->pcr_pid >> 8 & 0x1f);
    packet[2] = static_cast<uint8_t>(filler->pcr_pid & 0xff);
    // An adaptation field and no payload: the continuity counter stays that of the packet before.
    packet[3] = static_cast<uint8_t>(0x20 | filler->cc);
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

}  // namespace

void pcr_filler_give_back(PcrFiller* filler) {
    AVIOContext* segment = filler->held;
    if (segment == nullptr) return;
    segment->opaque = filler->host_opaque;
    segment->write_packet = filler->host_write;
    filler->held = nullptr;
}

void pcr_filler_start(PcrFiller* filler) {
    filler->head = PesHeadReader{};
    filler->pcr_pid = -1;
    filler->last_pcr = AV_NOPTS_VALUE;
    filler->cc = -1;
    filler->own_pcr = AV_NOPTS_VALUE;
    filler->held = nullptr;
}

void pcr_filler_expect_pes(PcrFiller* filler, AVIOContext* segment) {
    filler->head.state = PesHeadState::kNone;
    if (segment == nullptr) return;
    filler->head.expect(write_position(segment), filler->pcr_pid);
    filler->host_opaque = segment->opaque;
    filler->host_write = segment->write_packet;
    segment->opaque = filler;
    segment->write_packet = read_head_and_write;
    filler->held = segment;
}

void pcr_filler_pes_written(PcrFiller* filler, AVIOContext* segment) {
    pcr_filler_give_back(filler);
    const PesHeadReader& head = filler->head;
    // Bytes that passed unseen may have held packets of the PID: until a PES is read again, its
    // counter is unknown and no PCR-only packet goes out.
    if (head.state == PesHeadState::kAbsent) filler->cc = -1;
    if (head.state != PesHeadState::kRead || segment == nullptr) return;
    const int64_t packets = (write_position(segment) - head.packet_start) / kTsPacketSize;
    filler->cc = static_cast<int32_t>((head.cc + packets - 1) & 0x0f);
}

void pcr_filler_fill(PcrFiller* filler, AVIOContext* segment, int64_t due) {
    const int64_t pcr = later_pcr(filler->last_pcr, filler->own_pcr);
    if (pcr == AV_NOPTS_VALUE) return;
    // Beyond the longest real frame interval the clock leapt (a time base of hours a tick): no
    // number of PCR-only packets makes that whole, so the leap is left as it is.
    const int64_t gap = pcr_difference(due, pcr);
    if (gap <= kPcrIntervalTicks || gap > kMaxPcrOnlyPackets * kPcrIntervalTicks) return;
    // A stream between two packets holds whole packets only.
    if (segment == nullptr || filler->cc < 0 || write_position(segment) % kTsPacketSize != 0)
        return;
    write_pcr_only_packets(filler, segment, pcr, due);
}

}  // namespace vxhls
