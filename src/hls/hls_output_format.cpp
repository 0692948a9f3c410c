/*
 * Builds the muxer description from the inside out: the option table, the class record that points
 * to it, then the descriptor that points to the class record. Each `create` makes its owner first
 * and fills it step by step, so an early null return lets the owner free whatever was already
 * built. The links between the records are raw pointers into memory the owners hold, so the three
 * levels must live and die together. Control later leaves through the descriptor's callbacks,
 * which lead into the segmenter.
 */
#include "hls/hls_output_format.h"

#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "hls/hls_mux_context.h"
#include "hls/segmenter.h"

namespace vxhls {

namespace {

// LIBAVUTIL_VERSION_INT of libavutil 57.28.100, the version the records are laid out for.
constexpr int kClassVersion = 0x391C64;

// av_malloc that clears the records at once, as FFmpeg expects of its own records.
template <typename T>
AvPtr<T> allocate_cleared(size_t count) {
    AvPtr<T> records(static_cast<T*>(av_malloc(count * sizeof(T))));
    if (records != nullptr) std::memset(static_cast<void*>(records.get()), 0, count * sizeof(T));
    return records;
}

// Where an option's field lies in the private context.
constexpr size_t option_offset(size_t offset_in_options) {
    // FFmpeg adds an option's offset to the start of the private context, so the offset within the
    // nested `options` member alone would land on the wrong field.
    return offsetof(HlsMuxContext, options) + offset_in_options;
}

void fill_option(AVOption& option, const char* name, const char* help, size_t offset,
                 AVOptionType type, double min, double max) {
    option.name = name;
    option.help = help;
    option.offset = static_cast<int>(offset);
    option.type = type;
    option.min = min;
    option.max = max;
    option.flags = AV_OPT_FLAG_ENCODING_PARAM;
    option.unit = nullptr;
}

}  // namespace

std::unique_ptr<HlsOptionTable> HlsOptionTable::create() {
    std::unique_ptr<HlsOptionTable> table(new (std::nothrow) HlsOptionTable());
    if (table == nullptr) return nullptr;
    // Only five of the six records are filled below. The last stays zero, and its null name is
    // what stops FFmpeg's walk over the options, so a new option needs `kCount` raised with it.
    table->options_ = allocate_cleared<AVOption>(kCount);
    if (table->options_ == nullptr) return nullptr;
    AVOption* o = table->options_.get();
    // The maximum is 2^63, because a double cannot hold 2^63 - 1 exactly.
    fill_option(o[0], "start_number", "set first number in the sequence",
                option_offset(offsetof(HlsOptions, start_number)), AV_OPT_TYPE_INT64, 0,
                9223372036854775808.0);
    o[0].default_val.i64 = 0;
    fill_option(o[1], "hls_time", "set segment length in seconds",
                option_offset(offsetof(HlsOptions, hls_time)), AV_OPT_TYPE_FLOAT, 0, FLT_MAX);
    // `default_val` is a union read according to the option's type: `dbl` for a float, `i64` for
    // the integers, `str` for a string.
    o[1].default_val.dbl = 2.0;
    fill_option(o[2], "hls_list_size", "set maximum number of playlist entries",
                option_offset(offsetof(HlsOptions, hls_list_size)), AV_OPT_TYPE_INT, 0, INT_MAX);
    o[2].default_val.i64 = 5;
    fill_option(o[3], "hls_wrap", "set number after which the index wraps",
                option_offset(offsetof(HlsOptions, hls_wrap)), AV_OPT_TYPE_INT, 0, INT_MAX);
    // 0 leaves numbers unwrapped; with 3, sequence 7 gets number 7 % 3 = 1.
    o[3].default_val.i64 = 0;
    fill_option(o[4], "hls_base_url", "url to prepend to each playlist entry",
                option_offset(offsetof(HlsOptions, hls_base_url)), AV_OPT_TYPE_STRING, 0, 0);
    o[4].default_val.str = nullptr;
    return table;
}

std::unique_ptr<HlsMuxerClass> HlsMuxerClass::create() {
    std::unique_ptr<HlsMuxerClass> muxer_class(new (std::nothrow) HlsMuxerClass());
    if (muxer_class == nullptr) return nullptr;
    muxer_class->option_table_ = HlsOptionTable::create();
    if (muxer_class->option_table_ == nullptr) return nullptr;
    AvPtr<AVClass> record = allocate_cleared<AVClass>(1);
    if (record == nullptr) return nullptr;
    record->class_name = "vxhls muxer";
    record->item_name = av_default_item_name;  // FFmpeg's logger calls it unchecked
    record->option = muxer_class->option_table_->options();
    record->version = kClassVersion;
    muxer_class->class_record_ = std::move(record);
    return muxer_class;
}

std::unique_ptr<HlsOutputFormat> HlsOutputFormat::create(int32_t video_codec_id) {
    std::unique_ptr<HlsOutputFormat> format(new (std::nothrow) HlsOutputFormat());
    if (format == nullptr) return nullptr;
    format->class_ = HlsMuxerClass::create();
    if (format->class_ == nullptr) return nullptr;
    AvPtr<AVOutputFormat> d = allocate_cleared<AVOutputFormat>(1);
    if (d == nullptr) return nullptr;
    d->name = "vxhls";
    d->long_name = "Vexlor Apple HTTP Live Streaming";
    // FFmpeg allocates this many zeroed bytes and runs no constructor, so all-zero must be a valid
    // start for every member.
    d->priv_data_size = static_cast<int>(sizeof(HlsMuxContext));
    d->audio_codec = AV_CODEC_ID_AAC;
    d->video_codec = static_cast<AVCodecID>(video_codec_id);
    // NOFILE: the caller opens no output for the context. ALLOW_FLUSH: the packet callback may be
    // called with a null packet. TS_NONSTRICT: equal successive decode times are accepted,
    // decreasing ones are not.
    d->flags = AVFMT_NOFILE | AVFMT_ALLOW_FLUSH | AVFMT_TS_NONSTRICT;
    d->write_header = segmenter_write_header;
    d->write_packet = segmenter_write_packet;
    d->write_trailer = segmenter_write_trailer;
    // The first segment's close and the release of what the header built, when FFmpeg's own
    // header steps fail after ours or the context is freed without a trailer.
    d->deinit = segmenter_deinit;
    // With a private class set, FFmpeg stores this pointer at the start of the private context and
    // applies the option defaults there.
    d->priv_class = format->class_->av_class();
    format->descriptor_ = std::move(d);
    return format;
}

}  // namespace vxhls
