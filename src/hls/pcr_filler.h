// PCR-only packets where the MPEG-TS muxer leaves more than 100 ms between two PCRs.
//
// FFmpeg's MPEG-TS muxer writes a PCR only at the start of a PES of the PCR stream (the video), and
// with timestamps kept as they come (mpegts_copyts) none for a PES whose PCR would lie below 0 but
// a key frame's. Video at a few frames a second, or a first second whose decode times lie within
// the mux delay, thus goes without a PCR for longer than the 100 ms the MPEG-TS system decoder
// allows. The filler writes, right before a video packet (and, while the video stalls, before an
// audio packet), packets of the PCR's PID that carry only an adaptation field with a PCR, one
// every 100 ms up to the PCR that packet is due. Such a packet
// must repeat the continuity counter of the PID's packet before it.
//
// The filler learns PID, PCR and counter from the muxer's bytes of each video PES. While the PES's
// first packets are on their way to the host, it holds the segment stream's write callback and
// reads them (pes_head_reader.h), handing every buffer on to the host's callback unchanged; then
// it gives the callback back, so that the rest of the segment's bytes go straight to the host. The
// muxer writes a PES as one run of packets of its PID, each with a payload, so once the PES is
// written the counter of its last packet is that of its first plus the packets after it.
#pragma once

#include <cstdint>

#include "ffmpeg.h"
#include "hls/pes_head_reader.h"
#include "vxhls.h"

namespace vxhls {

// The longest step between two PCRs: the MPEG-TS system decoder's limit.
constexpr int64_t kPcrIntervalTicks = 9000;  // 100 ms at 90 kHz
// The most PCR-only packets for one gap: those of the longest real frame interval
// (VXHLS_TIMESTAMP_JUMP_SECONDS). A longer gap (a time base of hours a tick) is a leap of the
// clock, left unfilled rather than filled for hours.
constexpr int64_t kMaxPcrOnlyPackets = VXHLS_TIMESTAMP_JUMP_SECONDS * 90000 / kPcrIntervalTicks;

// A plain record inside the private context, which FFmpeg allocates zeroed; pcr_filler_start sets
// it up before the first segment opens.
struct PcrFiller {
    PesHeadReader head;  // the video PES being written
    int32_t pcr_pid;     // the PID of the first packet that carried a PCR; -1 before
    int64_t last_pcr;    // the muxer's latest PCR base (33 bits, 90 kHz); AV_NOPTS_VALUE before
    int32_t cc;          // the PCR PID's continuity counter in its latest packet; -1 before
    int64_t own_pcr;     // the latest PCR the filler wrote; AV_NOPTS_VALUE before
    // The segment stream whose write callback the filler holds (null for none), with the stream's
    // own opaque and callback.
    AVIOContext* held;
    void* host_opaque;
    int (*host_write)(void* opaque, uint8_t* buf, int buf_size);
};

void pcr_filler_start(PcrFiller* filler);
// A video packet is about to go to the muxer into `segment`: its PES, and the PCR at its start,
// come next.
void pcr_filler_expect_pes(PcrFiller* filler, AVIOContext* segment);
// The muxer has taken that packet (or refused it): the stream's callback is its own again.
void pcr_filler_pes_written(PcrFiller* filler, AVIOContext* segment);
// Gives the held write callback back to its stream, if the filler holds one.
void pcr_filler_give_back(PcrFiller* filler);

// Whether the filler holds `segment`'s write callback: its opaque is then the filler, not the
// host's close handle.
inline bool pcr_filler_holds(const PcrFiller& filler, const AVIOContext* segment) {
    return segment != nullptr && filler.held == segment;
}

// The hold of the segment stream's write callback for one video packet, as a scope: taken when it
// is made, given back when it goes, whatever way the write leaves. The stream's opaque is the
// host's close handle (and the .NET write callback reads it), so no other path may see the swap.
// A null `segment` (a packet that is not video, or no segment open) holds nothing.
class PcrFillerHold {
public:
    PcrFillerHold(PcrFiller* filler, AVIOContext* segment) : filler_(filler), segment_(segment) {
        if (segment_ != nullptr) pcr_filler_expect_pes(filler_, segment_);
    }
    ~PcrFillerHold() {
        if (segment_ != nullptr) pcr_filler_pes_written(filler_, segment_);
    }
    PcrFillerHold(const PcrFillerHold&) = delete;
    PcrFillerHold& operator=(const PcrFillerHold&) = delete;

private:
    PcrFiller* filler_;
    AVIOContext* segment_;
};

// Writes PCR-only packets into `segment`, every 100 ms from the latest PCR while the PCR `due`
// (90 kHz, 33 bits: the next packet's decode time less the mux delay) lies more than 100 ms
// ahead of it; nothing when it lies further ahead than kMaxPcrOnlyPackets can cover.
void pcr_filler_fill(PcrFiller* filler, AVIOContext* segment, int64_t due);

}  // namespace vxhls
