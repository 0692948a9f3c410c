/*
 * Turns Unix milliseconds into the tag's text with integer arithmetic alone, rounding down at each
 * split so that times before 1970 come out right too.
 */
#include "segment/output/program_date_time.h"

#include <cinttypes>
#include <cstdio>

namespace vxhls_segment {
namespace {

// The civil date of a day count from 1970-01-01 (proleptic Gregorian), without the C library's
// time zone or range limits.
void civil_from_days(int64_t days, int64_t* year, int* month, int* day) {
    // Counts from 1 March of year 0 instead, so a leap day falls at the end of its year. Day 0
    // becomes 719468: era 4, year 369 of it, day 306, which is 1 January 1970.
    days += 719468;
    // An era is 400 years; the subtraction makes negative days round down, so -1 gives era -1.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;
    *day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    *month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

// Expects a positive divisor: -1 by 1000 gives -1, where plain division gives 0.
int64_t floor_div(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return value % divisor < 0 ? quotient - 1 : quotient;
}

}  // namespace

std::string program_date_time(int64_t unix_ms) {
    // For -1 ms, second and day are both -1, leaving second 86399 and 999 ms:
    // 1969-12-31T23:59:59.999.
    const int64_t seconds = floor_div(unix_ms, 1000);
    const int64_t days = floor_div(seconds, 86400);
    const int64_t second_of_day = seconds - days * 86400;
    int64_t year = 0;
    int month = 0;
    int day = 0;
    civil_from_days(days, &year, &month, &day);
    char text[64];
    std::snprintf(text, sizeof text, "%04" PRId64 "-%02d-%02dT%02d:%02d:%02d.%03d+00:00", year,
                  month, day, static_cast<int>(second_of_day / 3600),
                  static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60),
                  static_cast<int>(unix_ms - seconds * 1000));
    return text;
}

}  // namespace vxhls_segment
