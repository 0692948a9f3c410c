#include "segment/common/quantity_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vxhls_segment {
namespace {

// A number of units followed by at most one letter of `units` (either case), whose scale is the
// same place in `scales`; no letter: a scale of 1.
bool parse_quantity(const char* text, const char* units, const double* scales, double* out) {
    if (!std::isdigit(static_cast<unsigned char>(*text)) && *text != '.') return false;
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    double scale = 1;
    if (*end != '\0') {
        const char* unit = std::strchr(units, std::toupper(static_cast<unsigned char>(*end)));
        if (unit == nullptr || end[1] != '\0') return false;
        scale = scales[unit - units];
    }
    *out = number * scale;
    return std::isfinite(*out) && *out > 0;
}

}  // namespace

bool parse_duration(const char* text, double* seconds) {
    static const double kScales[] = {1, 60, 3600, 86400};
    return parse_quantity(text, "SMHD", kScales, seconds);
}

bool parse_size(const char* text, uint64_t* bytes) {
    static const double kScales[] = {1024.0, 1024.0 * 1024, 1024.0 * 1024 * 1024,
                                     1024.0 * 1024 * 1024 * 1024};
    double size = 0;
    // Below 2^63 bytes, so that the count converts.
    if (!parse_quantity(text, "KMGT", kScales, &size) || size < 1 || size >= 9.2e18) return false;
    *bytes = static_cast<uint64_t>(std::llround(size));
    return true;
}

}  // namespace vxhls_segment
