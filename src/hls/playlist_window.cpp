/*
 * Keeps a sliding window of finished segments as two parallel buffers, one of entries and one of
 * ready-made playlist text, and writes the playlist from them. append() adds to the end of both;
 * when the window is full it advances their start offsets past the oldest entry, and compact()
 * later reclaims the dropped space. write() changes nothing, so it can be repeated after each
 * append. start() comes before the first append, and release() ends the window's use.
 */
#include "hls/playlist_window.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>

#include "hls/decimal_text.h"
#include "hls/url_basename.h"
#include "wrapping_arithmetic.h"

namespace vxhls {

namespace {

// Grows an av_realloc'd array to hold at least `needed` elements. Gives false, with the array
// unchanged, when memory runs out.
template <typename T, typename Count>
bool reserve(T** array, Count* capacity, int64_t needed) {
    if (needed <= *capacity) return true;
    // Growth by a quarter plus 64 keeps reallocations rare: a capacity of 0 becomes 64, then 144.
    int64_t grown = static_cast<int64_t>(*capacity) + static_cast<int64_t>(*capacity) / 4 + 64;
    if (grown < needed) grown = needed;
    // A 32-bit count saturates here; a need beyond that limit is then refused by the next check.
    if (grown > static_cast<int64_t>(INT32_MAX) && sizeof(Count) == 4) grown = INT32_MAX;
    if (grown < needed) return false;
    void* moved = av_realloc(*array, static_cast<size_t>(grown) * sizeof(T));
    if (moved == nullptr) return false;
    *array = static_cast<T*>(moved);
    *capacity = static_cast<Count>(grown);
    return true;
}

}  // namespace

int32_t fold_target_duration(int32_t target_duration, double duration) {
    // Written as a negated comparison so that a NaN duration also leaves the target unchanged.
    if (!(duration > target_duration)) return target_duration;
    // From a target of 0, 3.4 gives 3 and 3.5 gives 4. A following 3.2 after the 3 is rounded
    // again but still gives 3.
    const double rounded = std::floor(duration + 0.5);
    // Durations beyond int's range come only from absurd time bases; they saturate.
    if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int32_t>(rounded);
}

// Sets only these three fields and does not empty the window, so it belongs before any append.
void PlaylistWindow::start(int64_t media_sequence, int32_t list_size, const char* base_url) {
    media_sequence_ = media_sequence;
    list_size_ = list_size;
    base_url_ = base_url;
}

// Moves the listed entries and text to the front once the dropped part outweighs the rest.
void PlaylistWindow::compact() {
    // Waiting until more entries are dropped than listed spreads the cost: with 5 listed, the move
    // happens when first_ reaches 6, and then copies 5 entries.
    if (first_ > count_) {
        std::memmove(entries_, entries_ + first_,
                     static_cast<size_t>(count_) * sizeof(PlaylistEntry));
        first_ = 0;
    }
    // Text is judged by bytes, separately from the entries, since lines differ in length; entries
    // hold sizes rather than offsets, so moving the text leaves them valid.
    const int64_t listed = text_end_ - text_start_;
    if (text_start_ > listed) {
        std::memmove(text_, text_ + text_start_, static_cast<size_t>(listed));
        text_start_ = 0;
        text_end_ = listed;
    }
}

int PlaylistWindow::append(const char* segment_name, double duration) {
    const char* name = url_basename(segment_name != nullptr ? segment_name : "");
    size_t name_size = std::strlen(name);
    if (name_size > static_cast<size_t>(kPlaylistEntryNameMax)) name_size = kPlaylistEntryNameMax;
    const size_t base_size = base_url_ != nullptr ? std::strlen(base_url_) : 0;

    // "#EXTINF:%f,\n", without printf's cost.
    static const char kExtinf[] = "#EXTINF:";
    char extinf[sizeof kExtinf + kFixed6Size + 2];
    std::memcpy(extinf, kExtinf, sizeof kExtinf - 1);
    const int32_t digits = write_fixed6(extinf + sizeof kExtinf - 1, duration);
    if (digits < 0) return AVERROR(EINVAL);
    const int extinf_size = static_cast<int>(sizeof kExtinf - 1) + digits + 2;
    std::memcpy(extinf + extinf_size - 2, ",\n", 2);
    // The last 1 is the newline after the name. A duration written as "4.000000" and the name
    // "a1.ts" with no base url take 8 + 8 + 2 + 5 + 1 = 24 bytes.
    const int64_t text_size = static_cast<int64_t>(extinf_size) + static_cast<int64_t>(base_size) +
                              static_cast<int64_t>(name_size) + 1;
    if (text_size > INT32_MAX) return AVERROR(EINVAL);

    // Both buffers get their room before anything is stored. If the second reservation fails, the
    // first may have grown, but the listed content is the same.
    if (!reserve(&entries_, &capacity_, static_cast<int64_t>(first_) + count_ + 1) ||
        !reserve(&text_, &text_capacity_, text_end_ + text_size)) {
        return AVERROR(ENOMEM);
    }

    // This slot lies just past the listed range; the entry becomes listed only when count_ or
    // first_ moves on below.
    entries_[first_ + count_] = PlaylistEntry{duration, static_cast<int32_t>(text_size)};
    char* line = text_ + text_end_;
    std::memcpy(line, extinf, static_cast<size_t>(extinf_size));
    line += extinf_size;
    // The check keeps a null base url away from memcpy, which must not receive one even for zero
    // bytes.
    if (base_size > 0) std::memcpy(line, base_url_, base_size);
    line += base_size;
    std::memcpy(line, name, name_size);
    line[name_size] = '\n';
    text_end_ += text_size;

    // When full, count_ stays and first_ advances, which takes the new entry into the range as the
    // oldest leaves it.
    if (list_size_ != 0 && count_ >= list_size_) {
        // The oldest entry drops out; the target duration is that of the remaining window.
        text_start_ += entries_[first_].text_size;
        ++first_;
        media_sequence_ = wrapping_add(media_sequence_, 1);
        int32_t target = 0;
        // The dropped entry may have been the longest, so the maximum is rebuilt: with a limit of
        // 2, appending 4.2 to 6.0 and 4.0 lowers the target from 6 to 4.
        for (int32_t i = 0; i < count_; ++i) {
            target = fold_target_duration(target, entries_[first_ + i].duration);
        }
        target_duration_ = target;
        compact();
    } else {
        // Nothing left the window, so one fold step over the new duration is enough.
        ++count_;
        target_duration_ = fold_target_duration(target_duration_, duration);
    }
    return 0;
}

// An empty list bounds no duration; players refuse a target duration of 0.
constexpr int32_t kEmptyTargetDuration = 1;

void PlaylistWindow::write(AVIOContext* stream, int final, void* log_source) const {
    // "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:%" PRId64 "\n",
    // without printf's cost.
    static const char kHead[] = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:";
    static const char kSequence[] = "\n#EXT-X-MEDIA-SEQUENCE:";
    // The two sizeof terms count both strings' terminating zeros, which are not copied; that
    // leaves room for the closing newline.
    char header[sizeof kHead + sizeof kSequence + 2 * kDecimalMaxSize];
    char* end = header;
    std::memcpy(end, kHead, sizeof kHead - 1);
    end = write_decimal(end + sizeof kHead - 1,
                        count_ == 0 ? kEmptyTargetDuration : target_duration_);
    std::memcpy(end, kSequence, sizeof kSequence - 1);
    end = write_decimal(end + sizeof kSequence - 1, media_sequence_);
    *end++ = '\n';
    avio_write(stream, reinterpret_cast<const unsigned char*>(header),
               static_cast<int>(end - header));
    av_log(log_source, AV_LOG_VERBOSE, "EXT-X-MEDIA-SEQUENCE:%" PRId64 "\n", media_sequence_);
    const int64_t text_size = text_end_ - text_start_;
    // avio_write takes an int size, while the text of an unlimited list may outgrow it, hence the
    // chunks. An empty list skips the loop.
    for (int64_t written = 0; written < text_size;) {
        const int64_t chunk = text_size - written < INT32_MAX ? text_size - written : INT32_MAX;
        avio_write(stream, reinterpret_cast<const unsigned char*>(text_ + text_start_ + written),
                   static_cast<int>(chunk));
        written += chunk;
    }
    if (final) {
        static const char kEndList[] = "#EXT-X-ENDLIST\n";
        avio_write(stream, reinterpret_cast<const unsigned char*>(kEndList), sizeof kEndList - 1);
    }
}

// av_freep also nulls the pointers, so a repeated release does nothing. Offsets, counts and
// capacities keep their values: the record must be zeroed before it is used again.
void PlaylistWindow::release() {
    av_freep(&entries_);
    av_freep(&text_);
}

}  // namespace vxhls
