// The head of one video PES, read from the MPEG-TS muxer's bytes as they pass to the host: the
// first packet of the PCR's PID in the write of one video packet, with its PCR if it carries one
// and its continuity counter. What the muxer sends before it in the same write (its tables: SDT,
// PAT, PMT, one packet each, and whatever else a later FFmpeg may add) is looked past, however
// many packets it takes. The bytes come in the writes of the segment stream, and a packet's head
// may be cut between two.
#pragma once

#include <cstdint>

namespace vxhls {

constexpr int32_t kTsPacketSize = 188;
// The bytes of a TS packet that tell its PID, continuity counter and PCR base.
constexpr int32_t kTsHeadBytes = 11;

enum class PesHeadState {
    kNone,     // no PES expected
    kAwaited,  // its first packets are still to come
    kRead,     // found: pid, pcr, cc, packet_start
    kAbsent,   // its bytes passed unseen (a failed stream): the PID's counter is unknown
};

// A plain record (part of the format's zeroed private context): zero is kNone.
struct PesHeadReader {
    PesHeadState state;
    int32_t pcr_pid;      // the PID looked for; -1: the first packet with a PCR names it
    int64_t next_packet;  // where the next packet to look at begins in the segment
    int32_t gathered;     // bytes of that packet's head kept in `head` from the write before
    uint8_t head[kTsHeadBytes];
    // What was read (kRead): the packet's PID, its PCR base (33 bits, 90 kHz; AV_NOPTS_VALUE for
    // none), its continuity counter and where it begins in the segment.
    int32_t pid;
    int64_t pcr;
    int32_t cc;
    int64_t packet_start;

    // A PES (its tables first) begins at `start` in the segment.
    void expect(int64_t start, int32_t known_pcr_pid);
    // The bytes of one write into the segment, which begin at `at`.
    void read(const uint8_t* bytes, int32_t size, int64_t at);

private:
    void look_at(const uint8_t* packet);
};

}  // namespace vxhls
