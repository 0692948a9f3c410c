// What the readers of a run's sessions counted, one reader for each opening of the input, summed
// for the summary.
#pragma once

#include <cstdint>

#include "segment/input/input_description.h"
#include "segment/input/input_reader.h"
#include "segment/input/interleaver.h"

namespace vxhls_segment {

struct ReadTotals {
    Interleaver::Counts order;
    uint64_t joined_video_parts = 0;  // video packets that were parts of the frame before them
    double silent_seconds = 0;        // of the silent audio frames, each session's at its own rate

    // Adds what `reader`, which read `input`, counted.
    void add(const InputReader& reader, const InputDescription& input) {
        order += reader.order_counts();
        if (input.has_audio()) {
            silent_seconds += static_cast<double>(reader.order_counts().silent_frames) * 1024 /
                              input.audio_sample_rate;
        }
        joined_video_parts += reader.joined_video_parts();
    }
};

}  // namespace vxhls_segment
