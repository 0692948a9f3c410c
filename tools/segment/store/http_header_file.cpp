/*
 * Parses a header file line by line into strings of one shape, `Name: value`, and stops at the
 * first line that is not a header. A line is trimmed, skipped when blank or a comment, split and
 * checked before it is appended, so the headers above a bad line are already in the caller's
 * vector when the call fails.
 */
#include "segment/store/http_header_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vxhls_segment {
namespace {

// A header name is an HTTP token: letters, digits and a few marks, no space.
bool is_token(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        if (!allowed) return false;
    }
    return true;
}

std::string trimmed(const std::string& text) {
    // Dropping \r as well lets a file with CRLF line ends read the same.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool read_http_header_file(const std::string& path, std::vector<std::string>* headers,
                           std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the header file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        // The first colon splits, later ones belong to the value: `X-Time: 10:30` gives X-Time and
        // 10:30.
        const size_t colon = text.find(':');
        const std::string name = colon == std::string::npos ? text : trimmed(text.substr(0, colon));
        const std::string value = colon == std::string::npos ? "" : trimmed(text.substr(colon + 1));
        // A control character in a value would end the header early or start another one.
        bool value_clean = true;
        for (const char c : value) value_clean = value_clean && (c == '\t' || c >= ' ');
        if (colon == std::string::npos || !is_token(name) || !value_clean) {
            *error = path + ":" + std::to_string(number) + ": not a header: `Name: value` expected";
            return false;
        }
        headers->push_back(name + ": " + value);
    }
    // getline stops in the same way at the end of the file and on a read error; bad() tells the
    // two apart.
    if (in.bad()) {
        *error = "cannot read the header file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace vxhls_segment
