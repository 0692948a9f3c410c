// Captures what a call writes to standard error (file descriptor 2), such as the library's host
// messages, which are printed without a newline.
#pragma once

#include <functional>
#include <string>

// Runs `call` with file descriptor 2 redirected to a temporary file and gives the text written.
// Standard error is restored afterwards, also when `call` throws.
std::string capture_stderr(const std::function<void()>& call);
