/*
 * Chooses the AES key, IV and URI of each segment and renders them as a playlist tag. start() must
 * run first: it loads the key-info file or checks the URI template. key_for() then runs once per
 * segment and either reads the key-info file again or calls rotate() at every Nth segment; both
 * leave the result in info_, from which current_ is built. For rotated keys two maps count the
 * segment files under each key file, so that segment_removed() can delete a key file after its
 * last segment.
 */
#include "segment/store/segment_key.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace vxhls_segment {
namespace {

constexpr char kNumber[] = "{n}";
// A key-info file holds three short lines; anything much longer is not one.
constexpr std::streamsize kMaxKeyInfoBytes = 64 * 1024;

std::string hex(const AesBlock& block) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : block) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 32 hex digits, "0x" before them or not.
bool read_iv(std::string text, AesBlock* out) {
    if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0) text.erase(0, 2);
    if (text.size() != 32) return false;
    for (size_t i = 0; i < 16; ++i) {
        const int high = hex_digit(text[2 * i]);
        const int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        (*out)[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

AesBlock sequence_iv(int64_t sequence) {
    AesBlock iv{};
    auto value = static_cast<uint64_t>(sequence);
    // The lowest byte goes last and bytes 0 to 7 stay zero: sequence 258 (0x0102) gives iv[14] = 1
    // and iv[15] = 2.
    for (size_t i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(value >> (8 * i));
    return iv;
}

// A URI the playlist can quote: no quote, no control character.
bool is_quotable(const std::string& uri) {
    // Read as unsigned, bytes of 0x80 and up, as in UTF-8, pass; as negative chars they would fall
    // under 0x20.
    for (unsigned char c : uri) {
        if (c == '"' || c < 0x20 || c == 0x7F) return false;
    }
    return !uri.empty();
}

std::string trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    return line;
}

bool read_key(const std::string& path, AesBlock* key, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = std::strerror(errno);
        return false;
    }
    // One byte more than a key, so that a longer file shows: a 16-byte key with a newline after it
    // reads as 17 and is refused.
    char bytes[17];
    in.read(bytes, sizeof bytes);
    const std::streamsize size = in.gcount();
    if (in.bad()) {
        *why = std::strerror(errno);
        return false;
    }
    if (size != 16) {
        *why = size < 16 ? std::to_string(size) + " bytes, not 16" : "longer than 16 bytes";
        return false;
    }
    std::memcpy(key->data(), bytes, 16);
    return true;
}

// The template with "{n}" as `number`.
std::string expand(const std::string& uri_template, int64_t number) {
    std::string uri = uri_template;
    const std::string digits = std::to_string(number);
    for (size_t at = uri.find(kNumber); at != std::string::npos;
         at = uri.find(kNumber, at + digits.size())) {
        uri.replace(at, sizeof kNumber - 1, digits);
    }
    return uri;
}

// The key file's name beside the playlist: the URI's last path part, without a query or fragment.
std::string key_file_name(const std::string& uri) {
    // The query goes first, since it may hold a slash of its own: "keys/a-7.key?p=x/y" gives
    // "a-7.key". With no slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string path = uri.substr(0, uri.find_first_of("?#"));
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

std::string key_tag(const SegmentKey& key) {
    return "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key.uri + "\",IV=0x" + hex(key.iv) + "\n";
}

bool read_key_info(const std::string& path, KeyInfo* out, std::string* error) {
    const auto refuse = [&](const std::string& why) {
        *error = "key info " + path + ": " + why;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return refuse(std::strerror(errno));
    // Room for one byte past the limit: a count of 65537 tells a file that is too large from one
    // of exactly 64 KiB.
    std::vector<char> bytes(static_cast<size_t>(kMaxKeyInfoBytes) + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return refuse(std::strerror(errno));
    if (in.gcount() > kMaxKeyInfoBytes) return refuse("larger than 64 KiB: not a key-info file");
    std::istringstream text(std::string(bytes.data(), static_cast<size_t>(in.gcount())));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(trimmed(line));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() < 2) return refuse("needs the key's URI on line 1 and its file on line 2");
    if (lines.size() > 3) return refuse("line 4: more than URI, key file and IV");
    // Filled apart from *out, which changes only after the key has been read too: on failure the
    // caller still has its previous key.
    KeyInfo info;
    info.uri = lines[0];
    info.key_path = lines[1];
    if (!is_quotable(info.uri)) {
        return refuse("line 1: the key's URI is empty or holds a quote or control character");
    }
    if (info.key_path.empty()) return refuse("line 2: no key file");
    if (lines.size() == 3 && !lines[2].empty()) {
        AesBlock iv{};
        if (!read_iv(lines[2], &iv)) return refuse("line 3: the IV is not 32 hex digits");
        info.iv = iv;
    }
    std::string why;
    if (!read_key(info.key_path, &info.key, &why)) {
        *error = "key file " + info.key_path + " (from " + path + "): " + why;
        return false;
    }
    *out = std::move(info);
    return true;
}

SegmentKeys::SegmentKeys(KeySource source, std::string playlist_stem, OutputStore& key_store,
                         OutputFailure& failure)
    : source_(std::move(source)), key_store_(key_store), failure_(failure) {
    if (source_.uri_template.empty()) source_.uri_template = playlist_stem + "-{n}.key";
}

bool SegmentKeys::start(std::string* error, std::string* warning) {
    if (!source_.key_info_path.empty()) {
        // Besides showing a bad file at the start, this leaves in info_ the key that key_for()
        // falls back on when a later read fails.
        if (!read_key_info(source_.key_info_path, &info_, error)) return false;
        check_permissions(info_.key_path, warning);
        return true;
    }
    const std::string name = key_file_name(source_.uri_template);
    // "{n}" in a folder name is not enough: "keys/{n}/k.key" would give every key the file name
    // k.key.
    if (source_.uri_template.find(kNumber) == std::string::npos ||
        name.find(kNumber) == std::string::npos) {
        *error = "--encrypt-key-uri " + source_.uri_template +
                 ": the last part of the URI needs {n}, the number of each key's first segment, "
                 "so that every key gets a file of its own";
        return false;
    }
    if (!is_quotable(source_.uri_template) || name == kNumber || name[0] == '.') {
        *error = "--encrypt-key-uri " + source_.uri_template +
                 ": not a URI whose last part can name a file beside the playlist";
        return false;
    }
    // A key must not take the name of a segment or a playlist beside it.
    const auto ends_with = [&name](const std::string& end) {
        return name.size() >= end.size() &&
               name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (ends_with(".ts") || ends_with(".m3u8")) {
        *error = "--encrypt-key-uri " + source_.uri_template +
                 ": the key files would be named like segments or playlists";
        return false;
    }
    return true;
}

// Call it once for each segment, in order, as each call advances the count that drives rotation.
// The reference returned is to current_, which the next call overwrites.
const SegmentKey& SegmentKeys::key_for(const std::string& name, int64_t number, int64_t sequence,
                                       std::string* warning) {
    const SegmentKey before = current_;
    if (source_.key_info_path.empty()) {
        // Counts from 0, so the first segment makes a key: with rotate_every 3 the calls 0, 3 and
        // 6 rotate. It must not be 0 in this mode.
        if (segments_ % source_.rotate_every == 0) rotate(number);
        key_file_of_[name] = current_key_file_;
        ++segment_files_of_[current_key_file_];
    } else {
        KeyInfo info;
        std::string problem;
        if (read_key_info(source_.key_info_path, &info, &problem)) {
            // Compared before info_ is replaced: the mode is looked at again only when the file
            // names another key path.
            if (info.key_path != info_.key_path) check_permissions(info.key_path, warning);
            info_ = std::move(info);
            last_problem_.clear();
        } else if (problem != last_problem_) {
            // The key stays the last one read: a rotation half done does not stop the camera.
            *warning = problem + "; the segments go on with the key read before";
            last_problem_ = problem;
        }
    }
    ++segments_;
    current_.key = info_.key;
    current_.uri = info_.uri;
    // rotate() clears the IV, so under a rotated key it follows the sequence number; an IV from
    // the key-info file is used as it is for every segment.
    current_.iv = info_.iv ? *info_.iv : sequence_iv(sequence);
    if (segments_ == 1 || current_.key != before.key || current_.uri != before.uri) ++keys_used_;
    keyed_segment_ = name;
    return current_;
}

void SegmentKeys::segment_removed(const std::string& name) {
    const auto segment = key_file_of_.find(name);
    if (segment == key_file_of_.end()) return;
    const std::string key_file = segment->second;
    key_file_of_.erase(segment);
    const auto count = segment_files_of_.find(key_file);
    // The current key's file stays even at a count of 0, because the next segment may take it;
    // rotate() removes it when it moves on.
    if (--count->second > 0 || key_file == current_key_file_) return;
    segment_files_of_.erase(count);
    key_store_.remove(key_file);
}

// A fresh key from the operating system's random source (through OpenSSL), written before the
// segment it encrypts.
void SegmentKeys::rotate(int64_t number) {
    info_.uri = expand(source_.uri_template, number);
    info_.iv.reset();
    if (RAND_bytes(info_.key.data(), static_cast<int>(info_.key.size())) != 1) {
        failure_.fail("cannot make a random key: OpenSSL's random source failed");
        return;
    }
    // The key before, when its segments went already (all of them empty), goes now.
    const auto before = segment_files_of_.find(current_key_file_);
    // Must run while current_key_file_ still names the old key; on the first call it names none
    // and nothing is found.
    if (before != segment_files_of_.end() && before->second == 0) {
        key_store_.remove(current_key_file_);
        segment_files_of_.erase(before);
    }
    current_key_file_ = key_file_name(info_.uri);
    segment_files_of_.emplace(current_key_file_, 0);
    std::string error;
    const std::string bytes(reinterpret_cast<const char*>(info_.key.data()), info_.key.size());
    if (!key_store_.replace(current_key_file_, bytes, &error)) failure_.fail(error);
}

void SegmentKeys::check_permissions(const std::string& key_path, std::string* warning) {
    struct stat info {};
    // 044 is read for group and for others: mode 0640 leaves 040 and warns, 0600 leaves 0. When
    // stat() fails there is no warning.
    if (stat(key_path.c_str(), &info) != 0 || (info.st_mode & 044) == 0) return;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    *warning = "key file " + key_path + " may be read by group or others (mode " + mode +
               "): chmod 600 it";
}

}  // namespace vxhls_segment
