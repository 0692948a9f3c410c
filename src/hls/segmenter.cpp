#include "hls/segmenter.h"

#include "bridge/custom_io_factory.h"
#include "hls/hls_mux_context.h"
#include "wrapping_arithmetic.h"

namespace vxhls {

namespace {

HlsMuxContext* context_of(AVFormatContext* s) {
    return static_cast<HlsMuxContext*>(s->priv_data);
}

// Names the segment of number `sequence` and opens it as the inner context's pb.
int start_segment(AVFormatContext* s) {
    HlsMuxContext* c = context_of(s);
    AVFormatContext* ts = c->writer.context;
    if (ts->url == nullptr) {
        ts->url = static_cast<char*>(av_malloc(SEGMENT_NAME_SIZE));
        if (ts->url == nullptr) return AVERROR(ENOMEM);
    }
    const int named = segment_names_form(c->segments.names, c->segments.sequence,
                                         c->options.hls_wrap, ts->url, ts);
    if (named < 0) return named;
    ts->pb = open_stream(*c->factory, ts->url, IO_KIND_SEGMENT);
    if (ts->pb == nullptr) return AVERROR(EIO);
    ts_writer_segment_opened(&c->writer);
    return 0;
}

void close_segment(AVFormatContext* s, double duration, int64_t first_pts, int64_t last_pts) {
    HlsMuxContext* c = context_of(s);
    ts_writer_segment_closing(&c->writer);
    close_stream(*c->factory, &c->writer.context->pb, duration, IO_KIND_SEGMENT, first_pts,
                 last_pts, SEGMENT_CLOSE_FLAGS);
}

// Lists the finished segment under the name the inner context's url still holds, unless its
// stream failed: the host knows that segment is incomplete, and a listed segment is always whole.
// Either way the next segment takes the next sequence number.
int list_finished_segment(HlsMuxContext* c, double duration) {
    AVIOContext* stream = c->writer.context->pb;
    if (stream != nullptr) avio_flush(stream);  // its last bytes may fail it too
    if (stream == nullptr || stream->error >= 0) {
        const int appended = c->playlist.append(c->writer.context->url, duration);
        if (appended != 0) return appended;
    }
    c->segments.sequence = wrapping_add(c->segments.sequence, 1);
    return 0;
}

// Writes the whole playlist through a new IO_KIND_PLAYLIST stream named after the outer url, and
// closes it. Gives 0, or AVERROR(EIO) when the host gives no stream (then nothing is written and
// no close_io is made).
int write_playlist(AVFormatContext* s, int final) {
    HlsMuxContext* c = context_of(s);
    AVIOContext* stream = open_stream(*c->factory, s->url, IO_KIND_PLAYLIST);
    if (stream == nullptr) return AVERROR(EIO);
    c->playlist.write(stream, final, s);
    close_stream(*c->factory, &stream, 0.0, IO_KIND_PLAYLIST, 0, 0, 0);
    return 0;
}

// Releases what the header built and the playlist grew: the name template, the inner context
// with its MPEG-TS copy and framers, and the entries. The one release after a failed header, at
// the trailer, and when the context goes without a trailer.
void release_segmenter_state(HlsMuxContext* c) {
    segment_names_release(&c->segments.names);
    ts_writer_release(&c->writer);
    c->playlist.release();
}

// Ends the finished segment and opens the next one at `pts`; the packet at `pts` then goes into
// the new segment. The MPEG-TS muxer is flushed into the finished segment before it is listed, as
// its last bytes may fail its stream. Gives 0 or the negative result that refuses the packet.
int split(AVFormatContext* s, int64_t pts) {
    HlsMuxContext* c = context_of(s);
    const CurrentSegment finished = c->segments.current;
    ts_writer_flush(&c->writer);
    const int listed = list_finished_segment(c, finished.duration);
    if (listed != 0) return listed;
    c->segments.current.begin(pts);
    close_segment(s, finished.duration, finished.first_pts, finished.last_pts);
    const int started = start_segment(s);
    if (started != 0) {
        c->segments.open_failed = 1;
        return started;
    }
    // A playlist the host cannot take costs no media: the splitting packet goes into its segment,
    // and the next split writes the playlist again, whole.
    (void)write_playlist(s, 0);
    return 0;
}

// After a split could not open its segment: a packet that may split opens one again, without a
// playlist entry (the failed split listed it already) and with the playlist rewritten.
int reopen_segment(AVFormatContext* s, int64_t pts) {
    HlsMuxContext* c = context_of(s);
    const int started = start_segment(s);
    if (started != 0) return started;
    c->segments.open_failed = 0;
    c->segments.current.begin(pts);
    (void)write_playlist(s, 0);  // as after a split: a lost playlist costs no media
    return 0;
}

// A packet's part in the segments: where it lies on the measuring clock, whether it measures the
// current segment, and whether it may split.
struct PacketRole {
    MeasuredPacket measured;
    bool video;
    bool counts;
    bool may_split;
};

// With a video stream, video packets measure and key frames may split; without one, every packet
// does both. A packet without a pts does neither.
PacketRole role_of(HlsMuxContext* c, const AVFormatContext* s, const AVPacket& packet) {
    const AVStream* st = s->streams[packet.stream_index];
    const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    PacketRole role{{st->time_base, packet.pts, packet.pts, false}, video, true, true};
    if (c->measure.video_stream_count != 0) {
        role.counts = video;
        role.may_split = video && (packet.flags & AV_PKT_FLAG_KEY) != 0;
    }
    if (packet.pts == AV_NOPTS_VALUE) {
        role.counts = false;
        role.may_split = false;
    }
    // Segments are measured on one clock: without a video stream every packet measures, in the
    // first stream's time base.
    if (role.counts) {
        role.measured = c->measure.clock.measure(
            packet, *st, c->measure.video_stream_count == 0 ? s->streams[0] : nullptr);
    }
    // One access unit, one split decision: a further part of a video frame (a camera hands each
    // slice of a key frame over on its own, each flagged key) stays with the frame's first part.
    if (role.measured.continues_frame && video) role.may_split = false;
    return role;
}

// Whether the packet at `pts` (in `time_base`) ends the current segment on the grid. The segments
// opened so far count, the current one included; failed opens do not, so they never move the grid
// on.
bool split_due(const HlsMuxContext* c, int64_t pts, AVRational time_base) {
    const uint64_t opened = static_cast<uint64_t>(c->segments.sequence) -
                            static_cast<uint64_t>(c->options.start_number) + 1;
    return split_is_due(c->measure.grid, opened, c->segments.current.start_pts, pts, time_base);
}

int count_video_streams(const AVFormatContext* s) {
    int count = 0;
    for (unsigned i = 0; i < s->nb_streams; ++i) {
        if (s->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++count;
    }
    return count;
}

// Builds the inner context and opens the first segment into it, with the MPEG-TS header written.
int open_first_segment(AVFormatContext* s) {
    HlsMuxContext* c = context_of(s);
    int result = segment_names_start(&c->segments.names, s->url, s);
    if (result >= 0) result = ts_writer_open(&c->writer, s);
    if (result >= 0) result = start_segment(s);
    if (result < 0) {
        release_segmenter_state(c);
        return result;
    }
    result = ts_writer_write_header(&c->writer);
    if (result < 0) {
        // The host opened the first segment: it gets its one close before everything goes.
        close_segment(s, 0.0, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
        release_segmenter_state(c);
    }
    return result;
}

}  // namespace

void set_segmenter_settings(AVFormatContext* s, const SegmenterSettings& settings) {
    HlsMuxContext* c = context_of(s);
    c->factory = settings.factory;
    c->options.hls_time = settings.segment_seconds;
    c->options.hls_list_size = settings.list_size;
}

void set_pcr_follows_audio(AVFormatContext* s, bool follows) {
    context_of(s)->writer.pcr_follows_audio = follows ? 1 : 0;
}

int segmenter_write_header(AVFormatContext* s) {
    HlsMuxContext* c = context_of(s);
    if (s->url == nullptr || c->factory == nullptr) return AVERROR(EINVAL);

    c->segments.sequence = c->options.start_number;
    c->segments.current.begin(AV_NOPTS_VALUE);  // the first timed packet sets its start
    c->measure.grid.step_us = split_grid_step_us(c->options.hls_time);
    c->measure.grid.origin_pts = AV_NOPTS_VALUE;
    c->playlist.start(c->options.start_number, c->options.hls_list_size, c->options.hls_base_url);

    c->measure.video_stream_count = count_video_streams(s);
    if (c->measure.video_stream_count > 1) {
        av_log(s, AV_LOG_WARNING,
               "More than a single video stream present, expect issues decoding it.\n");
    }
    const int copied = ts_writer_copy_format(&c->writer);
    if (copied < 0) return copied;
    return open_first_segment(s);
}

int segmenter_write_packet(AVFormatContext* s, AVPacket* packet) {
    HlsMuxContext* c = context_of(s);
    if (c->writer.context == nullptr) {
        return AVERROR(EINVAL);  // no header, a failed one, or after the trailer
    }
    if (packet == nullptr) {
        // A flush request: write out the MPEG-TS muxer into the current segment.
        if (c->writer.context->pb != nullptr) ts_writer_flush(&c->writer);
        return 1;
    }

    PacketRole role = role_of(c, s, *packet);
    const AVRational tb = role.measured.time_base;
    const int64_t pts = role.measured.pts;
    if (c->measure.grid.origin_pts == AV_NOPTS_VALUE) {
        c->measure.grid.origin_pts = pts;
        c->segments.current.begin(pts);
    }
    if (c->segments.open_failed) {
        if (!role.may_split) return AVERROR(EIO);  // no segment to write into
        const int reopened = reopen_segment(s, pts);
        if (reopened < 0) return reopened;
        role.may_split = false;
    }
    if (role.counts) c->segments.current.measure_to(pts, tb);
    ts_writer_lead_up_to(&c->writer, s, *packet, role.video, c->segments.current.fresh != 0);
    if (role.may_split && split_due(c, pts, tb)) {
        const int split_result = split(s, pts);
        if (split_result < 0) return split_result;
    }
    if (role.counts) c->segments.current.extend(role.measured.end, tb);
    c->segments.current.take(packet->pts);
    return ts_writer_write(&c->writer, s, packet, role.video);
}

void segmenter_deinit(AVFormatContext* s) {
    HlsMuxContext* c = context_of(s);
    // Nothing built, or the trailer released it.
    if (c == nullptr || c->writer.context == nullptr) return;
    // FFmpeg failed the outer header after ours succeeded: the host gets its one close of the
    // first segment, and what the header built goes.
    close_segment(s, 0.0, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
    release_segmenter_state(c);
}

int segmenter_write_trailer(AVFormatContext* s) {
    HlsMuxContext* c = context_of(s);
    if (c->writer.context == nullptr) return 0;  // no header was written, or it failed
    const bool segment_open = c->writer.context->pb != nullptr;
    const CurrentSegment last = c->segments.current;
    // The last segment runs to the end of its last frame; one that received nothing is not
    // listed, though its stream is closed as any other.
    const double duration = last.fresh ? 0.0 : last.full_duration();
    if (segment_open) {
        // The trailer's PCR-only packets lead up to audio after the last video frame.
        ts_writer_finish(&c->writer, s);
        if (!last.fresh) (void)list_finished_segment(c, duration);
    }
    (void)write_playlist(s, 1);
    if (segment_open) close_segment(s, duration, last.first_pts, last.last_pts);
    release_segmenter_state(c);
    return 0;
}

}  // namespace vxhls
