// The playlist's list of finished segments, and the M3U8 text written from it.
//
// Each entry's two lines ("#EXTINF:...," and its name) are formatted once, when it is appended,
// into one contiguous text; a rewrite writes the four header lines and that text in one block.
// The target duration is kept as the list is built, so a rewrite costs no pass over the entries.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

struct HlsMuxContext;

// The longest entry name, in characters; a longer one is cut to this many.
constexpr int32_t kPlaylistEntryNameMax = 1023;

// One finished segment. Its text lives in the window's text buffer.
struct PlaylistEntry {
    double duration;    // seconds, as the segmenter measured them
    int32_t text_size;  // bytes of its two lines in the text buffer
};

// The entry list, oldest first. A plain record: its all-zero state is the empty list, as FFmpeg
// allocates the private context zeroed; free_playlist_entries releases it.
struct PlaylistWindow {
    PlaylistEntry* entries;  // av_realloc'd; listed entries are [first, first + count)
    int32_t first;
    int32_t capacity;
    char* text;  // av_realloc'd; listed text is [text_start, text_end)
    int64_t text_start;
    int64_t text_end;
    int64_t text_capacity;
    int32_t target_duration;  // the largest listed duration rounded half up
};

// Appends the segment that ts_ctx's url names, with its duration, pruning the oldest entry when
// hls_list_size is reached. Gives 0, or AVERROR(ENOMEM) with nothing changed.
int append_playlist_entry(HlsMuxContext* context, double duration);

// Writes the whole playlist through a new IO_KIND_PLAYLIST stream of the factory in s->opaque,
// named s->url, and closes it. final adds "#EXT-X-ENDLIST". Gives 0, or AVERROR(EIO) when the host
// gives no stream (then nothing is written and no close_io is made).
int write_playlist(AVFormatContext* s, int final);

void free_playlist_entries(HlsMuxContext* context);

// The target duration step over one entry: a greater duration sets it to that duration rounded
// half up. Folded over the list oldest first it gives the largest duration rounded half up.
int32_t fold_target_duration(int32_t target_duration, double duration);
