/*
 * Puts the output side of a run together from its options and passes the run's calls on to the
 * parts. An OUTPUT path leads to a folder store and a URL to a remote one. Segments reach that
 * store directly or through the encrypting store. The playlist is the host's window when an option
 * needs it, else the library's. These choices are fixed at construction, and later methods test
 * the pointers instead of the options. Preparing the folder, continuing an earlier presentation
 * and starting uploads are separate steps.
 */
#include "segment/output/presentation_output.h"

#include <cstdio>
#include <utility>

#include "segment/store/http_address.h"
#include "segment/store/remote_url.h"
#include "segment/store/s3_address.h"
#include "segment/store/spool_folder.h"

namespace vxhls_segment {
namespace {

// The constructor makes keys_ and encrypting_ by this test, and writes_own_playlist() includes it,
// so keys never exist without a window to carry their tags.
bool encrypts(const OutputOptions& options) {
    return !options.encrypt_key_info.empty() || options.encrypt_rotate > 0;
}

// Key tags go into the host's playlist.
bool writes_own_playlist(const OutputOptions& options) {
    return options.list_size > 0 || options.continue_presentation || options.reconnect ||
           options.program_date_time || options.reports_segments || encrypts(options) ||
           options.keep_for > 0 || options.keep_size > 0 || is_remote_output(options.playlist_path);
}

// The address of a URL OUTPUT, by its scheme.
std::unique_ptr<RemoteAddress> make_address(const OutputOptions& options, std::string* error) {
    const std::string& output = options.playlist_path;
    if (is_http_url(output)) {
        return make_http_address(output, HttpSettings{options.http_header_file, options.ca_file},
                                 error);
    }
    if (output.rfind("s3://", 0) == 0) {
        return make_s3_address(
            output, S3Settings{options.s3_endpoint, options.s3_region, options.ca_file}, error);
    }
    *error = shown_url(output) +
             ": an OUTPUT URL is http://, https:// or s3:// (else a path to NAME.m3u8)";
    return nullptr;
}

std::unique_ptr<FolderStore> folder_store_for(const OutputOptions& options,
                                              const OutputFolder& folder, bool remote) {
    // Exactly one of remote_ and folder_store_ is set, and the constructor binds store_ to that
    // one.
    if (remote) return nullptr;
    return std::make_unique<FolderStore>(folder.path(), folder.playlist_name(),
                                         options.playlist_path, folder.file_mode());
}

KeySource key_source(const OutputOptions& options) {
    return KeySource{options.encrypt_key_info, options.encrypt_rotate, options.encrypt_key_uri};
}

// Key files: for their owner alone, whatever the umask lets other files be.
constexpr unsigned kKeyFileMode = 0600;

}  // namespace

std::unique_ptr<PresentationOutput> PresentationOutput::create(const OutputOptions& options,
                                                               Console& console,
                                                               std::string* error) {
    if (!is_remote_output(options.playlist_path)) {
        // This folder object serves only to split the playlist's name from the path; the
        // constructor builds the folder_ that prepare() uses.
        OutputFolder folder(options.playlist_path);
        return std::make_unique<PresentationOutput>(options, console, nullptr,
                                                    folder.playlist_name(), options.playlist_path);
    }
    RemoteUrl url;
    if (!split_remote_url(options.playlist_path, &url, error)) return nullptr;
    std::unique_ptr<RemoteAddress> address = make_address(options, error);
    if (address == nullptr) return nullptr;
    // It must end with the playlist's name: path_of() cuts that many characters off to find the
    // prefix for other objects.
    const std::string shown = url.shown_prefix + url.playlist_name;
    // The default spool folder is derived from the shown form of the URL, so the password plays no
    // part in it.
    const SpoolSettings spool{options.spool.empty() ? default_spool_folder(shown) : options.spool,
                              options.spool_size};
    auto store =
        std::make_unique<RemoteStore>(std::move(address), spool, console, options.show_requests);
    return std::make_unique<PresentationOutput>(options, console, std::move(store),
                                                url.playlist_name, shown);
}

// Members are initialised in the header's order of declaration, and the list depends on it.
// `remote` is moved from early, so later entries ask remote_. segment_store() reads encrypting_
// and store_ while window_ and files_ are being built, and playlist() reads window_ and library_
// for files_. Moving a declaration can make one of these read an unbuilt member. Options and
// console are kept by reference and must outlive this object.
PresentationOutput::PresentationOutput(const OutputOptions& options, Console& console,
                                       std::unique_ptr<RemoteStore> remote,
                                       std::string playlist_name, std::string shown_path)
    : options_(options),
      console_(console),
      playlist_path_(options.playlist_path),
      shown_path_(std::move(shown_path)),
      folder_(options.playlist_path),
      remote_(std::move(remote)),
      folder_store_(folder_store_for(options, folder_, remote_ != nullptr)),
      store_(remote_ != nullptr ? static_cast<OutputStore&>(*remote_) : *folder_store_),
      playlist_name_(std::move(playlist_name)),
      key_store_(folder_.path(), folder_.playlist_name(), playlist_path_, kKeyFileMode),
      keys_(encrypts(options) ? std::make_unique<SegmentKeys>(
                                    key_source(options), WindowPlaylist::stem_of(playlist_name_),
                                    key_store_, failure_)
                              : nullptr),
      encrypting_(keys_ != nullptr ? std::make_unique<EncryptingStore>(store_, *keys_) : nullptr),
      window_(writes_own_playlist(options)
                  ? std::make_unique<WindowPlaylist>(segment_store(), playlist_name_,
                                                     options.list_size, options.delete_segments,
                                                     options.program_date_time, failure_)
                  : nullptr),
      library_(store_, playlist_name_),
      files_(segment_store(), playlist(), playlist_name_, failure_),
      earlier_(folder_.path(), playlist_path_) {
    // window_ needs no null test here, because encryption alone makes the playlist the host's. The
    // callback holds `this`, so the object has to stay where create() allocated it.
    if (keys_ != nullptr) {
        window_->encrypt_segments(
            [this](const std::string& name, int64_t number, int64_t sequence) {
                return key_tag_for(name, number, sequence);
            });
    }
    // With the library's own playlist there is nothing left to set up: a retention limit or a URL
    // would have made a window.
    if (window_ == nullptr) return;
    window_->warn_through([this](const std::string& text) { console_.warning(text); });
    const RetentionLimits limits(options.keep_for, options.keep_size);
    window_->keep_within(limits, options.archive_playlist);
    // Files are removed for room only where the run removes files anyway, and only from a folder.
    if (folder_store_ != nullptr && (options.delete_segments || limits.active())) {
        folder_store_->make_room_with(window_.get());
    }
}

bool PresentationOutput::start_encryption(std::string* error) {
    if (keys_ == nullptr) return true;
    std::string warning;
    const bool started = keys_->start(error, &warning);
    // Shown whether or not the start succeeded, since the warning is separate from *error.
    if (!warning.empty()) console_.warning(warning);
    return started;
}

std::string PresentationOutput::encryption() const {
    if (keys_ == nullptr) return "";
    const int64_t keys = keys_->keys_used();
    return "AES-128, " + std::to_string(keys) + (keys == 1 ? " key" : " keys");
}

std::string PresentationOutput::path_of(const std::string& name) const {
    if (remote_ == nullptr) return folder_store_->path_of(name);
    // For a shown path ending in live/tv.m3u8, the last 7 characters go and "tv3.ts" gives
    // live/tv3.ts.
    return shown_path_.substr(0, shown_path_.size() - playlist_name_.size()) + name;
}

OutputStore& PresentationOutput::segment_store() {
    if (encrypting_ != nullptr) return *encrypting_;
    return store_;
}

// The key of the segment being named, which the encrypting store opens next: its tag for the
// playlist.
std::string PresentationOutput::key_tag_for(const std::string& name, int64_t number,
                                            int64_t sequence) {
    std::string warning;
    const SegmentKey& key = keys_->key_for(name, number, sequence, &warning);
    // A warning does not stop the segment: the key that came back is still the one tagged.
    if (!warning.empty()) console_.warning(warning);
    return key_tag(key);
}

bool PresentationOutput::prepare(std::string* error) {
    // A URL has no folder of its own; the spool is made when a segment first needs it.
    if (remote_ != nullptr) return true;
    return folder_.prepare(error);
}

void PresentationOutput::remove_created_folders() {
    // For a URL prepare() returns before it creates a folder, so there is nothing to undo.
    if (remote_ == nullptr) folder_.remove_created();
}

void PresentationOutput::start_uploads() {
    if (remote_ != nullptr) remote_->start();
}

bool PresentationOutput::finish_uploads(Console& console, std::string* error) {
    if (remote_ == nullptr) return true;
    // Counted before the drain, for the notice alone; the error below asks again for what is still
    // left.
    const size_t waiting = remote_->waiting();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options_.upload_drain);
    // No notice when the store has failed already: the failure is then what gets reported.
    if (waiting > 0 && remote_->failure().empty()) {
        console.warning("sending the " + std::to_string(waiting) + " queued requests to " +
                        remote_->shown() + " (for up to " + seconds + " s, --upload-drain)");
    }
    // The window is refreshed from within the drain, so the playlist can still change while the
    // queue empties.
    const bool sent = remote_->drain(options_.upload_drain, [this] {
        if (window_ != nullptr) window_->refresh();
    });
    if (sent) return true;
    // A store failure is the more telling reason and wins over the time limit. Otherwise, with 3
    // requests left after a limit of 30, the text says 3 requests were not sent within 30 s.
    if (!remote_->failure().empty()) {
        *error = remote_->failure();
    } else {
        *error = std::to_string(remote_->waiting()) + " requests to " + remote_->shown() +
                 " not sent within " + seconds + " s (--upload-drain)";
    }
    return false;
}

