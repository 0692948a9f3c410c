#include "segment/output/continuity_counters.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace vxhls_segment {
namespace {

constexpr size_t kPacketSize = 188;
constexpr uint16_t kNullPid = 0x1FFF;  // stuffing: its counter means nothing

}  // namespace

bool CounterShift::read_ending(const std::string& path) {
    shifts_.fill(0);
    empty_ = true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::array<int, 8192> last{};
    last.fill(-1);
    for (size_t at = 0; at + kPacketSize <= bytes.size(); at += kPacketSize) {
        const uint8_t* packet = &bytes[at];
        if (packet[0] != 0x47) return false;  // not a transport stream of whole packets
        const uint16_t pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
        if (pid != kNullPid) last[pid] = packet[3] & 0x0F;
    }
    // A muxer's first packet with a payload on a PID counts 0, one without repeats the 15 before
    // it: the earlier counter plus one, added to every counter, continues both.
    for (size_t pid = 0; pid < last.size(); ++pid) {
        if (last[pid] < 0) continue;
        shifts_[pid] = static_cast<uint8_t>((last[pid] + 1) & 0x0F);
        empty_ = false;
    }
    return !empty_;
}

void CounterRewriter::rewrite(uint8_t* bytes, size_t size) {
    if (!active()) return;
    size_t i = 0;
    while (i < size) {
        const size_t in_packet = position_ % kPacketSize;
        if (in_packet > 3) {  // the rest of the packet passes as it is
            const size_t skipped = std::min(size - i, kPacketSize - in_packet);
            i += skipped;
            position_ += skipped;
            continue;
        }
        if (in_packet == 1) pid_ = static_cast<uint16_t>((bytes[i] & 0x1F) << 8);
        if (in_packet == 2) pid_ = static_cast<uint16_t>(pid_ | bytes[i]);
        if (in_packet == 3) {
            const int counter = (bytes[i] + shift_->shift_of(pid_)) & 0x0F;
            bytes[i] = static_cast<uint8_t>((bytes[i] & 0xF0) | counter);
        }
        ++i;
        ++position_;
    }
}

}  // namespace vxhls_segment
