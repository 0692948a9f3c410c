// The benchmark inputs: every packet of a prepared file (MPEG-TS, or Matroska whose H.264/HEVC is
// turned to Annex B as it is read), loaded into memory before any timing, with what a muxer needs
// to describe its streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vxhls_bench {

enum BenchStream { kBenchVideo = 0, kBenchAudio = 1 };

struct BenchPacket {
    int32_t stream;  // kBenchVideo or kBenchAudio
    int32_t flags;   // AV_PKT_FLAG_KEY for a video key frame
    int64_t pts;     // in the input's time base (90 kHz), AV_NOPTS_VALUE for none
    int64_t dts;
    int64_t duration;
    const uint8_t* data;  // raw payload: H.264/HEVC in Annex B, AAC without an ADTS header
    int32_t size;
};

struct BenchInput {
    std::string name;  // "A", "B", ...
    std::string path;
    std::vector<uint8_t> storage;      // every payload, back to back
    std::vector<BenchPacket> packets;  // in file order (decode order, streams interleaved)
    AVRational time_base{1, 90000};    // of every packet's timestamps: the video stream's
    AVCodecID video_codec = AV_CODEC_ID_H264;
    int32_t width = 0;
    int32_t height = 0;
    bool has_audio = false;
    int32_t sample_rate = 0;
    int32_t channels = 0;
    int32_t audio_bit_rate = 0;
    std::vector<uint8_t> audio_config;  // AudioSpecificConfig taken from the first ADTS header
    int64_t video_packets = 0;
    int64_t audio_packets = 0;
    int64_t payload_bytes = 0;
    double seconds = 0.0;  // video length, first to last pts
    size_t largest_packet = 0;
};

// Reads every packet of `path`. Gives false, with a reason in `error`, when the file cannot be
// read or holds no H.264 or HEVC stream.
bool load_input(const std::string& name, const std::string& path, BenchInput* input,
                std::string* error);

// Fills `par` with the stream as the peers are given it: the same codec, size and configuration
// the library's own streams carry.
void describe_video(const BenchInput& input, AVCodecParameters* par);
void describe_audio(const BenchInput& input, AVCodecParameters* par);

}  // namespace vxhls_bench
