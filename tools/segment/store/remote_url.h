// An OUTPUT given as a URL (http://, https://, s3://), split with libcurl's URL parser into the
// playlist's name and the prefix every object's URL shares, the latter also as messages may show
// it: without a password.
#pragma once

#include <string>

namespace vxhls_segment {

struct RemoteUrl {
    std::string prefix;         // up to the playlist's name, its last '/' included
    std::string shown_prefix;   // the same without a password
    std::string playlist_name;  // NAME.m3u8
};

// Whether `output` names a URL rather than a path: a scheme and "://".
bool is_remote_output(const std::string& output);

// Splits `output`; false, with a one-line *error that shows no password, when it is not a URL
// whose path ends in NAME.m3u8.
bool split_remote_url(const std::string& output, RemoteUrl* url, std::string* error);

// `url` as messages show it: its password left out.
std::string shown_url(const std::string& url);

}  // namespace vxhls_segment
