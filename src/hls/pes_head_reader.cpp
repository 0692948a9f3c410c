/*
 * Walks the segment in 188-byte steps by absolute position, so packet boundaries hold however the
 * writes are cut. `expect` arms the search, `read` feeds it, and `look_at` either ends it or moves
 * to the next packet; later writes are ignored until it is armed again.
 */
#include "hls/pes_head_reader.h"

#include <algorithm>
#include <cstring>

#include "ffmpeg.h"

namespace vxhls {

void PesHeadReader::expect(int64_t start, int32_t known_pcr_pid) {
    state = PesHeadState::kAwaited;
    pcr_pid = known_pcr_pid;
    next_packet = start;
    gathered = 0;
}

void PesHeadReader::read(const uint8_t* bytes, int32_t size, int64_t at) {
    if (state != PesHeadState::kAwaited) return;
    if (next_packet + gathered < at) {
        state = PesHeadState::kAbsent;  // bytes written without passing here (a failed stream)
        return;
    }
    if (gathered != 0) {  // the rest of a head cut by the end of the write before
        const int32_t taken = std::min(kTsHeadBytes - gathered, size);
        std::memcpy(head + gathered, bytes, static_cast<size_t>(taken));
        gathered += taken;
        if (gathered < kTsHeadBytes) return;
        gathered = 0;
        look_at(head);
    }
    // May lie past this write, in which case nothing is read and the position carries over.
    int64_t offset = next_packet - at;
    while (state == PesHeadState::kAwaited && offset + kTsHeadBytes <= size) {
        look_at(bytes + offset);
        offset = next_packet - at;
    }
    if (state == PesHeadState::kAwaited && offset < size) {  // a head cut by the end of this write
        gathered = static_cast<int32_t>(size - offset);
        std::memcpy(head, bytes + offset, static_cast<size_t>(gathered));
    }
}

void PesHeadReader::look_at(const uint8_t* packet) {
    const int32_t packet_pid = (packet[1] & 0x1f) << 8 | packet[2];
    // Length 7 covers the flags byte and six PCR bytes.
    const bool has_pcr = (packet[3] & 0x20) != 0 && packet[4] >= 7 && (packet[5] & 0x10) != 0;
    // Once the PID is known, its first packet ends the search even without a PCR.
    if ((has_pcr && (pcr_pid < 0 || packet_pid == pcr_pid)) || packet_pid == pcr_pid) {
        state = PesHeadState::kRead;
        pid = packet_pid;
        // Four whole bytes and one top bit make 33 bits: 00 00 00 01 80 gives 3.
        pcr = has_pcr ? int64_t{packet[6]} << 25 | int64_t{packet[7]} << 17 |
                            int64_t{packet[8]} << 9 | int64_t{packet[9]} << 1 | packet[10] >> 7
                      : AV_NOPTS_VALUE;
        cc = packet[3] & 0x0f;
        packet_start = next_packet;
        return;
    }
    next_packet += kTsPacketSize;
}

}  // namespace vxhls
