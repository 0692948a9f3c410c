// A live source over the loopback interface for the tool tests: ffmpeg serving a test pattern and
// a tone in real time, as MPEG-TS to the one client that connects.
#pragma once

#include <string>

#include "tool_harness.h"

// `seconds` of `size` pictures at `rate` frames a second (H.264 with B-frames, a key frame each
// second; AAC at 44.1 kHz) on tcp://127.0.0.1:`port`, once a client connects.
Process serve_tcp_source(int port, const std::string& size, int rate, int seconds,
                         const std::string& scratch);
