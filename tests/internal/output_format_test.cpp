// The "vxhls" output format as FFmpeg sees it: an output context made from the descriptor, its
// private context's options through FFmpeg's option API, and the records field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg.h"
#include "hls/hls_mux_context.h"
#include "hls/hls_output_format.h"
#include "hls/segmenter.h"
#include "streams/video_codec_map.h"
#include "vxhls.h"

namespace {

using namespace vxhls;

using FormatPtr = std::unique_ptr<HlsOutputFormat>;

// An output context on a freshly built descriptor. The context is freed before the format, since
// FFmpeg reads the descriptor and its class while freeing it.
class FormatContext {
public:
    explicit FormatContext(int32_t codec_id) : format_(HlsOutputFormat::create(codec_id)) {
        if (format_ == nullptr) return;
        result_ =
            avformat_alloc_output_context2(&ctx_, format_->output_format(), nullptr, "live.m3u8");
    }
    ~FormatContext() { avformat_free_context(ctx_); }
    FormatContext(const FormatContext&) = delete;
    FormatContext& operator=(const FormatContext&) = delete;

    bool ok() const { return format_ != nullptr && result_ >= 0 && ctx_ != nullptr; }
    AVFormatContext* ctx() const { return ctx_; }
    void* priv() const { return ctx_->priv_data; }
    HlsMuxContext& mux() const { return *static_cast<HlsMuxContext*>(ctx_->priv_data); }
    const AVOutputFormat* descriptor() const { return format_->output_format(); }

private:
    FormatPtr format_;
    AVFormatContext* ctx_ = nullptr;
    int result_ = -1;
};

// An option read back through FFmpeg's option API, as text; "(null)" for an unset string.
std::string option_text(void* priv, const char* name) {
    uint8_t* value = nullptr;
    if (av_opt_get(priv, name, AV_OPT_ALLOW_NULL, &value) < 0) return "(not found)";
    if (value == nullptr) return "(null)";
    const std::string text(reinterpret_cast<const char*>(value));
    av_free(value);
    return text;
}

struct OptionCase {
    const char* name;
    std::string default_text;
    std::vector<std::pair<const char*, std::string>> round_trips;  // set, then read back as
    std::vector<const char*> refused;  // values outside the range: refused, the value kept
    std::function<std::string(const HlsMuxContext&)> field;  // the field it is bound to, as text
};

// Every option from its default through values up to its maximum, read back through the option
// API and from the private context's field that the segmenter reads.
TEST(OutputFormat, EachOptionRoundTripsThroughItsField) {
    const std::vector<OptionCase> cases = {
        {"start_number",
         "0",
         {{"9223372036854775807", "9223372036854775807"}, {"5000000000", "5000000000"}, {"0", "0"}},
         {"-1", "-0.5", "-9223372036854775807"},
         [](const HlsMuxContext& c) { return std::to_string(c.options.start_number); }},
        {"hls_time",
         "2.000000",
         {{"1", "1.000000"}, {"2.5", "2.500000"}, {"0", "0.000000"}},
         {"-1", "-0.5", "-9223372036854775807"},
         [](const HlsMuxContext& c) { return std::to_string(c.options.hls_time); }},
        {"hls_list_size",
         "5",
         {{"0", "0"}, {"2147483647", "2147483647"}},
         {"-1", "-0.5", "-9223372036854775807", "2147483648"},
         [](const HlsMuxContext& c) { return std::to_string(c.options.hls_list_size); }},
        {"hls_wrap",
         "0",
         {{"3", "3"}, {"2147483647", "2147483647"}},
         {"-1", "-0.5", "-9223372036854775807", "2147483648"},
         [](const HlsMuxContext& c) { return std::to_string(c.options.hls_wrap); }},
        {"hls_base_url",
         "(null)",
         {{"http://cdn/x/", "http://cdn/x/"}},
         {},
         [](const HlsMuxContext& c) {
             return c.options.hls_base_url != nullptr ? std::string(c.options.hls_base_url)
                                                      : "(null)";
         }},
    };
    av_log_set_level(AV_LOG_FATAL);  // FFmpeg logs each refusal
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        FormatContext f(AV_CODEC_ID_H264);
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(option_text(f.priv(), c.name), c.default_text);
        EXPECT_EQ(c.field(f.mux()), c.default_text);
        for (const auto& [value, text] : c.round_trips) {
            SCOPED_TRACE(value);
            EXPECT_EQ(av_opt_set(f.priv(), c.name, value, 0), 0);
            EXPECT_EQ(option_text(f.priv(), c.name), text);
            EXPECT_EQ(c.field(f.mux()), text);
        }
        const std::string kept = option_text(f.priv(), c.name);
        for (const char* value : c.refused) {
            EXPECT_LT(av_opt_set(f.priv(), c.name, value, 0), 0) << value;
            EXPECT_EQ(option_text(f.priv(), c.name), kept) << value;
        }
    }
    av_log_set_level(AV_LOG_INFO);
}

