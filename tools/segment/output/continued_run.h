// What a run learns of the earlier presentation it goes on from (--continue), from a folder
// (segment/output/earlier_presentation.h) or from an origin (segment/output/remote_earlier.h).
#pragma once

#include <string>

#include "segment/output/continuity_counters.h"
#include "segment/output/presentation_end.h"

namespace vxhls_segment {

struct ContinuedRun {
    // The name of this run's first segment; empty when there was no earlier playlist.
    std::string continued_from;
    // A one-line warning of what the earlier playlist lost or left out; empty: nothing to say.
    std::string damage_note;
    // Where the earlier presentation ends, for this run's clock to go on from; else not known.
    PresentationEnd end;
    CounterShift counter_shift;
    bool shift_counters = false;

    // Where the earlier presentation's counters ended, when this run's first muxer's segments
    // continue them; else null.
    const CounterShift* counters() const { return shift_counters ? &counter_shift : nullptr; }
};

}  // namespace vxhls_segment
