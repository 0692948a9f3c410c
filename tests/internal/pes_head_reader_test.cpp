// The PES head reader on the bytes of one video packet's write as the MPEG-TS muxer hands them to
// the segment stream: whatever comes before the PCR's PID is looked past, a head cut between two
// writes is joined, and bytes that passed unseen leave the head unknown.
#include "hls/pes_head_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffmpeg.h"

namespace {

using namespace vxhls;

constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;

// One TS packet of `pid` with continuity counter `cc`, an adaptation field with `pcr` (33-bit
// base) when it is set, and a payload.
std::string ts_packet(int pid, int cc, int64_t pcr = AV_NOPTS_VALUE) {
    std::string p(kTsPacketSize, '\xff');
    p[0] = 0x47;
    p[1] = static_cast<char>(0x40 | (pid >> 8 & 0x1f));
    p[2] = static_cast<char>(pid & 0xff);
    if (pcr == AV_NOPTS_VALUE) {
        p[3] = static_cast<char>(0x10 | cc);
        return p;
    }
    p[3] = static_cast<char>(0x30 | cc);
    p[4] = 7;
    p[5] = 0x10;
    p[6] = static_cast<char>(pcr >> 25);
    p[7] = static_cast<char>(pcr >> 17);
    p[8] = static_cast<char>(pcr >> 9);
    p[9] = static_cast<char>(pcr >> 1);
    p[10] = static_cast<char>((pcr & 1) << 7 | 0x7e);
    return p;
}

std::string tables() {
    return ts_packet(0x11, 0) + ts_packet(0, 0) + ts_packet(0x1000, 0);
}

struct HeadCase {
    const char* shows;
    std::string before;  // the bytes of the write before the video PES
    int32_t known_pcr_pid;
    std::string pes_head;  // the video PES's first packet
    bool has_pcr;
};

TEST(PesHeadReader, FindsTheVideoPesWhateverComesBeforeItAndWhereverTheWritesCutIt) {
    const int64_t pcr = (int64_t{1} << 32) + 12345;  // the 33rd bit and the lowest both set
    std::string pending_audio;
    for (int i = 0; i < 6; ++i) pending_audio += ts_packet(kAudioPid, i);
    const std::vector<HeadCase> cases = {
        {"the tables, then the PES with its PCR", tables(), kVideoPid, ts_packet(kVideoPid, 7, pcr),
         true},
        {"no tables", "", kVideoPid, ts_packet(kVideoPid, 7, pcr), true},
        {"a PES without a PCR of the known PID", tables(), kVideoPid, ts_packet(kVideoPid, 7),
         false},
        {"the PID not known yet: the first packet with a PCR names it", tables(), -1,
         ts_packet(kVideoPid, 7, pcr), true},
        {"more packets before it than the tables: a pending audio PES", tables() + pending_audio,
         kVideoPid, ts_packet(kVideoPid, 7, pcr), true},
    };
    const int64_t start = 5 * kTsPacketSize;  // where the write begins in the segment
    for (const HeadCase& c : cases) {
        const std::string bytes = c.before + c.pes_head + ts_packet(kVideoPid, 8);
        // Every place the head of a packet can be cut between two writes, and none.
        for (size_t cut = 0; cut <= c.before.size() + kTsHeadBytes + 1; ++cut) {
            SCOPED_TRACE(std::string(c.shows) + ", cut at " + std::to_string(cut));
            PesHeadReader reader{};
            reader.expect(start, c.known_pcr_pid);
            const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
            reader.read(data, static_cast<int32_t>(cut), start);
            reader.read(data + cut, static_cast<int32_t>(bytes.size() - cut),
                        start + static_cast<int64_t>(cut));
            ASSERT_EQ(reader.state, PesHeadState::kRead);
            EXPECT_EQ(reader.pid, kVideoPid);
            EXPECT_EQ(reader.cc, 7);
            EXPECT_EQ(reader.pcr, c.has_pcr ? pcr : AV_NOPTS_VALUE);
            EXPECT_EQ(reader.packet_start, start + static_cast<int64_t>(c.before.size()));
        }
    }
}

TEST(PesHeadReader, LeavesTheHeadUnknownWhenItsBytesPassedUnseenOrNeverCame) {
    const std::string bytes = tables() + ts_packet(kVideoPid, 7, 90000);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    {
        SCOPED_TRACE("the write begins past where the PES was expected");
        PesHeadReader reader{};
        reader.expect(0, kVideoPid);
        reader.read(data, static_cast<int32_t>(bytes.size()), kTsPacketSize);
        EXPECT_EQ(reader.state, PesHeadState::kAbsent);
    }
    {
        SCOPED_TRACE("only the tables came");
        PesHeadReader reader{};
        reader.expect(0, kVideoPid);
        reader.read(data, 3 * kTsPacketSize, 0);
        EXPECT_EQ(reader.state, PesHeadState::kAwaited);
    }
}

}  // namespace
