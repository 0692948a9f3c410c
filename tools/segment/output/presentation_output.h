// The output side of a run, put together: the store, a local folder
// (segment/store/output_folder.h, segment/store/folder_store.h) or, for a URL OUTPUT, a remote
// origin (segment/store/remote_store.h over segment/store/http_address.h or
// segment/store/s3_address.h); the presentation's playlist, the library's own or, with
// --list-size, --continue, --reconnect, --keep-for, --keep-size, a URL, --events, --on-segment or
// encryption, the host's
// (segment/output/window_playlist.h); the segment files behind the library's callbacks
// (segment/output/segment_files.h); with --continue the earlier presentation
// (segment/output/earlier_presentation.h, or for a URL segment/output/remote_earlier.h); and with
// --encrypt or --encrypt-rotate the keys (segment/store/segment_key.h) and the store that
// encrypts the segments on their way into the other (segment/store/encrypting_store.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "segment/common/console.h"
#include "segment/common/options.h"
#include "segment/common/upload_counts.h"
#include "segment/common/written_counts.h"
#include "segment/output/earlier_presentation.h"
#include "segment/output/library_playlist.h"
#include "segment/output/presentation_events.h"
#include "segment/output/presentation_playlist.h"
#include "segment/output/remote_earlier.h"
#include "segment/output/segment_files.h"
#include "segment/output/window_playlist.h"
#include "segment/store/encrypting_store.h"
#include "segment/store/folder_store.h"
#include "segment/store/output_failure.h"
#include "segment/store/output_folder.h"
#include "segment/store/remote_store.h"
#include "segment/store/segment_key.h"
#include "vxhls.h"

namespace vxhls_segment {

class PresentationOutput {
public:
    // The output of `options`; null with a one-line *error when its URL cannot be used. Warnings
    // of a remote store's uploads go to `console`.
    static std::unique_ptr<PresentationOutput> create(const OutputOptions& options,
                                                      Console& console, std::string* error);

    // With --encrypt or --encrypt-rotate, before anything is written: the key-info file read, or
    // the key URI checked. False with a one-line reason when the run cannot encrypt.
    bool start_encryption(std::string* error);

    // A folder: creates it if missing and proves it writable. False with a reason otherwise.
    bool prepare(std::string* error);
    // Removes the folders prepare() created, for a run that ends before writing anything.
    void remove_created_folders();
    // A URL: the upload thread starts (after --continue has read the earlier presentation).
    void start_uploads();
    // A URL: sends what is queued, for up to --upload-drain seconds, saying so when anything
    // waits (on `console`). False with a one-line *error when not everything reached the origin.
    bool finish_uploads(Console& console, std::string* error);

    // Whether OUTPUT is a URL.
    bool remote() const { return remote_ != nullptr; }
    // Whether the playlist is there already: a presentation of an earlier run.
    bool earlier_exists() const { return remote_ == nullptr && earlier_.playlist_exists(); }
    // --continue: goes on from it; false with a one-line reason when it cannot be continued.
    bool continue_earlier(std::string* error);
    // What --continue learnt of the earlier presentation, in a folder or at the origin: where it
    // ends, what its playlist lost, this run's first segment after it.
    const ContinuedRun& continued() const;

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

    // What the host's playlist lists, writes and removes goes to `events` (--events,
    // --on-segment, which make the playlist the host's).
    void report_to(PresentationEvents* events);
    // Where the object `name` is, as a path.
    std::string path_of(const std::string& name) const;
    // How the segments were encrypted, for the summary ("AES-128, 4 keys"); empty: they were not.
    std::string encryption() const;

    // The first write failure, empty while every byte went where it belongs.
    const std::string& failure() const { return failure_.text(); }
    // OUTPUT as messages show it (a URL without its password).
    const std::string& playlist_path() const { return shown_path_; }
    const WrittenCounts& counts() const { return files_.counts(); }
    // A URL's uploads so far; for a folder, counts whose `remote` is false.
    UploadCounts uploads() const { return remote_ ? remote_->counts() : UploadCounts{}; }

    // Warnings of the run's course (a key that could not be read again, files removed for room on
    // a full disk) go to `console`.
    PresentationOutput(const OutputOptions& options, Console& console,
                       std::unique_ptr<RemoteStore> remote, std::string playlist_name,
                       std::string shown_path);

private:
    PresentationPlaylist& playlist();
    // Where the segments go: through the encrypting store when they are encrypted.
    OutputStore& segment_store();
    std::string key_tag_for(const std::string& name, int64_t number, int64_t sequence);

    const OutputOptions& options_;
    Console& console_;
    std::string playlist_path_;
    std::string shown_path_;
    OutputFolder folder_;
    std::unique_ptr<RemoteStore> remote_;        // the store of a URL
    std::unique_ptr<FolderStore> folder_store_;  // else
    OutputStore& store_;
    std::string playlist_name_;
    FolderStore key_store_;  // a folder's keys: files readable by their owner only
    OutputFailure failure_;
    std::unique_ptr<SegmentKeys> keys_;  // when the segments are encrypted
    std::unique_ptr<EncryptingStore> encrypting_;
    std::unique_ptr<WindowPlaylist> window_;  // the playlist, when it is the host's
    LibraryPlaylist library_;                 // the playlist, when it is the library's
    SegmentFiles files_;
    EarlierPresentation earlier_;
    RemoteEarlier remote_earlier_;
    std::string date_times_from_;
};

}  // namespace vxhls_segment
