#include "muxer/host_messages.h"

#include <cstdio>

void print_host_message(const char* text) {
    std::fprintf(stderr, "%s", text);
}
