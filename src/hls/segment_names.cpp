#include "hls/segment_names.h"

#include <cstring>

#include "hls/decimal_text.h"
#include "hls/playlist_window.h"
#include "hls/url_basename.h"

namespace vxhls {

namespace {

// The longest segment number in characters: a 32-bit int with its sign, "-2147483648".
constexpr size_t kLongestSegmentNumber = 11;

// Where the template's stem ends: the last '.' of the url's last component, else its end. Gives
// AVERROR(EINVAL) when names from it would not fit or would hold a line break.
int find_stem_end(const char* url, void* log_context, size_t* stem_end) {
    const size_t length = std::strlen(url);
    // The last component as the playlist lists it (an empty url has none).
    const size_t component = length == 0 ? 0 : static_cast<size_t>(url_basename(url) - url);
    *stem_end = length;
    for (size_t i = component; i < length; ++i) {
        if (url[i] == '.') *stem_end = i;
    }
    const size_t suffix = kLongestSegmentNumber + 3;  // the number and ".ts"
    if (*stem_end - component + suffix > static_cast<size_t>(kPlaylistEntryNameMax) ||
        *stem_end + suffix > static_cast<size_t>(SEGMENT_NAME_SIZE - 1)) {
        av_log(log_context, AV_LOG_ERROR,
               "Segment names from '%s' would be longer than %d characters\n", url,
               kPlaylistEntryNameMax);
        return AVERROR(EINVAL);
    }
    for (size_t i = component; i < *stem_end; ++i) {
        if (url[i] == '\n' || url[i] == '\r') {
            av_log(log_context, AV_LOG_ERROR, "Segment names from '%s' would hold a line break\n",
                   url);
            return AVERROR(EINVAL);
        }
    }
    return 0;
}

// av_get_frame_filename's result for the template and `number`, written directly when the
// template's text before "%d.ts" holds no '%' and the name fits: that text, the number as "%d"
// writes it, ".ts".
int form_name(const SegmentNames& names, char* name, int number) {
    if (names.prefix_size <= 0) {
        return av_get_frame_filename(name, SEGMENT_NAME_SIZE, names.name_template, number);
    }
    std::memcpy(name, names.name_template, static_cast<size_t>(names.prefix_size));
    char* end = write_decimal(name + names.prefix_size, number);
    std::memcpy(end, ".ts", 4);
    return 0;
}

}  // namespace

int segment_names_start(SegmentNames* names, const char* url, void* log_context) {
    size_t stem_end = 0;
    const int found = find_stem_end(url, log_context, &stem_end);
    if (found < 0) return found;
    size_t percents = 0;
    for (size_t i = 0; i < stem_end; ++i) percents += url[i] == '%';
    names->name_template = static_cast<char*>(av_malloc(stem_end + percents + sizeof "%d.ts"));
    if (names->name_template == nullptr) return AVERROR(ENOMEM);
    char* out = names->name_template;
    for (size_t i = 0; i < stem_end; ++i) {
        *out++ = url[i];
        if (url[i] == '%') *out++ = '%';
    }
    std::memcpy(out, "%d.ts", sizeof "%d.ts");
    const size_t prefix_size = stem_end + percents;
    const bool literal = percents == 0;
    // Room for the longest number and ".ts" with its terminating zero.
    const bool fits = prefix_size + kDecimalMaxSize + 4 <= static_cast<size_t>(SEGMENT_NAME_SIZE);
    names->prefix_size = literal && fits ? static_cast<int32_t>(prefix_size) : 0;
    return 0;
}

int segment_names_form(const SegmentNames& names, int64_t sequence, int32_t wrap, char* name,
                       void* log_context) {
    const int64_t number = wrap != 0 ? sequence % wrap : sequence;
    const int formed = form_name(names, name, static_cast<int>(static_cast<uint32_t>(number)));
    // av_get_frame_filename silently cuts what follows the number when the buffer is full; such
    // a name ends without its ".ts" and is refused like an invalid template.
    const size_t length = formed < 0 ? 0 : std::strlen(name);
    const bool cut = length == SEGMENT_NAME_SIZE - 1 && std::strcmp(name + length - 3, ".ts") != 0;
    if (formed < 0 || cut) {
        av_log(log_context, AV_LOG_ERROR, "Invalid segment filename template '%s'\n",
               names.name_template);
        return AVERROR(EINVAL);
    }
    return 0;
}

void segment_names_release(SegmentNames* names) {
    av_freep(&names->name_template);
    names->prefix_size = 0;
}

}  // namespace vxhls
