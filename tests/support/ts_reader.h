// Reads MPEG-TS bytes back with libavformat's own demuxer, from memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVIOContext;

namespace vxhls_test {

// A read-only AVIOContext over bytes in memory, for opening them with a demuxer; the bytes must
// outlive it.
class MemoryInput {
public:
    explicit MemoryInput(const std::string& bytes);
    ~MemoryInput();
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;

    AVIOContext* io() const { return io_; }

private:
    static int read(void* opaque, uint8_t* buf, int size);

    const std::string& bytes_;
    size_t position_ = 0;
    AVIOContext* io_ = nullptr;
};

// Where the library puts a presentation whose first dts is 0 in its segments, at 90 kHz: 0.7 s on
// (the mux delay), so that its first PCR is 0. One whose first dts is 0.7 s or more keeps its
// timestamps.
constexpr int64_t kShiftFromZero = 63000;

struct TsPacket {
    int stream;      // index in the TS as libavformat numbers it
    int codec_type;  // AVMediaType
    int64_t pts;     // in 1/90000, INT64_MIN when unset
    int64_t dts;
    bool key;
    int size;
    std::string data;
};

struct TsContents {
    bool opened = false;  // libavformat recognised and opened the bytes as MPEG-TS
    int video_streams = 0;
    int audio_streams = 0;
    int audio_channels = 0;
    int audio_sample_rate = 0;
    std::vector<TsPacket> packets;
};

TsContents read_ts(const std::string& bytes);

// The PIDs of the first few 188-byte TS packets, to check what a segment begins with.
std::vector<int> leading_pids(const std::string& bytes, int count);

}  // namespace vxhls_test
