// The MPEG-TS timing of a byte stream, read packet by packet: where each PCR and each PES start
// lies, to hold a segment to the system decoder's timing model (every PES in before its decode
// time, PCRs at most 100 ms apart). Values are 33-bit 90 kHz counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxhls_test {

struct TsTimingEvent {
    bool pcr;  // a PCR (its base); else the start of a PES with this decode time
    int pid;
    int64_t value;          // the PCR base, or the PES's DTS (its PTS without one)
    bool pcr_only = false;  // a PCR in a packet without payload (the library's filler)
};

std::vector<TsTimingEvent> read_ts_timing(const std::string& bytes);

struct TsTimingCheck {
    int pcrs = 0;
    int64_t largest_pcr_gap = 0;  // between two PCRs in a row
    // PES whose DTS lies before the PCR that follows their start (so they may still be arriving
    // when they are due); those after the last PCR are not judged.
    int late_pes = 0;
    int64_t least_margin = INT64_MAX;  // the smallest DTS minus that PCR
    // PCR-only packets whose PCR does not lie 100 ms after the PCR before: each one fills a gap
    // from the latest PCR on, so any other step means a PCR went unnoticed.
    int pcr_only_off_step = 0;
};

TsTimingCheck check_ts_timing(const std::string& bytes);

}  // namespace vxhls_test
