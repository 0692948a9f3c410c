// Decimal text of numbers for the playlist, written straight into a buffer: the same characters
// as the C library's printf gives, at a fraction of its cost.
#pragma once

#include <cstdint>

namespace vxhls {

// The longest text of write_decimal, an int64_t's, without a terminating zero.
constexpr int32_t kDecimalMaxSize = 20;

// Writes `value` as "%" PRId64 would (no terminating zero); gives the end of the text.
char* write_decimal(char* out, int64_t value);

// Room for any text of write_fixed6, terminating zero included.
constexpr int32_t kFixed6Size = 400;

// Writes `value` as "%f" would, with six decimals (and a terminating zero); gives the length.
int32_t write_fixed6(char out[kFixed6Size], double value);

}  // namespace vxhls
