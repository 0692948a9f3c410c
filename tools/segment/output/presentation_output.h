// The output side of a run, put together: the folder (segment/output/output_folder.h) and its
// store (segment/output/folder_store.h), the presentation's playlist, the library's own or, with
// --list-size, --continue, --reconnect, --keep-for or --keep-size, the host's
// (segment/output/window_playlist.h), the segment files behind the library's callbacks
// (segment/output/segment_files.h), and with
// --continue the earlier presentation (segment/output/earlier_presentation.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "segment/common/options.h"
#include "segment/common/written_counts.h"
#include "segment/output/earlier_presentation.h"
#include "segment/output/folder_store.h"
#include "segment/output/library_playlist.h"
#include "segment/output/output_failure.h"
#include "segment/output/output_folder.h"
#include "segment/output/presentation_playlist.h"
#include "segment/output/segment_files.h"
#include "segment/output/window_playlist.h"
#include "vxhls.h"

namespace vxhls_segment {

class PresentationOutput {
public:
    explicit PresentationOutput(const OutputOptions& options);

    // Creates the folder if missing and proves it writable. False with a reason otherwise.
    bool prepare(std::string* error) { return folder_.prepare(error); }
    // Removes the folders prepare() created, for a run that ends before writing anything.
    void remove_created_folders() { folder_.remove_created(); }

    // Where the output's warnings go (the disk full, files removed to make room).
    void warn_through(std::function<void(const std::string&)> warn);

    // The presentation of an earlier run in the folder (segment/output/earlier_presentation.h).
    const EarlierPresentation& earlier() const { return earlier_; }
    // --continue: goes on from it; false with a one-line reason when it cannot be continued.
    bool continue_earlier(std::string* error);

    // The factory for HlsMuxerSettings; it serves one muxer at a time.
    CustomIoFactory* factory() { return files_.factory(); }
    // The muxer is being released, and then has been (HlsMuxerRelease returned): the playlist is
    // written whole, with #EXT-X-ENDLIST when `final`.
    void muxer_releasing() { playlist().muxer_releasing(); }
    void muxer_released(bool final) { playlist().muxer_released(final); }
    // Another muxer comes, after the last was released: its first segment follows a discontinuity
    // and its stream starts afresh, counters included.
    void next_muxer();
    // With --program-date-time: the next segment opened starts at `unix_ms` on the wall clock,
    // which comes from `origin` (for the summary).
    void date_from(int64_t unix_ms, const std::string& origin);
    // The source told its start (`unix_ms`) only once it streamed: the date-times follow it from
    // the next segment listed.
    void correct_start(int64_t unix_ms, const std::string& origin);
    // Where the first start came from, and the source's own when it told it later.
    const std::string& date_times_from() const { return date_times_from_; }

    // The first write failure, empty while every byte went where it belongs.
    const std::string& failure() const { return failure_.text(); }
    const std::string& playlist_path() const { return playlist_path_; }
    const WrittenCounts& counts() const { return files_.counts(); }

private:
    PresentationPlaylist& playlist();

    std::string playlist_path_;
    OutputFolder folder_;
    FolderStore store_;
    OutputFailure failure_;
    std::unique_ptr<WindowPlaylist> window_;  // the playlist, when it is the host's
    LibraryPlaylist library_;                 // else
    SegmentFiles files_;
    EarlierPresentation earlier_;
    std::string date_times_from_;
};

}  // namespace vxhls_segment
