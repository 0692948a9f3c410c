// The AES-128 keys of an encrypted presentation, one chosen for each segment as it opens. Either
// an outside process keeps them in a key-info file, read again at every segment (line 1 the key's
// URI for the playlist, line 2 the path of its 16-byte file, optional line 3 the IV in hex), so
// that it can rotate them while the run goes on; or the tool makes a fresh random key every N
// segments, writes it through the key store (mode 0600 in a folder) under the last part of its
// URI, and lists it. Without an IV of its own a segment's IV is its media sequence number, a
// 128-bit big-endian integer (RFC 8216, 5.2); the tag gives it either way. Key bytes never go
// into a message.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "segment/store/output_failure.h"
#include "segment/store/output_store.h"

namespace vxhls_segment {

using AesBlock = std::array<uint8_t, 16>;

// What a segment is encrypted with, and how the playlist names it.
struct SegmentKey {
    AesBlock key{};
    AesBlock iv{};
    std::string uri;
};

// The #EXT-X-KEY line (with its line end) that lists `key` before its segments.
std::string key_tag(const SegmentKey& key);

// How the keys come: from a key-info file, or made every `rotate_every` segments.
struct KeySource {
    std::string key_info_path;  // --encrypt; empty: rotation
    int32_t rotate_every = 0;   // --encrypt-rotate
    std::string uri_template;   // --encrypt-key-uri: "{n}" is the key's first segment number
};

// A key-info file and the key it names.
struct KeyInfo {
    std::string uri;
    std::string key_path;
    AesBlock key{};
    std::optional<AesBlock> iv;
};
// Reads the key-info file at `path` and its key: false with a one-line reason (the file, the
// line, what is wrong) when it is not one or its key cannot be used.
bool read_key_info(const std::string& path, KeyInfo* out, std::string* error);

class SegmentKeys {
public:
    // Rotated keys go into `key_store`, named after `playlist_stem` unless the template names
    // them; a key that cannot be written there goes to `failure`.
    SegmentKeys(KeySource source, std::string playlist_stem, OutputStore& key_store,
                OutputFailure& failure);

    // Before anything is written: the key-info file read, or the URI template checked. False
    // with a one-line reason when the run cannot encrypt; `warning` gets a line worth telling.
    bool start(std::string* error, std::string* warning);

    // The key of the segment file `name`, numbered `number`, listed with media sequence number
    // `sequence`. A key-info file that went wrong since leaves the key as it was, with a one-line
    // `warning` (once for each problem).
    const SegmentKey& key_for(const std::string& name, int64_t number, int64_t sequence,
                              std::string* warning);
    // The key given last, when it was given for `name`; else null.
    const SegmentKey* key_of(const std::string& name) const {
        return name == keyed_segment_ ? &current_ : nullptr;
    }
    // The segment file `name` is gone: a rotated key whose segment files are all gone, and that
    // no segment to come takes, goes too.
    void segment_removed(const std::string& name);

    // How many keys the segments were given: a new one whenever the key or its URI changed.
    int64_t keys_used() const { return keys_used_; }

private:
    void check_permissions(const std::string& key_path, std::string* warning);
    void rotate(int64_t number);

    KeySource source_;
    OutputStore& key_store_;
    OutputFailure& failure_;
    KeyInfo info_;              // the key in use: the file's, or the one made last
    std::string last_problem_;  // the key-info file's problem told last; empty: none
    SegmentKey current_;
    std::string keyed_segment_;  // the segment current_ was given for
    int64_t segments_ = 0;
    int64_t keys_used_ = 0;
    // Rotated keys: the key file of each segment file there, and how many of them each key has.
    std::map<std::string, std::string> key_file_of_;
    std::map<std::string, int64_t> segment_files_of_;
    std::string current_key_file_;
};

}  // namespace vxhls_segment
