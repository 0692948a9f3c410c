// When --reconnect tries a lost source again. The first attempt is made at once. While the source
// stays away, one attempt starts every second (start to start) for the first minute after the
// loss, one every 2 s in the second minute, 3 s in the third, 4 s in the fourth, and one every
// 5 s from the fifth minute on. An attempt that lasts longer than that (a source that takes the
// connection and does not answer is given up on after the stall timeout) is followed by the next
// one at once. So a source that answers again is tried within a second in the first minute of an
// outage and within 5 s after that, and what an outage costs is the outage itself, the wait for
// the next attempt and the opening.
#pragma once

#include <cstdint>

namespace vxhls_segment {

// The time between the starts of two attempts, `away_us` after the loss.
int64_t reconnect_interval_us(int64_t away_us);

// When the attempt after the one that started at `last_start_us` is due, the loss noticed at
// `lost_us` and the time now `now_us`: never before now.
int64_t next_attempt_us(int64_t lost_us, int64_t last_start_us, int64_t now_us);

}  // namespace vxhls_segment
