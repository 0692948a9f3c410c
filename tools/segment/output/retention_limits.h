// --keep-for and --keep-size: how much of the presentation is kept. Age is media time: a
// segment's age is the media time from its start to the end of the newest segment, so the oldest
// kept is as old as the segments kept are long together (time the source was away, or between
// runs, does not count). Size is the segment files' own sizes, as written, those in their hold
// counted with those kept (segment/output/retention_window.h). The oldest segments leave first,
// and the newest always stays.
#pragma once

#include <cstdint>

namespace vxhls_segment {

class RetentionLimits {
public:
    RetentionLimits() = default;
    // `keep_seconds` 0: no age limit; `keep_bytes` 0: no size limit.
    RetentionLimits(double keep_seconds, uint64_t keep_bytes)
        : keep_seconds_(keep_seconds), keep_bytes_(keep_bytes) {}

    // Whether anything is ever removed for these limits.
    bool active() const { return keep_seconds_ > 0 || keep_bytes_ > 0; }
    // Whether there is a size limit.
    bool sized() const { return keep_bytes_ > 0; }
    // Whether segments `seconds` long together, of `bytes`, are more than may be kept.
    bool exceeded(double seconds, uint64_t bytes) const {
        return (keep_seconds_ > 0 && seconds > keep_seconds_) ||
               (keep_bytes_ > 0 && bytes > keep_bytes_);
    }

private:
    double keep_seconds_ = 0;
    uint64_t keep_bytes_ = 0;
};

}  // namespace vxhls_segment
