// The fixed texts by which the muxer reports a refusal to the host: printed to standard error
// without a newline, so consecutive messages run together on one line. Only the exports print.
#pragma once

#include "muxer/refusal.h"

namespace vxhls {

// The text of a refusal; null for Refusal::kNone.
const char* host_message_text(Refusal refusal);

// Prints the refusal's text; nothing for Refusal::kNone.
void print_host_message(Refusal refusal);

}  // namespace vxhls
