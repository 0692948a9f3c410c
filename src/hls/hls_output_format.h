// The per-muxer "vxhls" output format: its option table, its class record and its descriptor,
// FFmpeg 5.1 records filled field by field. Never registered with FFmpeg: each muxer builds its
// own and hands the descriptor to avformat_alloc_output_context2.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

// The five private options and the terminating record.
class HlsOptionTable {
public:
    static constexpr int32_t kCount = 6;
    static HlsOptionTable* create();  // null for want of memory
    ~HlsOptionTable();
    HlsOptionTable(const HlsOptionTable&) = delete;
    HlsOptionTable& operator=(const HlsOptionTable&) = delete;
    const AVOption* options() const { return options_; }
    int32_t count() const { return count_; }

private:
    HlsOptionTable() = default;
    int32_t count_ = kCount;
    AVOption* options_ = nullptr;  // av_malloc'd, kCount records
};

// The class record "vxhls muxer", owning its option table.
class HlsMuxerClass {
public:
    static HlsMuxerClass* create();  // null for want of memory
    ~HlsMuxerClass();
    HlsMuxerClass(const HlsMuxerClass&) = delete;
    HlsMuxerClass& operator=(const HlsMuxerClass&) = delete;
    const AVClass* av_class() const { return class_record_; }

private:
    HlsMuxerClass() = default;
    HlsOptionTable* option_table_ = nullptr;
    AVClass* class_record_ = nullptr;  // av_malloc'd
};

class HlsOutputFormat {
public:
    // Builds the format for the muxer's video codec id. Gives null, with nothing left allocated,
    // for want of memory.
    static HlsOutputFormat* create(int32_t video_codec_id);
    ~HlsOutputFormat();
    HlsOutputFormat(const HlsOutputFormat&) = delete;
    HlsOutputFormat& operator=(const HlsOutputFormat&) = delete;
    // Valid until this object is destroyed; free every context made from it before that.
    const AVOutputFormat* output_format() const { return descriptor_; }

private:
    HlsOutputFormat() = default;
    HlsMuxerClass* class_ = nullptr;
    AVOutputFormat* descriptor_ = nullptr;  // av_malloc'd
};
