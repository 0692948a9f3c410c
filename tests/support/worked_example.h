// The worked example, kept once: one H.264 stream in 1/10 on live.m3u8, hls_time 1, a frame at
// every pts 0..39 and a key frame every 7, so that the splits come at 14, 21 and 35 and the
// trailer's segment ends at 39.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxhls_test {

constexpr int64_t kWorkedExampleFrames = 40;
inline bool worked_example_key(int64_t pts) {
    return pts % 7 == 0;
}

// The host callbacks of one moment, as RecordingHost::event_lines() gives them.
struct WorkedExampleStep {
    enum Moment { kCreate, kPacket, kRelease } moment;
    int64_t pts;  // kPacket: the packet during whose writing they come
    std::vector<std::string> lines;
};

// Every moment with callbacks, in order. The first line of kCreate and the last of kRelease are
// the muxer's own stream (kind 0), which only the exports open and close.
const std::vector<WorkedExampleStep>& worked_example_steps();

// All callback lines through the exports, in order.
std::vector<std::string> worked_example_callbacks();

// The playlist written at each split and at the trailer.
std::vector<std::string> worked_example_playlists();

}  // namespace vxhls_test
