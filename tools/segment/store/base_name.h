// The last part of a path: what follows its last '/', the whole path when it has none.
#pragma once

#include <string>

namespace vxhls_segment {

inline std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vxhls_segment
