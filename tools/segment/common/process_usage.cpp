/*
 * Fills a ProcessUsage from three sources in turn: getrusage for CPU time and peak memory,
 * /proc/self/statm for the memory resident now, and /proc/self/stat with two clocks for the start
 * time. The first source that fails ends the call with false and leaves the fields already set as
 * they are, so the figures count only after true.
 */
#include "segment/common/process_usage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace vxhls_segment {
namespace {

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// /proc/self/stat's 22nd field, the start in clock ticks after boot, as Unix time.
bool read_start_time(double* start_unix_s) {
    FILE* stat = std::fopen("/proc/self/stat", "r");
    if (stat == nullptr) return false;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    if (!read) return false;
    // The command name in parentheses may hold blanks: the fields count from its end.
    const char* field = nullptr;
    // The name may itself hold ")", so the scan runs on to the last one: in "7 (a) b) S 1" the
    // fields resume at "S".
    for (const char* at = line; *at != '\0'; ++at) {
        if (*at == ')') field = at;
    }
    unsigned long long start_ticks = 0;
    // The scan resumes at field 3, skips 19 fields and stores the 22nd; skipped fields do not
    // count in sscanf's result, hence 1.
    if (field == nullptr ||
        std::sscanf(field + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d "
                    "%*d %*d %*d %llu",
                    &start_ticks) != 1) {
        return false;
    }
    timespec since_boot{};
    timespec now{};
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0 ||
        clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    // The nanosecond difference may be negative and still adds up: 1000.2 s now and 300.7 s since
    // boot give 700 - 0.5 = 699.5.
    const double boot_unix_s = static_cast<double>(now.tv_sec - since_boot.tv_sec) +
                               static_cast<double>(now.tv_nsec - since_boot.tv_nsec) / 1e9;
    *start_unix_s = boot_unix_s + static_cast<double>(start_ticks) / ticks_per_second;
    return true;
}

}  // namespace

bool read_process_usage(ProcessUsage* usage) {
    rusage self{};
    if (getrusage(RUSAGE_SELF, &self) != 0) return false;
    usage->cpu_seconds = seconds_of(self.ru_utime) + seconds_of(self.ru_stime);
    usage->peak_resident_bytes = static_cast<uint64_t>(self.ru_maxrss) * 1024;  // in KiB on Linux

    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return false;
    unsigned long long size_pages = 0;
    unsigned long long resident_pages = 0;
    const bool read = std::fscanf(statm, "%llu %llu", &size_pages, &resident_pages) == 2;
    std::fclose(statm);
    if (!read) return false;
    usage->resident_bytes = resident_pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return read_start_time(&usage->start_unix_s);
}

}  // namespace vxhls_segment
