// The M3U8 text that the playlist must write, built from its parts for comparing byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxhls_test {

struct ExpectedEntry {
    std::string duration;  // as "%f" prints it: "1.040000"
    std::string name;
};

// The four header lines, each entry's "#EXTINF" and name lines (the base url directly before the
// name), and "#EXT-X-ENDLIST" when final.
std::string expected_playlist(int target_duration, int64_t media_sequence,
                              const std::vector<ExpectedEntry>& entries, bool final,
                              const std::string& base_url = "");

}  // namespace vxhls_test
