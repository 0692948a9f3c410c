/*
 * Redirects FFmpeg's process-wide log callback into one in-memory list that the tests query.
 * capture_ffmpeg_log sets the level limit before it installs keep_message, which filters, formats
 * and appends; the query functions read that same list. silence_ffmpeg_log changes only FFmpeg's
 * own level, which keep_message does not consult.
 */
#include "ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>

namespace vxhls_test {
namespace {

// FFmpeg's callback takes no context of its own: what it keeps lives here.
struct LogCapture {
    int max_level = AV_LOG_VERBOSE;
    std::vector<LoggedMessage> messages;
};

LogCapture& log_capture() {
    static LogCapture capture;
    return capture;
}

void keep_message(void* source, int level, const char* format, va_list arguments) {
    LogCapture& capture = log_capture();
    // FFmpeg's levels grow with detail: under a limit of AV_LOG_WARNING (24), an AV_LOG_INFO
    // message (32) is dropped.
    if (level > capture.max_level) return;
    if (capture.messages.size() >= 100000) capture.messages.clear();
    char text[4096];
    std::vsnprintf(text, sizeof text, format, arguments);
    // A logging context starts with a pointer to its AVClass, so its address is read as a pointer
    // to that pointer.
    const AVClass* av_class = source != nullptr ? *static_cast<const AVClass**>(source) : nullptr;
    const char* name =
        av_class != nullptr && av_class->item_name != nullptr ? av_class->item_name(source) : "";
    capture.messages.push_back(LoggedMessage{level, name, text});
}

}  // namespace

void capture_ffmpeg_log(int max_level) {
    log_capture().max_level = max_level;
    av_log_set_callback(keep_message);
}

void restore_ffmpeg_log() {
    av_log_set_callback(av_log_default_callback);
}

std::vector<LoggedMessage>& logged_messages() {
    return log_capture().messages;
}

std::vector<LoggedMessage> logged_up_to(int level) {
    std::vector<LoggedMessage> selected;
    for (const LoggedMessage& message : logged_messages()) {
        if (message.level <= level) selected.push_back(message);
    }
    return selected;
}

bool logged(const std::string& text) {
    for (const LoggedMessage& message : logged_messages()) {
        if (message.text.find(text) != std::string::npos) return true;
    }
    return false;
}

void silence_ffmpeg_log() {
    av_log_set_level(AV_LOG_QUIET);
}

}  // namespace vxhls_test
