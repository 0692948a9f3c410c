// The four contenders, each a full pass over one input: every packet written, from the muxer's
// creation to its release, into sinks that count and discard the bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "input.h"
#include "sinks.h"
#include "vxhls.h"

namespace vxhls_bench {

enum Contender { kLibrary = 0, kMpegts = 1, kHls = 2, kCopy = 3, kContenderCount = 4 };
const char* contender_name(Contender contender);   // "lib", "mpegts", "hls", "copy"
const char* contender_title(Contender contender);  // for the table

// An input as each contender's host hands it over, built before any timing.
struct PreparedInput {
    const BenchInput* input = nullptr;
    std::vector<DataPacket> data_packets;  // for the library's exports
    std::vector<AVPacket> av_packets;      // for FFmpeg's muxers: stream 0 video, 1 audio
    std::vector<uint8_t> copy_target;      // for the plain copy, the size of the largest packet
    int64_t payload_bytes = 0;             // of the packets above
};
void prepare_input(const BenchInput& input, PreparedInput* prepared);

// Called around every packet write (with the packet's index) when set; used to count
// allocations packet by packet. Unset while timing.
using PacketHook = std::function<void(size_t index, bool before)>;

// Called, when set, just before a pass's first packet write and just after its last, so that the
// packet writes can be timed apart from the set-up (creation, header) and the finish (trailer,
// release). packets_end always follows a packets_begin.
struct PassPhases {
    std::function<void()> packets_begin;
    std::function<void()> packets_end;
};

// One pass, counted in `tally`. Gives false when the contender could not be set up (FFmpeg
// refused it).
bool run_library(const PreparedInput& in, Tally* tally, const PacketHook* hook = nullptr,
                 const PassPhases* phases = nullptr);
bool run_mpegts(const PreparedInput& in, Tally* tally, const PacketHook* hook = nullptr,
                const PassPhases* phases = nullptr);
bool run_hls(const PreparedInput& in, Tally* tally, const PassPhases* phases = nullptr);
bool run_copy(PreparedInput& in, Tally* tally, const PassPhases* phases = nullptr);
bool run_contender(Contender contender, PreparedInput& in, Tally* tally,
                   const PassPhases* phases = nullptr);

// Creates the factory the library contender shares across threads; released at exit.
const CustomIoFactory* library_factory();

// Settings for a library muxer of this input.
HlsMuxerSettings library_settings(const BenchInput& input);

}  // namespace vxhls_bench