// The five options, in order, each found as an encoding parameter and under no other flag.
TEST(OutputFormat, ListsTheFiveOptionsInOrderAsEncodingParameters) {
    FormatContext f(AV_CODEC_ID_H264);
    ASSERT_TRUE(f.ok());
    std::vector<std::string> listed;
    for (const AVOption* o = av_opt_next(f.priv(), nullptr); o != nullptr;
         o = av_opt_next(f.priv(), o)) {
        listed.push_back(o->name);
        EXPECT_EQ(av_opt_find(f.priv(), o->name, nullptr, AV_OPT_FLAG_ENCODING_PARAM, 0), o);
        for (int bit = 0; bit < 31; ++bit) {
            const int flag = 1 << bit;
            if (flag == AV_OPT_FLAG_ENCODING_PARAM) continue;
            EXPECT_EQ(av_opt_find(f.priv(), o->name, nullptr, flag, 0), nullptr)
                << o->name << " flag " << flag;
        }
        EXPECT_EQ(o->unit, nullptr) << o->name;
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"start_number", "hls_time", "hls_list_size",
                                                "hls_wrap", "hls_base_url"}));
}

TEST(OutputFormat, ClassIsVxhlsMuxer) {
    FormatContext f(AV_CODEC_ID_H264);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.ctx()->oformat, f.descriptor());
    ASSERT_NE(f.priv(), nullptr);
    EXPECT_EQ(f.mux().av_class, f.descriptor()->priv_class);
    const AVClass* cls = *static_cast<const AVClass* const*>(f.priv());
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->class_name, "vxhls muxer");
    // FFmpeg's logger names a context through item_name without a check.
    ASSERT_NE(cls->item_name, nullptr);
    EXPECT_STREQ(cls->item_name(f.priv()), "vxhls muxer");
    EXPECT_EQ(cls->version, 0x391C64);
    EXPECT_STREQ(f.ctx()->oformat->name, "vxhls");
}

// Apart from the documented fields, every byte of the three records is zero, and two descriptors
// built for different codecs agree on everything but video_codec.
TEST(OutputFormat, DescriptorsDifferOnlyInVideoCodec) {
    const int32_t codecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC,
                              map_video_codec(12345) /* unknown: 0 */};
    std::vector<FormatPtr> formats;
    for (int32_t codec : codecs) {
        formats.emplace_back(HlsOutputFormat::create(codec));
        ASSERT_NE(formats.back(), nullptr);
    }
    const AVOutputFormat& first = *formats[0]->output_format();
    for (size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(i);
        const AVOutputFormat& d = *formats[i]->output_format();
        EXPECT_EQ(d.video_codec, codecs[i]);
        EXPECT_STREQ(d.name, first.name);
        EXPECT_STREQ(d.long_name, "Vexlor Apple HTTP Live Streaming");
        EXPECT_EQ(d.priv_data_size, static_cast<int>(sizeof(HlsMuxContext)));
        EXPECT_EQ(d.audio_codec, AV_CODEC_ID_AAC);
        EXPECT_EQ(d.flags, 0x30001);
        EXPECT_EQ(d.write_header, &segmenter_write_header);
        EXPECT_EQ(d.write_packet, &segmenter_write_packet);
        EXPECT_EQ(d.write_trailer, &segmenter_write_trailer);
        EXPECT_EQ(d.deinit, first.deinit);
        ASSERT_NE(d.priv_class, nullptr);
        if (i > 0) {
            EXPECT_NE(d.priv_class, first.priv_class) << "muxers share no records";
        }

        // Copied bytewise so that padding is compared too; the records were cleared at allocation.
        AVOutputFormat rest;
        std::memcpy(&rest, &d, sizeof rest);
        rest.name = rest.long_name = nullptr;
        rest.priv_data_size = 0;
        rest.audio_codec = rest.video_codec = AV_CODEC_ID_NONE;
        rest.flags = 0;
        rest.write_header = nullptr;
        rest.write_packet = nullptr;
        rest.write_trailer = nullptr;
        rest.priv_class = nullptr;
        // deinit is set on purpose: it closes the first segment and releases what our header
        // built when FFmpeg's own header steps fail after ours, or the context goes without a
        // trailer (docs/ARCHITECTURE.md). Its value is checked above, the same for every muxer.
        rest.deinit = nullptr;
        const std::vector<uint8_t> zeros(512, 0);  // longer than any of the three records
        EXPECT_EQ(std::memcmp(&rest, zeros.data(), sizeof rest), 0)
            << "an undocumented field is set";

        AVClass cls;
        std::memcpy(&cls, d.priv_class, sizeof cls);
        EXPECT_EQ(cls.item_name, &av_default_item_name);
        cls.class_name = nullptr;
        cls.item_name = nullptr;
        cls.option = nullptr;
        cls.version = 0;
        EXPECT_EQ(std::memcmp(&cls, zeros.data(), sizeof cls), 0) << "an undocumented field is set";

        // The table ends with an all-zero record after the five options.
        const AVOption* options = d.priv_class->option;
        EXPECT_EQ(std::memcmp(&options[5], zeros.data(), sizeof(AVOption)), 0);
        for (int o = 0; o < 5; ++o) {
            const AVOption& a = options[o];
            const AVOption& b = first.priv_class->option[o];
            EXPECT_STREQ(a.name, b.name);
            EXPECT_EQ(a.offset, b.offset);
            EXPECT_EQ(a.type, b.type);
            EXPECT_EQ(std::memcmp(&a.default_val, &b.default_val, sizeof a.default_val), 0);
            EXPECT_EQ(a.min, b.min);
            EXPECT_EQ(a.max, b.max);
        }
    }
}

}  // namespace
