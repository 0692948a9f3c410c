// The values of --keep-for and --keep-size as a user writes them: "90s", "15m", "36h", "7d" (a
// plain number is seconds) and "500M", "1.5G" (K, M, G and T are powers of 1024; a plain number is
// bytes).
#pragma once

#include <cstdint>

namespace vxhls_segment {

// Seconds, more than 0; false for anything else.
bool parse_duration(const char* text, double* seconds);
// Bytes, 1 or more; false for anything else.
bool parse_size(const char* text, uint64_t* bytes);

}  // namespace vxhls_segment
