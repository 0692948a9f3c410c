#include "hls/decimal_text.h"

#include <cfenv>
#include <cmath>
#include <cstdio>

namespace vxhls {

char* write_decimal(char* out, int64_t value) {
    char digits[kDecimalMaxSize];
    int32_t count = 0;
    // The magnitude as unsigned, so that the most negative value has one as well.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *out++ = '-';
    while (count > 0) *out++ = digits[--count];
    return out;
}

int32_t write_fixed6(char out[kFixed6Size], double value) {
    // The direct path covers what durations are: non-negative and below 2^32 seconds, under the
    // default rounding mode, which is what printf rounds in. The rest goes to printf itself.
    if (!(value >= 0.0 && value < 4294967296.0) || std::signbit(value) ||
        std::fegetround() != FE_TONEAREST) {
        return static_cast<int32_t>(std::snprintf(out, kFixed6Size, "%f", value));
    }
    // value = mantissa * 2^exponent exactly; printf rounds the exact value to six decimals, a tie
    // to the even last digit.
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
    uint64_t micros = 0;
    if (exponent >= 0) {
        micros = static_cast<uint64_t>(scaled << exponent);  // below 2^32 * 10^6
    } else if (exponent > -128) {
        const int shift = -exponent;
        micros = static_cast<uint64_t>(scaled >> shift);
        const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (micros & 1) != 0)) ++micros;
    }  // else below 2^-74 * 10^6: rounds to zero
    char* end = write_decimal(out, static_cast<int64_t>(micros / 1000000));
    *end++ = '.';
    uint64_t decimals = micros % 1000000;
    for (int i = 5; i >= 0; --i) {
        end[i] = static_cast<char>('0' + decimals % 10);
        decimals /= 10;
    }
    end += 6;
    *end = '\0';
    return static_cast<int32_t>(end - out);
}

}  // namespace vxhls
