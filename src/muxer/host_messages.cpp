/*
 * Maps each refusal to its fixed text and prints that text to standard error; a refusal without
 * text prints nothing.
 */
#include "muxer/host_messages.h"

#include <cstdio>

namespace vxhls {

const char* host_message_text(Refusal refusal) {
    switch (refusal) {
        case Refusal::kNone: return nullptr;
        case Refusal::kCreateMuxer: return "err create muxer";
        case Refusal::kWriteHeader: return "err write header";
        case Refusal::kWriteVideoFrame: return "err write video frame";
        case Refusal::kWriteSoundFrame: return "err write sound frame";
        case Refusal::kInvalidStreamType: return "invalid stream_type";
        case Refusal::kWriteTrailer: return "err write trailer";
    }
    // Reached only by a value that is no enumerator; print_host_message then stays silent, as for
    // kNone.
    return nullptr;
}

void print_host_message(Refusal refusal) {
    const char* text = host_message_text(refusal);
    if (text != nullptr) std::fprintf(stderr, "%s", text);
}

}  // namespace vxhls
