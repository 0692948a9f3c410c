/*
 * Puts 64 random bits behind a prefix to name a file in the temporary folder, without creating it
 * or checking whether it exists.
 */
#include "temp_files.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace vxhls_test {

std::string unique_name(const std::string& prefix) {
    std::random_device source;
    const uint64_t value = (static_cast<uint64_t>(source()) << 32) ^ source();
    // Sixteen digits and the terminating null.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return prefix + digits;
}

std::filesystem::path temp_file_path(const std::string& prefix) {
    return std::filesystem::temp_directory_path() / unique_name(prefix);
}

}  // namespace vxhls_test
