// --http-header-file: the headers every request to an HTTP origin carries (its own
// authentication), one `Name: value` a line, read from a file rather than the command line, where
// `ps` would show them. Their values are secrets: no message repeats them.
#pragma once

#include <string>
#include <vector>

namespace vxhls_segment {

// Reads the headers of `path` into *headers as "Name: value" lines. Empty lines and lines
// starting with # are skipped. False, with a one-line *error naming the line (never its value),
// when the file cannot be read or a line is not a header.
bool read_http_header_file(const std::string& path, std::vector<std::string>* headers,
                           std::string* error);

}  // namespace vxhls_segment
