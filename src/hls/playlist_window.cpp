#include "hls/playlist_window.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bridge/custom_io_factory.h"
#include "hls/hls_mux_context.h"
#include "hls/url_basename.h"

namespace {

// Grows an av_realloc'd array to hold at least `needed` elements. Gives false, with the array
// unchanged, when memory runs out.
template <typename T, typename Count>
bool reserve(T** array, Count* capacity, int64_t needed) {
    if (needed <= *capacity) return true;
    int64_t grown = static_cast<int64_t>(*capacity) + static_cast<int64_t>(*capacity) / 4 + 64;
    if (grown < needed) grown = needed;
    if (grown > static_cast<int64_t>(INT32_MAX) && sizeof(Count) == 4) grown = INT32_MAX;
    if (grown < needed) return false;
    void* moved = av_realloc(*array, static_cast<size_t>(grown) * sizeof(T));
    if (moved == nullptr) return false;
    *array = static_cast<T*>(moved);
    *capacity = static_cast<Count>(grown);
    return true;
}

// Moves the listed entries and text to the front once the dropped part outweighs the rest.
void compact(PlaylistWindow& window, int32_t count) {
    if (window.first > count) {
        std::memmove(window.entries, window.entries + window.first,
                     static_cast<size_t>(count) * sizeof(PlaylistEntry));
        window.first = 0;
    }
    const int64_t listed = window.text_end - window.text_start;
    if (window.text_start > listed) {
        std::memmove(window.text, window.text + window.text_start, static_cast<size_t>(listed));
        window.text_start = 0;
        window.text_end = listed;
    }
}

}  // namespace

int32_t fold_target_duration(int32_t target_duration, double duration) {
    if (!(duration > target_duration)) return target_duration;
    const double rounded = std::floor(duration + 0.5);
    // Durations beyond int's range come only from absurd time bases; they saturate.
    if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int32_t>(rounded);
}

int append_playlist_entry(HlsMuxContext* context, double duration) {
    PlaylistWindow& window = context->playlist;
    const char* url =
        context->ts_ctx != nullptr && context->ts_ctx->url != nullptr ? context->ts_ctx->url : "";
    const char* name = url_basename(url);
    size_t name_size = std::strlen(name);
    if (name_size > static_cast<size_t>(kPlaylistEntryNameMax)) name_size = kPlaylistEntryNameMax;
    const char* base_url = context->hls_base_url;
    const size_t base_size = base_url != nullptr ? std::strlen(base_url) : 0;

    char extinf[400];  // "%f" of any double fits
    const int extinf_size = std::snprintf(extinf, sizeof extinf, "#EXTINF:%f,\n", duration);
    if (extinf_size < 0) return AVERROR(EINVAL);
    const int64_t text_size = static_cast<int64_t>(extinf_size) + static_cast<int64_t>(base_size) +
                              static_cast<int64_t>(name_size) + 1;
    if (text_size > INT32_MAX) return AVERROR(EINVAL);

    const int32_t count = context->entry_count;
    if (!reserve(&window.entries, &window.capacity,
                 static_cast<int64_t>(window.first) + count + 1) ||
        !reserve(&window.text, &window.text_capacity, window.text_end + text_size)) {
        return AVERROR(ENOMEM);
    }

    window.entries[window.first + count] = PlaylistEntry{duration, static_cast<int32_t>(text_size)};
    char* line = window.text + window.text_end;
    std::memcpy(line, extinf, static_cast<size_t>(extinf_size));
    line += extinf_size;
    if (base_size > 0) std::memcpy(line, base_url, base_size);
    line += base_size;
    std::memcpy(line, name, name_size);
    line[name_size] = '\n';
    window.text_end += text_size;

    if (context->hls_list_size != 0 && count >= context->hls_list_size) {
        // The oldest entry drops out; the target duration is that of the remaining window.
        window.text_start += window.entries[window.first].text_size;
        ++window.first;
        int32_t target = 0;
        for (int32_t i = 0; i < count; ++i) {
            target = fold_target_duration(target, window.entries[window.first + i].duration);
        }
        window.target_duration = target;
        compact(window, count);
    } else {
        context->entry_count = count + 1;
        window.target_duration = fold_target_duration(window.target_duration, duration);
    }
    ++context->sequence;
    return 0;
}

int write_playlist(AVFormatContext* s, int final) {
    auto* context = static_cast<HlsMuxContext*>(s->priv_data);
    const auto* factory = static_cast<const CustomIoFactory*>(s->opaque);
    const PlaylistWindow& window = context->playlist;

    int64_t media_sequence =
        static_cast<int64_t>(static_cast<uint64_t>(context->sequence) - context->entry_count);
    if (context->start_number > media_sequence) media_sequence = context->start_number;

    context->playlist_io = nullptr;
    context->playlist_io = open_stream(*factory, s->url, IO_KIND_PLAYLIST);
    if (context->playlist_io == nullptr) return AVERROR(EIO);

    char header[160];
    const int header_size = std::snprintf(
        header, sizeof header,
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:%" PRId64 "\n",
        window.target_duration, media_sequence);
    avio_write(context->playlist_io, reinterpret_cast<const unsigned char*>(header), header_size);
    av_log(s, AV_LOG_VERBOSE, "EXT-X-MEDIA-SEQUENCE:%" PRId64 "\n", media_sequence);
    const int64_t text_size = window.text_end - window.text_start;
    for (int64_t written = 0; written < text_size;) {
        const int64_t chunk = text_size - written < INT32_MAX ? text_size - written : INT32_MAX;
        avio_write(
            context->playlist_io,
            reinterpret_cast<const unsigned char*>(window.text + window.text_start + written),
            static_cast<int>(chunk));
        written += chunk;
    }
    if (final) {
        static const char kEndList[] = "#EXT-X-ENDLIST\n";
        avio_write(context->playlist_io, reinterpret_cast<const unsigned char*>(kEndList),
                   sizeof kEndList - 1);
    }
    close_stream(*factory, &context->playlist_io, 0.0, IO_KIND_PLAYLIST, 0, 0, 0);
    return 0;
}

void free_playlist_entries(HlsMuxContext* context) {
    av_freep(&context->playlist.entries);
    av_freep(&context->playlist.text);
}
