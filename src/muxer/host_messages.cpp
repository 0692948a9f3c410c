#include "muxer/host_messages.h"

#include <cstdio>

void print_host_message(const char* text) {
    std::fprintf(stderr, "%s", text);
    // A C runtime may hold unflushed bytes of stderr back until exit (Windows' does).
    std::fflush(stderr);
}
