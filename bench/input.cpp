/*
 * Reads a media file through libavformat into one byte buffer and a list of packet records, so
 * that later passes need no demuxer. load_input picks the streams, turns length-prefixed video to
 * Annex B, strips ADTS headers and brings audio times to the video's time base. Packets wait in a
 * pending list until the buffer is complete and missing dts are filled in; only then do they get
 * their data pointers. The describe functions go the other way, from the loaded fields to a
 * muxer's codec parameters.
 */
#include "input.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "media/adts.h"
#include "media/annexb.h"
#include "media/bitstream_filter.h"

using vxhls_media::adts_audio_specific_config;
using vxhls_media::adts_sample_rate;
using vxhls_media::AdtsHeader;
using vxhls_media::annexb_filter_name;
using vxhls_media::BitstreamFilter;
using vxhls_media::is_length_prefixed;
using vxhls_media::parse_adts_header;

namespace vxhls_bench {
namespace {

// The payload's place is kept as an offset because the storage may move as it grows, which would
// leave a pointer taken during the read dangling.
struct PendingPacket {
    BenchPacket packet;
    size_t offset;
};

// Matroska gives the first packets of a stream with B-frames no dts: they get the dts that
// continues the first known one backwards, one frame each, and every timestamp is then moved so
// that the first dts is not negative, as a host's clock would give.
void complete_timestamps(std::vector<PendingPacket>* pending) {
    // The list's size stands for "no video dts found". Audio packets are skipped, so the count
    // below is of video packets alone.
    size_t first_known = pending->size();
    size_t unknown_before = 0;
    for (size_t i = 0; i < pending->size(); ++i) {
        const BenchPacket& p = (*pending)[i].packet;
        if (p.stream != kBenchVideo) continue;
        if (p.dts != AV_NOPTS_VALUE) {
            first_known = i;
            break;
        }
        ++unknown_before;
    }
    // With no known dts there is nothing to count back from, and with none missing nothing to
    // fill; in both cases the timestamps stay exactly as read.
    if (first_known == pending->size() || unknown_before == 0) return;
    const BenchPacket& known = (*pending)[first_known].packet;
    // With a known dts of 0, a duration of 3000 and two packets before it, this starts at -6000
    // and the loop hands out -6000 and -3000.
    int64_t dts = known.dts - known.duration * static_cast<int64_t>(unknown_before);
    int64_t lowest = dts;
    for (size_t i = 0; i < first_known; ++i) {
        BenchPacket& p = (*pending)[i].packet;
        if (p.stream != kBenchVideo) continue;
        p.dts = dts;
        dts += known.duration;
    }
    // The move covers audio as well, so that the streams stay in step: a lowest dts of -6000 adds
    // 6000 to every known timestamp.
    if (lowest >= 0) return;
    for (PendingPacket& entry : *pending) {
        if (entry.packet.pts != AV_NOPTS_VALUE) entry.packet.pts -= lowest;
        if (entry.packet.dts != AV_NOPTS_VALUE) entry.packet.dts -= lowest;
    }
}

}  // namespace

// Expects a newly made BenchInput, since packets, bytes and counts are added to what is there, and
// may leave it partly filled on failure. The packets point into the input's own storage: a copy of
// the struct would still point into the original's, so pass it by reference.
bool load_input(const std::string& name, const std::string& path, BenchInput* input,
                std::string* error) {
    input->name = name;
    input->path = path;
    AVFormatContext* demuxer = nullptr;
    if (avformat_open_input(&demuxer, path.c_str(), nullptr, nullptr) < 0) {
        *error = "cannot open " + path;
        return false;
    }
    if (avformat_find_stream_info(demuxer, nullptr) < 0) {
        avformat_close_input(&demuxer);
        *error = "cannot read the streams of " + path;
        return false;
    }
    // A negative index means no such stream; it matches no packet's stream_index in the loop
    // below, so a file without audio needs no special case there.
    const int video = av_find_best_stream(demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(demuxer, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodecID codec =
        video >= 0 ? demuxer->streams[video]->codecpar->codec_id : AV_CODEC_ID_NONE;
    if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) {
        avformat_close_input(&demuxer);
        *error = path + " holds no H.264 or HEVC stream";
        return false;
    }
    const AVStream* vst = demuxer->streams[video];
    input->video_codec = codec;
    BitstreamFilter annexb;
    // The filter is opened only for length-prefixed video. The read loop tests annexb.get() to
    // tell whether packets must pass through it.
    if (is_length_prefixed(vst->codecpar) && annexb.open(annexb_filter_name(codec), vst) < 0) {
        avformat_close_input(&demuxer);
        *error = "cannot turn the video of " + path + " to Annex B";
        return false;
    }
    input->width = vst->codecpar->width;
    input->height = vst->codecpar->height;
    input->time_base = vst->time_base;
    input->has_audio = audio >= 0;
    AVRational audio_tb = input->time_base;
    if (input->has_audio) {
        const AVStream* ast = demuxer->streams[audio];
        audio_tb = ast->time_base;
        input->audio_bit_rate = static_cast<int32_t>(ast->codecpar->bit_rate);
        // A container may state no bit rate; 128 kbit/s then stands in, so that describe_audio has
        // a positive figure to give.
        if (input->audio_bit_rate <= 0) input->audio_bit_rate = 128000;
        // Raw AAC (Matroska) carries its AudioSpecificConfig as extradata; ADTS (MPEG-TS) in
        // every frame's header.
        if (ast->codecpar->extradata_size >= 2) {
            // A configuration set here wins over the ADTS headers, which are consulted in the loop
            // only while audio_config is empty.
            input->sample_rate = ast->codecpar->sample_rate;
            input->channels = ast->codecpar->ch_layout.nb_channels;
            input->audio_config.assign(ast->codecpar->extradata,
                                       ast->codecpar->extradata + ast->codecpar->extradata_size);
        }
    }

    std::vector<PendingPacket> pending;
    AVPacket* packet = av_packet_alloc();
    // Lowest and highest pts are tracked, not first and last read, because B-frames arrive in
    // decode order and their pts go back and forth.
    int64_t first_pts = AV_NOPTS_VALUE;
    int64_t last_pts = AV_NOPTS_VALUE;
    while (av_read_frame(demuxer, packet) >= 0) {
        if (packet->stream_index == video && annexb.get() != nullptr) {
            // The *_mp4toannexb filters give one packet for each they take.
            if (av_bsf_send_packet(annexb.get(), packet) < 0 ||
                av_bsf_receive_packet(annexb.get(), packet) < 0) {
                // A packet the filter refuses or gives no output for is dropped before it is
                // counted or stored.
                av_packet_unref(packet);
                continue;
            }
        }
        BenchPacket p{};
        const uint8_t* data = packet->data;
        int32_t size = packet->size;
        if (packet->stream_index == video) {
            p.stream = kBenchVideo;
            p.flags = packet->flags & AV_PKT_FLAG_KEY;
            p.pts = packet->pts;
            p.dts = packet->dts;
            p.duration = packet->duration;
            if (p.pts != AV_NOPTS_VALUE) {
                if (first_pts == AV_NOPTS_VALUE || p.pts < first_pts) first_pts = p.pts;
                if (last_pts == AV_NOPTS_VALUE || p.pts > last_pts) last_pts = p.pts;
            }
            ++input->video_packets;
        } else if (packet->stream_index == audio) {
            AdtsHeader adts;
            if (parse_adts_header(data, size, &adts)) {
                if (input->audio_config.empty()) {
                    input->sample_rate = adts_sample_rate(adts);
                    input->channels = adts.channels;
                    input->audio_config = adts_audio_specific_config(adts);
                }
                // frame_size includes the header: a frame of 207 bytes with a 7-byte header leaves
                // a payload of 200.
                data += adts.header_size;
                size = adts.frame_size - adts.header_size;
            } else if (input->audio_config.empty()) {
                // Without an ADTS header or an earlier configuration the sample rate is unknown,
                // and the duration below divides by it, so the packet is dropped.
                av_packet_unref(packet);
                continue;
            }
            p.stream = kBenchAudio;
            p.pts = av_rescale_q(packet->pts, audio_tb, input->time_base);
            p.dts = av_rescale_q(packet->dts, audio_tb, input->time_base);
            // An AAC frame is taken as 1024 samples: at 48000 Hz that is 1920 ticks of a 90 kHz
            // time base.
            p.duration = av_rescale_q(1024, AVRational{1, input->sample_rate}, input->time_base);
            ++input->audio_packets;
        } else {
            av_packet_unref(packet);
            continue;
        }
        p.size = size;
        pending.push_back(PendingPacket{p, input->storage.size()});
        // The copy must come before the unref, as data points into the packet's own buffer.
        input->storage.insert(input->storage.end(), data, data + size);
        if (static_cast<size_t>(size) > input->largest_packet) input->largest_packet = size;
        input->payload_bytes += size;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&demuxer);
    complete_timestamps(&pending);

    input->packets.reserve(pending.size());
    for (PendingPacket& p : pending) {
        // The storage has its final size now, so these pointers hold for as long as nothing is
        // added to it.
        p.packet.data = input->storage.data() + p.offset;
        input->packets.push_back(p.packet);
    }
    // These were noted before complete_timestamps, but its move shifts both ends alike. The last
    // frame's own duration is not included: 300 frames of 3000 ticks at 90 kHz give 299 steps,
    // about 9.97 s.
    if (first_pts != AV_NOPTS_VALUE) {
        input->seconds = static_cast<double>(last_pts - first_pts) * av_q2d(input->time_base);
    }
    if (input->video_packets == 0) {
        *error = path + " holds no video packet";
        return false;
    }
    return true;
}

// The pixel format is a constant, not read from the file, and no extradata is set.
void describe_video(const BenchInput& input, AVCodecParameters* par) {
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = input.video_codec;
    par->width = input.width;
    par->height = input.height;
    par->format = AV_PIX_FMT_YUV420P;
}

// Expects parameters without extradata, since the pointer is overwritten and not freed first. The
// new block comes from av_mallocz because the parameters own it and FFmpeg frees it with them; the
// zeroed padding past its end is what FFmpeg's readers require, and extradata_size leaves it out.
void describe_audio(const BenchInput& input, AVCodecParameters* par) {
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = input.sample_rate;
    par->bit_rate = input.audio_bit_rate;
    par->frame_size = 1024;
    av_channel_layout_default(&par->ch_layout, input.channels);
    par->extradata =
        static_cast<uint8_t*>(av_mallocz(input.audio_config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, input.audio_config.data(), input.audio_config.size());
    par->extradata_size = static_cast<int>(input.audio_config.size());
}

}  // namespace vxhls_bench
