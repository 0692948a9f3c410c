/*
 * Builds the text by appending one piece after another, taking each duration as ready-made text so
 * that no number formatting can differ here; with no entries, only the header and any end marker
 * remain.
 */
#include "expected_playlist.h"

namespace vxhls_test {

std::string expected_playlist(int target_duration, int64_t media_sequence,
                              const std::vector<ExpectedEntry>& entries, bool final,
                              const std::string& base_url) {
    std::string text =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(target_duration) +
        "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(media_sequence) + "\n";
    for (const ExpectedEntry& entry : entries) {
        text += "#EXTINF:" + entry.duration + ",\n" + base_url + entry.name + "\n";
    }
    if (final) text += "#EXT-X-ENDLIST\n";
    return text;
}

}  // namespace vxhls_test
