// The playlist's number text against the C library's printf: "%f" over a large table of doubles
// (durations as the segmenter makes them, exact ties at the seventh decimal and their neighbours,
// random bit patterns and magnitudes), and "%" PRId64 over the edges of the 64-bit range.
#include "hls/decimal_text.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ios>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vxhls;

// The reference text. The buffer has to hold the longest "%f" output, a negative number of the
// largest magnitude: sign, 309 digits, point, six decimals and terminator.
std::string printf_fixed6(double value) {
    char text[kFixed6Size];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

std::string written_fixed6(double value) {
    char text[kFixed6Size];
    const int32_t length = write_fixed6(text, value);
    // The returned length leaves out the terminator, which write_fixed6 must still write, since
    // the text is read back as a C string.
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(text));
    return text;
}

std::vector<double> fixed6_table() {
    // 0.0078125 and 0.0234375 are exact ties that round to the even digit, down to 0.007812 and up
    // to 0.023438. 4294967295.9999995 carries through all its decimals into 4294967296.000000,
    // past 32 bits.
    std::vector<double> values{0.0,
                               -0.0,
                               1.0,
                               0.5,
                               1e-7,
                               5e-7,
                               4.9999995e-7,
                               0.0000015,
                               0.0000025,
                               0.0078125,
                               0.0234375,
                               1.4,
                               0.7,
                               0.96,
                               4294967295.9999995,
                               4294967296.0,
                               1e300,
                               -1.0,
                               NAN,
                               INFINITY,
                               -INFINITY,
                               5e-324,
                               2.2250738585072014e-308,
                               1.7976931348623157e308};
    // Durations: tick counts times the numerator over the denominator of a time base.
    const int denominators[] = {1,     3,     7,     10,    24,    25,    30,    48,
                                64,    90,    100,   128,   1000,  1001,  8000,  11025,
                                22050, 30000, 32000, 44100, 48000, 60000, 90000, 1000000};
    for (int den : denominators) {
        for (int64_t ticks = 0; ticks < 5000; ++ticks) {
            values.push_back(static_cast<double>(ticks) / den);
            values.push_back(static_cast<double>(ticks * 1001) / den);
        }
    }
    // Multiples of powers of two: exact ties at the seventh decimal among them.
    for (int shift = 1; shift < 40; ++shift) {
        for (int64_t k = 0; k < 1000; ++k) {
            // With an odd k, k / 2^7 has exactly seven decimals and ends in 5, a tie; larger
            // shifts reach the same values through even k. The neighbour below must round down and
            // the one above up, whatever the even digit is. For k = 0 the upper neighbour is the
            // smallest subnormal.
            const double tie = std::ldexp(static_cast<double>(k), -shift);
            values.push_back(tie);
            values.push_back(std::nextafter(tie, 0.0));
            values.push_back(std::nextafter(tie, 1e9));
        }
    }
    // A fixed seed, so that a mismatch can be reproduced.
    std::mt19937_64 random(17);
    for (int i = 0; i < 100000; ++i) {
        // Raw bits reach negatives, NaNs, infinities, subnormals and huge magnitudes alike.
        const uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        values.push_back(any);
        // The shift leaves 53 bits, as many as a double's significand holds, so the conversion is
        // exact before scaling.
        values.push_back(
            std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 90)));
        values.push_back(static_cast<double>(random() % 100000000) / 1e6);
    }
    return values;
}

TEST(DecimalText, Fixed6AsPrintf) {
    const std::vector<double> values = fixed6_table();
    size_t mismatches = 0;
    for (double value : values) {
        const std::string expected = printf_fixed6(value);
        const std::string written = written_fixed6(value);
        // The count goes up for each mismatch, but just the first ten are printed. Hexfloat shows
        // the exact value, which tells neighbouring doubles apart.
        if (written != expected && ++mismatches <= 10) {
            ADD_FAILURE() << std::hexfloat << value << std::defaultfloat << ": printf " << expected
                          << ", written " << written;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << values.size();
}

TEST(DecimalText, Fixed6FollowsTheRoundingMode) {
    // printf rounds in the current mode; the writer must give what printf gives in each.
    const std::vector<double> values = fixed6_table();
    // The table is built before the mode changes, so its inputs are those of the test above.
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        size_t mismatches = 0;
        // A step of 7 shares no factor with the pairs and triples in which the table is filled, so
        // it does not keep landing on the same member of a group.
        for (size_t i = 0; i < values.size(); i += 7) {
            if (written_fixed6(values[i]) != printf_fixed6(values[i])) ++mismatches;
        }
        // Restored before the expectation, so that reporting and later tests run in the default
        // mode.
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(mismatches, 0u) << "rounding mode " << mode;
    }
}

TEST(DecimalText, DecimalAsPrintf) {
    std::vector<int64_t> values{0,         1,        -1, INT64_MAX, INT64_MIN, INT64_MIN + 1,
                                INT32_MAX, INT32_MIN};
    // The bound is checked before the next multiplication: 10^17 is the last power tested, and the
    // step to 10^18 still fits. The neighbours, such as 99, 100 and 101, sit where the digit count
    // changes.
    for (int64_t power = 1; power <= INT64_MAX / 10; power *= 10) {
        for (int64_t value : {power, power - 1, power + 1}) {
            values.push_back(value);
            values.push_back(-value);
        }
    }
    for (int64_t value : values) {
        // write_decimal returns the end of its text and the terminator is added here, hence the
        // extra byte. INT64_MIN is the longest at 20 characters, and its magnitude does not fit in
        // an int64_t.
        char written[kDecimalMaxSize + 1];
        *write_decimal(written, value) = '\0';
        char expected[32];
        std::snprintf(expected, sizeof expected, "%" PRId64, value);
        EXPECT_STREQ(written, expected);
    }
}

}  // namespace
