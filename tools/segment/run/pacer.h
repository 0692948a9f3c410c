// --realtime: holds packets back to the input's own speed, by the video's decode times (audio
// follows its video), as a live source delivers them.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

namespace vxhls_segment {

class Pacer {
public:
    // Sleeps until the wall clock reaches the packet's time `stamp_us` (AV_NOPTS_VALUE: no
    // wait), waking early for a stop signal. A jump of the input's clock paces on from there.
    void wait_for(int64_t stamp_us);

private:
    static constexpr int64_t kJumpUs = 2000000;
    int64_t media_start_us_ = AV_NOPTS_VALUE;
    int64_t wall_start_us_ = 0;
};

}  // namespace vxhls_segment
