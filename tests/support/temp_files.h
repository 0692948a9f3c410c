// Names for temporary files that no other process picks, in the system's temporary folder (not a
// fixed /tmp, which Windows does not have).
#pragma once

#include <filesystem>
#include <string>

namespace vxhls_test {

// `prefix` followed by 16 random hexadecimal digits.
std::string unique_name(const std::string& prefix);

// A path in std::filesystem::temp_directory_path() whose file name is unique_name(prefix).
std::filesystem::path temp_file_path(const std::string& prefix);

}  // namespace vxhls_test
