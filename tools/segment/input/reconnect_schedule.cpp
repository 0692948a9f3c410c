/*
 * Works out when reconnect attempts start, from microsecond times alone, with no clock or state of
 * its own.
 */
#include "segment/input/reconnect_schedule.h"

#include <algorithm>

namespace vxhls_segment {
namespace {

constexpr int64_t kSecondUs = 1000000;
constexpr int64_t kMinuteUs = 60 * kSecondUs;
constexpr int64_t kLongestIntervalUs = 5 * kSecondUs;

}  // namespace

int64_t reconnect_interval_us(int64_t away_us) {
    const int64_t minutes = std::max<int64_t>(0, away_us) / kMinuteUs;
    // Whole minutes count: 59 s away gives 1 s, 60 s gives 2 s, 240 s the 5 s cap.
    return std::min(kLongestIntervalUs, (minutes + 1) * kSecondUs);
}

int64_t next_attempt_us(int64_t lost_us, int64_t last_start_us, int64_t now_us) {
    return std::max(now_us, last_start_us + reconnect_interval_us(last_start_us - lost_us));
}

}  // namespace vxhls_segment
