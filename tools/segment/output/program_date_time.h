// The text of #EXT-X-PROGRAM-DATE-TIME: ISO 8601 in UTC with milliseconds and an explicit offset
// ("2027-01-04T13:27:55.123+00:00"), as HLS players and FFmpeg's reader take it.
#pragma once

#include <cstdint>
#include <string>

namespace vxhls_segment {

// `unix_ms` milliseconds since 1970-01-01T00:00:00Z as the tag's value.
std::string program_date_time(int64_t unix_ms);

}  // namespace vxhls_segment
