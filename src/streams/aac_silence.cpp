#include "streams/aac_silence.h"

#include <cstring>

namespace vxhls {

namespace {

class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) { std::memset(out_, 0, kSilentAacFrameMax); }
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if ((value >> i) & 1)
                out_[position_ / 8] |= static_cast<uint8_t>(0x80 >> (position_ % 8));
            ++position_;
        }
    }
    int32_t bytes() const { return (position_ + 7) / 8; }

private:
    uint8_t* out_;
    int32_t position_ = 0;
};

enum Element { kSingle = 0, kPair = 1, kLowFrequency = 3, kEnd = 7 };

// ics_info of a long window without scale factor bands: nothing follows it in the stream.
void put_ics_info(BitWriter& bits) {
    bits.put(0, 1);  // ics_reserved_bit
    bits.put(0, 2);  // window_sequence ONLY_LONG_SEQUENCE
    bits.put(1, 1);  // window_shape
    bits.put(0, 6);  // max_sfb: no bands, so no section, scale factor or spectral data
    bits.put(0, 1);  // predictor_data_present
}

// individual_channel_stream: the global gain, the ics_info unless the pair shares it, and no
// pulse, TNS or gain control data.
void put_channel_stream(BitWriter& bits, bool with_ics_info) {
    bits.put(100, 8);  // global_gain: any value, no band uses it
    if (with_ics_info) put_ics_info(bits);
    bits.put(0, 3);  // pulse_data_present, tns_data_present, gain_control_data_present
}

void put_element(BitWriter& bits, Element element, int tag) {
    bits.put(element, 3);
    bits.put(static_cast<uint32_t>(tag), 4);
    if (element == kPair) {
        bits.put(1, 1);  // common_window
        put_ics_info(bits);
        bits.put(0, 2);  // ms_mask_present
        put_channel_stream(bits, false);
        put_channel_stream(bits, false);
    } else {
        put_channel_stream(bits, true);
    }
}

}  // namespace

int32_t write_silent_aac_frame(uint8_t* out, int32_t channel_configuration) {
    // The elements of each configuration, in order (ISO/IEC 14496-3, channelConfiguration).
    static const char* const kLayouts[] = {"", "S", "P", "SP", "SPS", "SPP", "SPPL", "SPPPL"};
    if (channel_configuration < 1 || channel_configuration > 7) return 0;
    BitWriter bits(out);
    int tags[8] = {};
    for (const char* e = kLayouts[channel_configuration]; *e != '\0'; ++e) {
        const Element element = *e == 'S' ? kSingle : *e == 'P' ? kPair : kLowFrequency;
        put_element(bits, element, tags[element]++);
    }
    bits.put(kEnd, 3);
    return bits.bytes();
}

int32_t channel_configuration_of(const uint8_t* decoder_config) {
    return (decoder_config[1] >> 3) & 0xF;
}

}  // namespace vxhls
