/*
 * Parses transport packets by hand and measures how PES decode times lie against the PCRs.
 * read_ts_timing turns the bytes into one list in stream order, and check_ts_timing walks it once,
 * holding PES starts back until the next PCR judges them. PIDs are recorded but not compared, so
 * the bytes are taken as one program on one clock.
 */
#include "ts_timing.h"

#include <algorithm>

namespace vxhls_test {
namespace {

constexpr int64_t kWrap = int64_t{1} << 33;

// a - b on the 33-bit clock, as the nearest signed difference.
int64_t difference(int64_t a, int64_t b) {
    // Across the wrap, 5 - (2^33 - 5) becomes 10, and the reverse -10.
    int64_t d = (a - b) % kWrap;
    if (d < 0) d += kWrap;
    return d >= kWrap / 2 ? d - kWrap : d;
}

int64_t timestamp(const uint8_t* p) {
    // The 33 bits lie in five bytes as 3, 8, 7, 8 and 7, with marker bits that the shifts drop.
    return int64_t{p[0] >> 1 & 7} << 30 | int64_t{p[1]} << 22 | int64_t{p[2] >> 1} << 15 |
           int64_t{p[3]} << 7 | p[4] >> 1;
}

}  // namespace

std::vector<TsTimingEvent> read_ts_timing(const std::string& bytes) {
    std::vector<TsTimingEvent> events;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        if (p[0] != 0x47) break;
        const int pid = (p[1] & 0x1f) << 8 | p[2];
        size_t payload = 4;
        if (p[3] & 0x20) {
            // One flags byte and six PCR bytes need a field length of at least 7.
            if (p[4] >= 7 && (p[5] & 0x10)) {
                const int64_t base = int64_t{p[6]} << 25 | int64_t{p[7]} << 17 |
                                     int64_t{p[8]} << 9 | int64_t{p[9]} << 1 | p[10] >> 7;
                // Pushed before a PES start in the same packet, which is thus judged by the next
                // PCR, not this one.
                events.push_back({true, pid, base, (p[3] & 0x10) == 0});
            }
            payload += 1 + p[4];
        }
        const bool start = (p[1] & 0x40) != 0 && (p[3] & 0x10) != 0;
        if (!start || payload + 14 > 188) continue;
        const uint8_t* pes = p + payload;
        // A PES (not a table section): start code prefix, then a stream id; PTS and DTS flags.
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
        const int flags = pes[7] >> 6;
        if (flags == 3) events.push_back({false, pid, timestamp(pes + 14)});
        if (flags == 2) events.push_back({false, pid, timestamp(pes + 9)});
    }
    return events;
}

TsTimingCheck check_ts_timing(const std::string& bytes) {
    const std::vector<TsTimingEvent> events = read_ts_timing(bytes);
    TsTimingCheck check;
    int64_t previous_pcr = -1;
    std::vector<int64_t> waiting;  // decode times of the PES started since the last PCR
    for (const TsTimingEvent& event : events) {
        if (!event.pcr) {
            waiting.push_back(event.value);
            continue;
        }
        ++check.pcrs;
        if (previous_pcr >= 0) {
            const int64_t step = difference(event.value, previous_pcr);
            check.largest_pcr_gap = std::max(check.largest_pcr_gap, step);
            if (event.pcr_only && step != 9000) ++check.pcr_only_off_step;
        }
        previous_pcr = event.value;
        for (const int64_t dts : waiting) {
            // With DTS 9000 and PCR 6300 the margin is 2700; below zero, the clock had passed the
            // decode time.
            const int64_t margin = difference(dts, event.value);
            check.least_margin = std::min(check.least_margin, margin);
            if (margin < 0) ++check.late_pes;
        }
        waiting.clear();
    }
    return check;
}

}  // namespace vxhls_test
