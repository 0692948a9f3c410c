// The tool's side of the library's callback contract: every segment becomes a file in the
// playlist's folder, and every writing of the playlist replaces the playlist file whole
// (segment/output/replacing_file.h). With --list-size, --continue or --reconnect the playlist is
// the host's own (segment/output/retention_window.h), written where the library writes its full
// one, and the library's text is discarded: the host then names the segment files itself, counting
// on across the muxers of a run and from an earlier run's playlist, where the library's numbers
// start again at 0 with every muxer.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "segment/common/options.h"
#include "segment/common/written_counts.h"
#include "segment/output/continuity_counters.h"
#include "segment/output/earlier_playlist.h"
#include "segment/output/output_folder.h"
#include "segment/output/presentation_end.h"
#include "segment/output/retention_window.h"
#include "vxhls.h"

namespace vxhls_segment {

class FileHost {
public:
    explicit FileHost(const OutputOptions& options);
    ~FileHost();
    FileHost(const FileHost&) = delete;
    FileHost& operator=(const FileHost&) = delete;

    // Creates the folder if missing and proves it writable. False with a reason otherwise.
    bool prepare(std::string* error) { return folder_.prepare(error); }
    // Removes the folders prepare() created, for a run that ends before writing anything.
    void remove_created_folders() { folder_.remove_created(); }

    // Whether the playlist file is there already: a presentation of an earlier run.
    bool earlier_playlist_exists() const;
    // --continue: goes on from the earlier playlist, when there is one, numbering the segments on
    // after the highest segment file in the folder, so that none is written over. False with a
    // one-line reason when it cannot be continued: not this tool's (another version, an unknown
    // tag, other names) or not a regular file. A damaged one (cut off, listing files that are
    // gone) is continued from what is whole of it; damage_note() says what was left out.
    bool continue_earlier(std::string* error);
    // After continue_earlier() went on from an earlier playlist: the name of this run's first
    // segment; else empty.
    const std::string& continued_from() const { return continued_from_; }
    // After continue_earlier(): a one-line warning of what the earlier playlist lost or left out,
    // or of segment files there without a playlist; empty when there is nothing to say.
    const std::string& damage_note() const { return damage_note_; }
    // After continue_earlier() went on from an earlier playlist with segments: where its
    // presentation ends, for this run's clock to go on from; else an end not known.
    const PresentationEnd& earlier_end() const { return earlier_end_; }

    // The factory for HlsMuxerSettings; it serves one muxer (segment/output/open_io_binding.h).
    CustomIoFactory* factory();

    // Says that the muxer is being released: the playlist it writes from now on is its last.
    // With the host's playlist, that playlist follows once the last segment is closed, with
    // #EXT-X-ENDLIST when `final`; otherwise another muxer follows (next_muxer()).
    void muxer_releasing(bool final) {
        releasing_ = true;
        release_final_ = final;
    }
    // Another muxer comes, after the last was released: its first segment follows a discontinuity.
    // Only with the host's playlist (writes_own_playlist()).
    void next_muxer();
    bool writes_own_playlist() const { return window_ != nullptr; }

    // The first write failure, empty while every byte went where it belongs.
    const std::string& failure() const { return failure_; }

    const std::string& playlist_path() const { return playlist_path_; }
    const WrittenCounts& stats() const { return stats_; }

private:
    struct Sink;
    static void open_io(CustomIO** slot, const char* name, IoKind kind);
    static void close_io(CustomIO** handle, double duration, IoKind kind, int64_t first_pts,
                         int64_t last_pts, int32_t flags);
    static int32_t write_bytes(void* opaque, uint8_t* buf, int32_t size);
    std::unique_ptr<Sink> open_sink(const char* name, IoKind kind);
    int32_t write_to_sink(Sink& sink, const uint8_t* buf, int32_t size);
    void finish_sink(Sink& sink, double duration);
    void write_window_playlist(bool final);
    bool replace_playlist(const std::string& text);
    void fail(const std::string& what);

    std::string segment_name(const char* library_name);
    std::vector<std::string> segment_files() const;
    std::vector<std::string> unlisted(const std::vector<std::string>& files,
                                      const EarlierPlaylist& earlier) const;
    std::string unlisted_range(int64_t first, int64_t last) const;
    std::string damage_note(const EarlierPlaylist& earlier) const;

    std::string playlist_path_;
    OutputFolder folder_;
    std::string segment_stem_;  // with the host's playlist: segments are stem + number + .ts
    int64_t next_segment_number_ = 0;
    std::string continued_from_;
    std::string damage_note_;
    PresentationEnd earlier_end_;
    CounterShift counter_shift_;   // where the earlier presentation's counters ended
    bool shift_counters_ = false;  // this muxer's segments continue them
    std::vector<uint8_t> counter_scratch_;
    std::set<Sink*> open_sinks_;  // owned: the library holds them until close_io
    CustomIoFactory* factory_ = nullptr;
    std::string failure_;
    std::unique_ptr<RetentionWindow> window_;
    WrittenCounts stats_;
    std::vector<uint8_t> spare_buffer_;  // the write buffer of the last segment closed
    bool releasing_ = false;
    bool release_final_ = true;
    bool final_playlist_due_ = false;  // the library wrote its last playlist; the window's
                                       // follows once the last segment is closed
};

}  // namespace vxhls_segment
