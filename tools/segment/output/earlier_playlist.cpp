#include "segment/output/earlier_playlist.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace vxhls_segment {
namespace {

// Longer lines than these are no playlist of the tool's: its names stay below 1024 characters.
constexpr size_t kMaxLine = 4096;

bool starts_with(const std::string& text, const char* prefix, std::string* rest) {
    const std::string head(prefix);
    if (text.compare(0, head.size(), head) != 0) return false;
    *rest = text.substr(head.size());
    return true;
}

// A whole decimal number from 0 to `max`, nothing else.
bool read_count(const std::string& text, int64_t max, int64_t* out) {
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value > max) return false;
    *out = value;
    return true;
}

// The tool's own form, "YYYY-MM-DDTHH:MM:SS.mmm+00:00": digits where it has them.
bool is_date_time(const std::string& text) {
    static const char kForm[] = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
    if (text.size() != sizeof kForm - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
    }
    return true;
}

// The tool's own key tag after "#EXT-X-KEY:": METHOD=AES-128 with a quoted URI and a 32-digit IV.
bool is_key_tag(const std::string& text) {
    static const char kMethod[] = "METHOD=AES-128,URI=\"";
    static const char kIv[] = "\",IV=0x";
    if (text.compare(0, sizeof kMethod - 1, kMethod) != 0) return false;
    const size_t uri_end = text.find('"', sizeof kMethod - 1);
    if (uri_end == std::string::npos || uri_end == sizeof kMethod - 1 ||
        text.compare(uri_end, sizeof kIv - 1, kIv) != 0) {
        return false;
    }
    const std::string iv = text.substr(uri_end + sizeof kIv - 1);
    if (iv.size() != 32) return false;
    for (char c : iv) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    for (size_t i = sizeof kMethod - 1; i < uri_end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// "#EXTINF:<seconds>," with an optional title after the comma.
bool read_duration(const std::string& text, double* out) {
    const size_t comma = text.find(',');
    const std::string number = text.substr(0, comma);
    if (comma == std::string::npos || number.empty()) return false;
    char* end = nullptr;
    *out = std::strtod(number.c_str(), &end);
    return end == number.c_str() + number.size() && std::isfinite(*out) && *out > 0 && *out < 86400;
}

// A piece of a line for a message: at most 40 characters, control bytes as '?'.
std::string printable(const std::string& line) {
    std::string text = line.substr(0, 40);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

bool is_plain_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

int64_t segment_number(const std::string& name, const std::string& stem) {
    if (name.size() <= stem.size() + 3 || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(name.size() - 3, 3, ".ts") != 0) {
        return -1;
    }
    int64_t number = -1;
    const std::string digits = name.substr(stem.size(), name.size() - stem.size() - 3);
    if (digits.size() > 1 && digits[0] == '0') return -1;
    return read_count(digits, INT64_MAX - 1, &number) ? number : -1;
}

namespace {

// One reading of a playlist, line by line.
class PlaylistReading {
public:
    PlaylistReading(const std::string& stem, EarlierPlaylist* out, std::string* error)
        : stem_(stem), out_(out), error_(error) {}

    // The next line, `cut_off` when the text ends inside it. False, with the error, when the
    // playlist is refused there.
    bool line(std::string line, bool cut_off);
    // After the last line: false, with the error, when what was read cannot be gone on from.
    bool end(bool cut_inside_a_line);

private:
    bool refuse(const std::string& why) {
        *error_ = "line " + std::to_string(number_) + ": " + why;
        return false;
    }
    bool segment(const std::string& line);
    bool tag(const std::string& line);

    const std::string& stem_;
    EarlierPlaylist* out_;
    std::string* error_;
    int number_ = 0;
    bool header_ = false;
    bool version_ = false;
    bool target_ = false;
    bool sequence_ = false;
    bool discontinuity_pending_ = false;
    double pending_duration_ = 0;    // 0: no #EXTINF waiting for its name
    std::string pending_date_time_;  // an #EXT-X-PROGRAM-DATE-TIME's value for the next segment
    std::string key_tag_;            // the #EXT-X-KEY line in force; empty: none
    int pending_line_ = 0;
    int64_t last_number_ = -1;
};

bool PlaylistReading::line(std::string line, bool cut_off) {
    ++number_;
    if (cut_off) {
        if (!header_) return refuse("not a playlist: no #EXTM3U at its start");
        out_->left_out.push_back("line " + std::to_string(number_) + " is cut off ('" +
                                 printable(line) + "')");
        return true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) return refuse("longer than " + std::to_string(kMaxLine));
    if (!header_) {
        if (line != "#EXTM3U") return refuse("not a playlist: no #EXTM3U at its start");
        header_ = true;
        return true;
    }
    if (line.empty()) return true;
    if (out_->ended) return refuse("more after #EXT-X-ENDLIST");
    if (line[0] != '#') return segment(line);
    if (pending_duration_ != 0) return refuse("#EXTINF without its segment");
    return tag(line);
}

bool PlaylistReading::segment(const std::string& line) {
    if (pending_duration_ == 0) return refuse("a segment without #EXTINF before it");
    if (!is_plain_file_name(line)) {
        return refuse("'" + line + "' is not a plain file name in the playlist's folder");
    }
    const int64_t segment = segment_number(line, stem_);
    if (segment < 0) {
        return refuse("'" + line + "' is not one of this playlist's segments (" + stem_ + "N.ts)");
    }
    if (segment <= last_number_) return refuse("segment numbers do not grow at " + line);
    last_number_ = segment;
    out_->segments.push_back(ListedSegment{line, pending_duration_, discontinuity_pending_, number_,
                                           pending_date_time_, key_tag_});
    pending_duration_ = 0;
    discontinuity_pending_ = false;
    pending_date_time_.clear();
    return true;
}

bool PlaylistReading::tag(const std::string& line) {
    std::string rest;
    int64_t value = 0;
    if (starts_with(line, "#EXT-X-VERSION:", &rest)) {
        if (rest != "3") return refuse("version " + rest + " (this tool writes version 3)");
        version_ = true;
    } else if (starts_with(line, "#EXT-X-TARGETDURATION:", &rest)) {
        if (!read_count(rest, INT32_MAX, &value)) return refuse("a bad target duration");
        out_->target_duration = static_cast<int32_t>(value);
        target_ = true;
    } else if (starts_with(line, "#EXT-X-MEDIA-SEQUENCE:", &rest)) {
        if (!out_->segments.empty() || !read_count(rest, INT64_MAX / 2, &value)) {
            return refuse("a bad media sequence");
        }
        out_->media_sequence = value;
        sequence_ = true;
    } else if (starts_with(line, "#EXT-X-DISCONTINUITY-SEQUENCE:", &rest)) {
        if (!out_->segments.empty() || !read_count(rest, INT64_MAX / 2, &value)) {
            return refuse("a bad discontinuity sequence");
        }
        out_->discontinuity_sequence = value;
    } else if (line == "#EXT-X-DISCONTINUITY") {
        discontinuity_pending_ = true;
    } else if (starts_with(line, "#EXT-X-PROGRAM-DATE-TIME:", &rest)) {
        // Kept as it was written: the earlier presentation's times stay what they were.
        if (!is_date_time(rest)) return refuse("a bad program date-time");
        pending_date_time_ = rest;
    } else if (starts_with(line, "#EXT-X-KEY:", &rest)) {
        // In force until the next one, as for players; kept as it was written.
        if (rest == "METHOD=NONE") {
            key_tag_.clear();
        } else if (is_key_tag(rest)) {
            key_tag_ = line + '\n';
        } else {
            return refuse("a tag this tool does not write: " + printable(line));
        }
    } else if (starts_with(line, "#EXTINF:", &rest)) {
        if (!read_duration(rest, &pending_duration_)) return refuse("a bad #EXTINF duration");
        pending_line_ = number_;
    } else if (line == "#EXT-X-ENDLIST") {
        out_->ended = true;
    } else if (line.compare(0, 4, "#EXT") == 0) {
        return refuse("a tag this tool does not write: " + line.substr(0, 40));
    }
    // Other lines starting with '#' are comments.
    return true;
}

bool PlaylistReading::end(bool cut_inside_a_line) {
    if (!header_) {
        *error_ = "not a playlist: it is empty";
        return false;
    }
    if (pending_duration_ != 0) {
        out_->left_out.insert(out_->left_out.begin(), "line " + std::to_string(pending_line_) +
                                                          ": #EXTINF without its segment");
    }
    if (!version_ || !target_ || !sequence_) {
        // The header of one of the tool's playlists, cut off: there is nothing in it to go on from.
        if (out_->segments.empty() && !out_->ended && pending_duration_ == 0) {
            const int whole_lines = cut_inside_a_line ? number_ - 1 : number_;
            out_->left_out.insert(out_->left_out.begin(),
                                  "the playlist ends at line " + std::to_string(whole_lines) +
                                      ", in its header: nothing of it is listed");
            out_->sequence_unknown = true;
            return true;
        }
        *error_ =
            "not a media playlist of this tool's: version, target duration or media "
            "sequence missing";
        return false;
    }
    for (const ListedSegment& segment : out_->segments) {
        if (std::lround(segment.duration) > out_->target_duration) {
            *error_ = segment.name + " is longer than the target duration";
            return false;
        }
    }
    out_->next_number = last_number_ + 1;
    if (out_->next_number < out_->media_sequence + static_cast<int64_t>(out_->segments.size())) {
        out_->next_number = out_->media_sequence + static_cast<int64_t>(out_->segments.size());
    }
    return true;
}

}  // namespace

bool read_earlier_playlist(const std::string& text, const std::string& stem, EarlierPlaylist* out,
                           std::string* error) {
    *out = EarlierPlaylist{};
    std::istringstream in(text);
    PlaylistReading reading(stem, out, error);
    // The tool ends every line: a last line without its end was cut off inside.
    const bool cut_inside_a_line = !text.empty() && text.back() != '\n';
    std::string line;
    while (std::getline(in, line)) {
        const bool cut_off = cut_inside_a_line && in.eof();
        if (!reading.line(line, cut_off)) return false;
        if (cut_off) break;
    }
    return reading.end(cut_inside_a_line);
}

void leave_out_absent(EarlierPlaylist* earlier,
                      const std::function<bool(const std::string& name)>& present) {
    std::vector<ListedSegment> kept;
    bool gap = false;  // one left out since the last kept, whose time the next does not follow
    for (const ListedSegment& segment : earlier->segments) {
        if (present(segment.name)) {
            kept.push_back(segment);
            if (gap) kept.back().after_discontinuity = true;
            gap = false;
            continue;
        }
        earlier->left_out.push_back("line " + std::to_string(segment.line) + ": " + segment.name +
                                    " is not there");
        if (kept.empty()) {
            // At the front the playlist starts later, as when a window moves on: a join marked
            // before it has left, and the discontinuity sequence counts it.
            ++earlier->media_sequence;
            if (segment.after_discontinuity) ++earlier->discontinuity_sequence;
        } else {
            gap = true;
        }
    }
    earlier->segments = std::move(kept);
}

}  // namespace vxhls_segment
