// The playlist: the list of finished segments, and the M3U8 text written from it.
//
// Each entry's two lines ("#EXTINF:...," and its name) are formatted once, when it is appended,
// into one contiguous text; a rewrite writes the four header lines and that text in one block.
// The target duration is kept as the list is built, so a rewrite costs no pass over the entries.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

// The longest entry name, in characters; a longer one is cut to this many.
constexpr int32_t kPlaylistEntryNameMax = 1023;

// One finished segment. Its text lives in the window's text buffer.
struct PlaylistEntry {
    double duration;    // seconds, as the segmenter measured them
    int32_t text_size;  // bytes of its two lines in the text buffer
};

// The window of the newest finished segments. A plain record, as it lives in the private context
// that FFmpeg allocates zeroed and frees without a destructor: its all-zero state is an empty,
// unlimited window from media sequence 0, and release() frees what it holds.
class PlaylistWindow {
public:
    // Sets the media sequence of the first entry to come, the most entries listed (0 for no
    // limit) and the base url put before each name (null for none; not copied, it must outlive
    // the appends).
    void start(int64_t media_sequence, int32_t list_size, const char* base_url);

    // Appends the segment named `segment_name` (listed without its directory part) with its
    // duration in seconds, dropping the oldest entry when the window is full. Gives 0, or
    // AVERROR(ENOMEM) with nothing changed.
    int append(const char* segment_name, double duration);

    // Writes the whole playlist into `stream`; `final` adds "#EXT-X-ENDLIST". The media sequence
    // is also logged, verbosely, with `log_source` as the source.
    void write(AVIOContext* stream, int final, void* log_source) const;

    void release();

    int32_t count() const { return count_; }
    int64_t media_sequence() const { return media_sequence_; }
    int32_t target_duration() const { return target_duration_; }

private:
    void compact();

    PlaylistEntry* entries_;  // av_realloc'd; listed entries are [first_, first_ + count_)
    int32_t first_;
    int32_t count_;
    int32_t capacity_;
    int32_t list_size_;
    char* text_;  // av_realloc'd; listed text is [text_start_, text_end_)
    int64_t text_start_;
    int64_t text_end_;
    int64_t text_capacity_;
    int64_t media_sequence_;   // sequence number of the oldest listed entry
    int32_t target_duration_;  // the largest listed duration rounded half up
    const char* base_url_;     // not owned
};

// The target duration step over one entry: a greater duration sets it to that duration rounded
// half up. Folded over the list oldest first it gives the largest duration rounded half up.
int32_t fold_target_duration(int32_t target_duration, double duration);

}  // namespace vxhls
