/*
 * Decides whether an AAC stream can be carried, in two steps. read_aac_config walks the decoder
 * configuration bit by bit in its fixed field order and fills an AacConfig, stopping early where
 * the later fields would not apply. aac_carriage_problem then turns that result and the demuxer's
 * channel count into a refusal reason, or an empty string.
 */
#include "segment/input/audio_carriage.h"

namespace vxhls_segment {
namespace {

const int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};

// Reads the most significant bit first. A read that would pass the end uses up what is left, so
// each later read of one or more bits fails too.
class BitReader {
public:
    BitReader(const uint8_t* data, int size) : data_(data), bits_(size > 0 ? size * 8 : 0) {}
    // The next `count` bits (at most 32), or -1 past the end.
    int64_t read(int count) {
        if (at_ + count > bits_) {
            at_ = bits_;
            return -1;
        }
        int64_t value = 0;
        for (int i = 0; i < count; ++i, ++at_) {
            // Position 10, for example, is byte 1, bit 5 counted from the lowest.
            value = (value << 1) | ((data_[at_ >> 3] >> (7 - (at_ & 7))) & 1);
        }
        return value;
    }
    int left() const { return bits_ - at_; }

private:
    const uint8_t* data_;
    int bits_;
    int at_ = 0;
};

int read_object_type(BitReader& bits) {
    const int64_t type = bits.read(5);
    // 31 is an escape: six more bits follow, so 31 and then 10 gives type 42.
    if (type != 31) return static_cast<int>(type);
    const int64_t extended = bits.read(6);
    return extended < 0 ? -1 : 32 + static_cast<int>(extended);
}

int read_sample_rate(BitReader& bits) {
    const int64_t index = bits.read(4);
    if (index == 15) return static_cast<int>(bits.read(24));
    // Indexes 13 and 14 and a failed read have no table entry and give 0.
    return index >= 0 && index < 13 ? kSampleRates[index] : 0;
}

}  // namespace

int channel_configuration_of(int channels) {
    if (channels >= 1 && channels <= 6) return channels;
    return channels == 8 ? 7 : -1;
}

AacConfig read_aac_config(const uint8_t* data, int size) {
    AacConfig config;
    if (data == nullptr || size < 2) return config;
    BitReader bits(data, size);
    config.object_type = read_object_type(bits);
    config.sample_rate = read_sample_rate(bits);
    const int64_t channel_configuration = bits.read(4);
    // A cut-off rate needs no test here, since the channel read after it then fails as well.
    if (config.object_type < 0 || channel_configuration < 0) return config;
    config.channel_configuration = static_cast<int>(channel_configuration);
    config.valid = true;
    if (config.object_type == 5 || config.object_type == 29) {
        config.sbr_signalled = true;  // hierarchical signalling: the core type follows
        (void)read_sample_rate(bits);
        config.object_type = read_object_type(bits);
    }
    if (config.object_type != 2) return config;
    // GASpecificConfig: frameLengthFlag, dependsOnCoreCoder (+14 bits of delay), extensionFlag.
    config.frame_length_960 = bits.read(1) == 1;
    // The delay must be skipped for the bits after it to line up.
    if (bits.read(1) == 1) (void)bits.read(14);
    (void)bits.read(1);
    if (config.channel_configuration == 0) return config;  // a program config element follows
    // Backward-compatible explicit signalling: syncExtensionType 0x2B7, type 5, sbrPresentFlag.
    if (bits.left() >= 16 && bits.read(11) == 0x2B7 && read_object_type(bits) == 5 &&
        bits.read(1) == 1) {
        config.sbr_signalled = true;
    }
    return config;
}

std::string aac_carriage_problem(const AacConfig& config, int channels) {
    if (!config.valid) return "has no readable AAC decoder configuration";
    // Tested before the object type, which by now may hold the core type 2 of an SBR stream.
    if (config.sbr_signalled) return "is HE-AAC (SBR signalled in its configuration)";
    if (config.object_type != 2) {
        return "is AAC of object type " + std::to_string(config.object_type) + ", not AAC-LC";
    }
    if (config.frame_length_960) return "has 960-sample frames (only 1024 are carried)";
    if (config.channel_configuration == 0) {
        return "has " + std::to_string(channels) +
               " channels in a layout that needs a program config element (the library "
               "signals channel configurations 1 to 7 only)";
    }
    // Seven channels map to -1, which no configuration read equals, so they are refused here.
    if (config.channel_configuration != channel_configuration_of(channels)) {
        return "has channel configuration " + std::to_string(config.channel_configuration) +
               " with " + std::to_string(channels) +
               " channels, which the library cannot signal (1 to 6 channels, or 8 as 7.1, are "
               "carried)";
    }
    return "";
}

}  // namespace vxhls_segment
