#include "segment/output/presentation_output.h"

namespace vxhls_segment {
namespace {

bool encrypts(const OutputOptions& options) {
    return !options.encrypt_key_info.empty() || options.encrypt_rotate > 0;
}

// Key tags go into the host's playlist.
bool writes_own_playlist(const OutputOptions& options) {
    return options.list_size > 0 || options.continue_presentation || options.reconnect ||
           options.program_date_time || options.reports_segments || encrypts(options);
}

KeySource key_source(const OutputOptions& options) {
    return KeySource{options.encrypt_key_info, options.encrypt_rotate, options.encrypt_key_uri};
}

// Key files: for their owner alone, whatever the umask lets other files be.
constexpr unsigned kKeyFileMode = 0600;

}  // namespace

PresentationOutput::PresentationOutput(const OutputOptions& options, Console& console)
    : console_(console),
      playlist_path_(options.playlist_path),
      folder_(options.playlist_path),
      store_(folder_.path(), folder_.playlist_name(), playlist_path_, folder_.file_mode()),
      key_store_(folder_.path(), folder_.playlist_name(), playlist_path_, kKeyFileMode),
      keys_(encrypts(options)
                ? std::make_unique<SegmentKeys>(key_source(options),
                                                WindowPlaylist::stem_of(folder_.playlist_name()),
                                                key_store_, failure_)
                : nullptr),
      encrypting_(keys_ != nullptr ? std::make_unique<EncryptingStore>(store_, *keys_) : nullptr),
      window_(writes_own_playlist(options)
                  ? std::make_unique<WindowPlaylist>(segment_store(), folder_.playlist_name(),
                                                     options.list_size, options.delete_segments,
                                                     options.program_date_time, failure_)
                  : nullptr),
      library_(store_, folder_.playlist_name()),
      files_(segment_store(), playlist(), folder_.playlist_name(), failure_),
      earlier_(folder_.path(), playlist_path_) {
    if (keys_ != nullptr) {
        window_->encrypt_segments(
            [this](const std::string& name, int64_t number, int64_t sequence) {
                return key_tag_for(name, number, sequence);
            });
    }
}

bool PresentationOutput::start_encryption(std::string* error) {
    if (keys_ == nullptr) return true;
    std::string warning;
    const bool started = keys_->start(error, &warning);
    if (!warning.empty()) console_.warning(warning);
    return started;
}

std::string PresentationOutput::encryption() const {
    if (keys_ == nullptr) return "";
    const int64_t keys = keys_->keys_used();
    return "AES-128, " + std::to_string(keys) + (keys == 1 ? " key" : " keys");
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
    if (!warning.empty()) console_.warning(warning);
    return key_tag(key);
}

PresentationPlaylist& PresentationOutput::playlist() {
    if (window_ != nullptr) return *window_;
    return library_;
}

bool PresentationOutput::continue_earlier(std::string* error) {
    if (window_ == nullptr) return true;
    if (!earlier_.continue_in(*window_, error)) return false;
    files_.shift_counters(earlier_.counter_shift());
    return true;
}

void PresentationOutput::date_from(int64_t unix_ms, const std::string& origin) {
    if (window_ == nullptr) return;
    window_->date_from(unix_ms);
    if (date_times_from_.empty()) date_times_from_ = origin;
}

void PresentationOutput::correct_start(int64_t unix_ms, const std::string& origin) {
    if (window_ == nullptr) return;
    window_->correct_start(unix_ms);
    date_times_from_ = origin;
}

void PresentationOutput::report_to(PresentationEvents* events) {
    if (window_ != nullptr) window_->report_to(events);
}

void PresentationOutput::next_muxer() {
    files_.shift_counters(nullptr);
    playlist().next_muxer();
}

}  // namespace vxhls_segment
