// The audio clock driven directly, at the edges of the 64-bit timestamp range that a host's clock
// may reach.
#include "muxer/audio_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace vxhls;

// Audio behind the video by all but the last frame's worth of the 64-bit range: the count moves
// forward to the top of the range and no further, with the two seconds of silence written at
// most, instead of overflowing on the way.
TEST(AudioClock, CorrectionOverNearlyTheWholeRangeSaturates) {
    AudioClock clock(48000);
    // Epoch 1: after a discontinuity of the video, so the first frame is compared at once.
    const VideoClock video{INT64_MAX - 100, 0, 1};
    int64_t pts = 0;
    ASSERT_TRUE(clock.stamp(0, video, &pts));
    EXPECT_EQ(pts, INT64_MAX);
    // After a discontinuity, half a second of silence at most: what still comes before its time.
    EXPECT_EQ(clock.silent_frames(), 48000 / 2 / 1024);
}

}  // namespace
