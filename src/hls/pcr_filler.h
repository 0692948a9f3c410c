// PCR-only packets where the MPEG-TS muxer leaves more than 100 ms between two PCRs.
//
// FFmpeg's MPEG-TS muxer writes a PCR only at the start of a PES of the PCR stream (the video), and
// with timestamps kept as they come (mpegts_copyts) none for a PES whose PCR would lie below 0 but
// a key frame's. Video at a few frames a second, or a first second whose decode times lie within
// the mux delay, thus goes without a PCR for longer than the 100 ms the MPEG-TS system decoder
// allows. The filler writes, right before a video packet, packets of the PCR's PID that carry only
// an adaptation field with a PCR, one every 100 ms up to the PCR that packet is due. Such a packet
// must repeat the continuity counter of the PID's packet before it: the filler reads counter, PID
// and latest PCR from the bytes as they pass, through the segment stream's write callback, which it
// takes over while the segment is open and hands every buffer on to the host's unchanged.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

constexpr int32_t kTsPacketSize = 188;
// The longest step between two PCRs: the MPEG-TS system decoder's limit.
constexpr int64_t kPcrIntervalTicks = 9000;  // 100 ms at 90 kHz

// The bytes of a TS packet that tell its PID, continuity counter and PCR.
constexpr int32_t kWatchedBytes = 12;
// The muxer's tables that may come before a PES (SDT, PAT, PMT), one packet each.
constexpr int32_t kTablePacketsBeforePes = 3;

// What the bytes of the segment stream have told so far. Reading costs little per buffer: the
// continuity counter comes from the buffer's last packet of the PCR's PID, found from its end,
// and a PCR is looked for only in the first packets of a video PES, where the muxer puts it.
struct TsByteWatch {
    int64_t position;     // bytes of the segment read
    int64_t pes_start;    // where the latest video PES (its tables first) begins; -1 when read
    int32_t offset;       // bytes into a packet begun in the buffer before, 0 for none
    int32_t head_wanted;  // how much of its head is still to be read: 4, kWatchedBytes or 0
    uint8_t header[kWatchedBytes];  // that packet's first bytes
    int32_t pcr_pid;                // the PID of the first packet that carried a PCR; -1 before
    int32_t cc;                     // that PID's continuity counter in its latest packet; -1 before
    int64_t last_pcr;               // the latest PCR base (33 bits, 90 kHz); AV_NOPTS_VALUE before
    void read(const uint8_t* bytes, int32_t size);
    // A packet, from its first kWatchedBytes bytes, that starts at `at`.
    void note(const uint8_t* packet, int64_t at, bool last_of_buffer);
};

// A plain record inside the private context, which FFmpeg allocates zeroed; pcr_filler_start sets
// it up before the first segment opens.
struct PcrFiller {
    TsByteWatch watch;  // the bytes handed to the host so far
    int64_t own_pcr;    // the latest PCR the filler wrote; AV_NOPTS_VALUE before
    void* host_opaque;  // the segment stream's own opaque and write callback while attached
    int (*host_write)(void* opaque, uint8_t* buf, int buf_size);
    AVIOContext* attached;  // the segment stream whose callback the filler holds; null for none
};

void pcr_filler_start(PcrFiller* filler);
// Takes over the write callback of a segment stream just opened (it begins on a packet boundary).
void pcr_filler_attach(PcrFiller* filler, AVIOContext* segment);
// Gives the stream its own callback back: before it is flushed for the last time and closed.
void pcr_filler_detach(PcrFiller* filler);
// A video packet is about to go to the muxer: its PES, and the PCR at its start, come next.
void pcr_filler_expect_pes(PcrFiller* filler);
// Writes PCR-only packets into the attached stream, every 100 ms from the latest PCR while the
// PCR `due` (90 kHz, 33 bits: the next video packet's decode time less the mux delay) lies more
// than 100 ms ahead of it.
void pcr_filler_fill(PcrFiller* filler, int64_t due);

}  // namespace vxhls
