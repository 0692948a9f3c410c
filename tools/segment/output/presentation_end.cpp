#include "segment/output/presentation_end.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vxhls_segment {
namespace {

// The end of one segment file in 90 kHz, and its last video dts; false when it cannot be read or
// holds no timestamps.
bool read_segment_end(const std::string& path, PresentationEnd* out) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), av_find_input_format("mpegts"), nullptr) < 0) {
        return false;
    }
    // The stream information gives the parsers that set the packets' durations.
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    int64_t end = AV_NOPTS_VALUE;
    int64_t last_video_dts = AV_NOPTS_VALUE;
    int64_t last_video_pts = AV_NOPTS_VALUE;
    int64_t video_interval = 0;  // between the two latest presentation times, for a packet
                                 // without a duration
    while (packet != nullptr && av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts != AV_NOPTS_VALUE) {
            int64_t duration = packet->duration;
            if (video) {
                if (last_video_pts != AV_NOPTS_VALUE && pts > last_video_pts) {
                    video_interval = pts - last_video_pts;
                }
                if (duration <= 0) duration = video_interval;
                last_video_pts = std::max(pts, last_video_pts);
                if (packet->dts != AV_NOPTS_VALUE) {
                    last_video_dts = std::max(packet->dts, last_video_dts);
                }
            } else if (duration <= 0 && stream->codecpar->sample_rate > 0) {
                duration = av_rescale_q(
                    stream->codecpar->frame_size > 0 ? stream->codecpar->frame_size : 1024,
                    AVRational{1, stream->codecpar->sample_rate}, stream->time_base);
            }
            const int64_t packet_end = av_rescale_q(pts + std::max<int64_t>(duration, 0),
                                                    stream->time_base, out->time_base);
            end = std::max(end, packet_end);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    if (end == AV_NOPTS_VALUE) return false;
    out->end = end;
    out->last_video_dts = last_video_dts;
    return true;
}

int64_t ticks_of(double seconds, AVRational time_base) {
    return static_cast<int64_t>(std::ceil(seconds * time_base.den / time_base.num));
}

PresentationEnd read_end(const std::string& folder, const std::vector<ListedSegment>& segments) {
    PresentationEnd found;
    double after = 0;  // the listed seconds after the segment read
    for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment) {
        if (read_segment_end(folder + "/" + segment->name, &found)) {
            if (after > 0) {
                // Those after it could not be read: the listed time goes on from it.
                found.end += ticks_of(after, found.time_base);
                found.last_video_dts = AV_NOPTS_VALUE;
            }
            return found;
        }
        after += segment->duration;
    }
    if (!segments.empty()) found.end = ticks_of(after, found.time_base);
    return found;
}

}  // namespace

PresentationEnd presentation_end(const std::string& folder,
                                 const std::vector<ListedSegment>& segments) {
    // What the demuxer says of a damaged file is noise unless -v asked for FFmpeg's messages: the
    // file is then passed over.
    const int log_level = av_log_get_level();
    if (log_level <= AV_LOG_ERROR) av_log_set_level(AV_LOG_QUIET);
    PresentationEnd found = read_end(folder, segments);
    av_log_set_level(log_level);
    return found;
}

}  // namespace vxhls_segment
