// The per-muxer "vxhls" output format: its option table, its class record and its descriptor,
// FFmpeg 5.1 records filled field by field. Never registered with FFmpeg: each muxer builds its
// own and hands the descriptor to avformat_alloc_output_context2.
#pragma once

#include <cstdint>
#include <memory>

#include "ffmpeg.h"
#include "ffmpeg_owners.h"

namespace vxhls {

// The five private options and the terminating record.
class HlsOptionTable {
public:
    static constexpr int32_t kCount = 6;
    static std::unique_ptr<HlsOptionTable> create();  // null for want of memory
    HlsOptionTable(const HlsOptionTable&) = delete;
    HlsOptionTable& operator=(const HlsOptionTable&) = delete;
    const AVOption* options() const { return options_.get(); }

private:
    HlsOptionTable() = default;
    AvPtr<AVOption> options_;  // kCount records
};

// The class record "vxhls muxer", owning its option table. The record goes first, then the table
// that it points to.
class HlsMuxerClass {
public:
    static std::unique_ptr<HlsMuxerClass> create();  // null for want of memory
    HlsMuxerClass(const HlsMuxerClass&) = delete;
    HlsMuxerClass& operator=(const HlsMuxerClass&) = delete;
    const AVClass* av_class() const { return class_record_.get(); }

private:
    HlsMuxerClass() = default;
    std::unique_ptr<HlsOptionTable> option_table_;
    AvPtr<AVClass> class_record_;
};

// The descriptor goes first, then the class that it points to.
class HlsOutputFormat {
public:
    // Builds the format for the muxer's video codec id. Gives null, with nothing left allocated,
    // for want of memory.
    static std::unique_ptr<HlsOutputFormat> create(int32_t video_codec_id);
    HlsOutputFormat(const HlsOutputFormat&) = delete;
    HlsOutputFormat& operator=(const HlsOutputFormat&) = delete;
    // Valid until this object is destroyed; free every context made from it before that.
    const AVOutputFormat* output_format() const { return descriptor_.get(); }

private:
    HlsOutputFormat() = default;
    std::unique_ptr<HlsMuxerClass> class_;
    AvPtr<AVOutputFormat> descriptor_;
};

}  // namespace vxhls
