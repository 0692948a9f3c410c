// Timestamp arithmetic that wraps as the target platform's 64-bit registers do instead of
// overflowing: host clocks may hold any value, and a difference of two of them must be defined.
#pragma once

#include <cstdint>

namespace vxhls {

inline int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

inline int64_t wrapping_subtract(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace vxhls