// files_ keeps the reference it got at construction, so window_ must not be replaced or reset
// afterwards.
PresentationPlaylist& PresentationOutput::playlist() {
    if (window_ != nullptr) return *window_;
    return library_;
}

// The playlist goes on first and the counters are shifted only if that succeeded, so a refused
// continuation leaves files_ as it was. Call it before start_uploads(), as the remote branch reads
// from the origin.
bool PresentationOutput::continue_earlier(std::string* error) {
    if (window_ == nullptr) return true;
    if (remote_ != nullptr) {
        if (!remote_earlier_.continue_in(*remote_, playlist_name_, shown_path_, *window_, error)) {
            return false;
        }
        files_.shift_counters(remote_earlier_.continued().counters());
        return true;
    }
    if (!earlier_.continue_in(*window_, error)) return false;
    files_.shift_counters(earlier_.continued().counters());
    return true;
}

const ContinuedRun& PresentationOutput::continued() const {
    return remote_ != nullptr ? remote_earlier_.continued() : earlier_.continued();
}

void PresentationOutput::date_from(int64_t unix_ms, const std::string& origin) {
    if (window_ == nullptr) return;
    window_->date_from(unix_ms);
    // The first origin stays for the summary: later calls move the clock but not this text. Only
    // correct_start() overwrites it.
    if (date_times_from_.empty()) date_times_from_ = origin;
}

void PresentationOutput::correct_start(int64_t unix_ms, const std::string& origin) {
    if (window_ == nullptr) return;
    window_->correct_start(unix_ms);
    date_times_from_ = origin;
}

void PresentationOutput::report_to(PresentationEvents* events) {
    // Without a window the observer is dropped silently; reports_segments in the options is what
    // ensures there is one.
    if (window_ != nullptr) window_->report_to(events);
}

void PresentationOutput::next_muxer() {
    // Null ends the shift that continue_earlier() may have set, which was meant for the first
    // muxer's stream only.
    files_.shift_counters(nullptr);
    playlist().next_muxer();
}

}  // namespace vxhls_segment
