#include "segment/run/pacer.h"

extern "C" {
#include <libavutil/time.h>
}

#include "segment/common/stop_signal.h"

namespace vxhls_segment {
void Pacer::wait_for(int64_t stamp_us) {
    if (stamp_us == AV_NOPTS_VALUE) return;
    const int64_t now = av_gettime_relative();
    if (media_start_us_ == AV_NOPTS_VALUE) {
        media_start_us_ = stamp_us;
        wall_start_us_ = now;
    }
    const int64_t due = wall_start_us_ + (stamp_us - media_start_us_);
    if (due - now > kJumpUs || now - due > kJumpUs) {
        // A jump in the input's clock: pace on from here rather than stall or rush.
        media_start_us_ = stamp_us;
        wall_start_us_ = now;
        return;
    }
    sleep_until_stopped(due);
}

}  // namespace vxhls_segment
