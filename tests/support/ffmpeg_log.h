// FFmpeg's logger in the tests: kept in memory instead of printed, or silenced, so that standard
// error carries only the library's host messages. The logger is one per process: install the
// capture from one thread, and read it while no muxer runs.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace vxhls_test {

struct LoggedMessage {
    int level;
    std::string source;  // the item name of its source ("vxhls", "mpegts"), "" for none
    std::string text;
};

// Installs a callback that keeps every message up to `max_level` (AV_LOG_*), with its level and
// source; the list is cleared when it reaches 100,000 messages (tests clear it anyway).
void capture_ffmpeg_log(int max_level = AV_LOG_VERBOSE);

// Puts FFmpeg's own callback back.
void restore_ffmpeg_log();

// The messages kept since the list was last cleared.
std::vector<LoggedMessage>& logged_messages();

// The kept messages at `level` or more severe.
std::vector<LoggedMessage> logged_up_to(int level);

// Whether a kept message contains `text`.
bool logged(const std::string& text);

// Silences FFmpeg's own callback (it prints to standard error).
void silence_ffmpeg_log();

}  // namespace vxhls_test
