#include "hls/segmenter.h"

#include <cstring>

#include "bridge/custom_io_factory.h"
#include "hls/decimal_text.h"
#include "hls/hls_mux_context.h"
#include "hls/playlist_window.h"
#include "hls/url_basename.h"
#include "wrapping_arithmetic.h"

namespace vxhls {

namespace {

const CustomIoFactory& factory_of(AVFormatContext* s) {
    return *static_cast<HlsMuxContext*>(s->priv_data)->factory;
}

// hls_time in microseconds, multiplied in single precision and truncated toward zero; values
// beyond the 64-bit range saturate.
int64_t segment_time_us_of(float hls_time) {
    const float product = hls_time * 1000000.0f;
    if (!(product < 9.2233720368547758e18f)) return product > 0 ? INT64_MAX : 0;
    return static_cast<int64_t>(product);
}

// The MPEG-TS muxer's mux delay: how long before its decode time each PES arrives, in the
// timing model of the MPEG-TS system decoder (its PCR runs that far behind the video's decode
// time). It covers the furthest the audio lags the video when it is written: half a second, where
// silence fills a gap in the audio from where the gap began, plus a video frame and an AAC frame.
// The segments keep the timestamps as they come (mpegts_copyts): the PCR runs this much behind,
// and the inner shift keeps the first PCR at or above 0.
constexpr int64_t kMuxDelayUs = 700000;
constexpr int64_t kMuxDelayTicks = kMuxDelayUs * 90000 / 1000000;

int init_ts_context(AVFormatContext* s) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    c->ts_ctx = avformat_alloc_context();
    if (c->ts_ctx == nullptr) return AVERROR(ENOMEM);
    AVFormatContext* ts = c->ts_ctx;
    ts->oformat = c->ts_format;
    ts->interrupt_callback = s->interrupt_callback;
    ts->max_delay = kMuxDelayUs;
    (void)av_dict_copy(&ts->metadata, s->metadata, 0);
    for (unsigned i = 0; i < s->nb_streams; ++i) {
        AVStream* inner = avformat_new_stream(ts, nullptr);
        if (inner == nullptr) return AVERROR(ENOMEM);
        // A failed copy can only be an allocation (the extradata): without it the AAC stream
        // could not be muxed.
        if (avcodec_parameters_copy(inner->codecpar, s->streams[i]->codecpar) < 0) {
            return AVERROR(ENOMEM);
        }
        inner->sample_aspect_ratio = s->streams[i]->sample_aspect_ratio;
    }
    return 0;
}

// The longest segment number in characters: a 32-bit int with its sign, "-2147483648".
constexpr size_t kLongestSegmentNumber = 11;

// The segment name template: the url without the extension of its last path component, each '%'
// doubled so that av_get_frame_filename writes it as it stands, then "%d.ts". Gives 0,
// AVERROR(ENOMEM), or AVERROR(EINVAL) when a segment name could be longer than its playlist
// entry keeps, or than the name buffer holds, or would break the playlist's lines: a listed name
// is always the file's whole name.
int make_name_template(AVFormatContext* s, HlsMuxContext* c) {
    const char* url = s->url;
    const size_t length = std::strlen(url);
    // The last component as the playlist lists it (an empty url has none).
    const size_t component = length == 0 ? 0 : static_cast<size_t>(url_basename(url) - url);
    size_t stem_end = length;
    for (size_t i = component; i < length; ++i) {
        if (url[i] == '.') stem_end = i;
    }
    const size_t suffix = kLongestSegmentNumber + 3;  // the number and ".ts"
    if (stem_end - component + suffix > static_cast<size_t>(kPlaylistEntryNameMax) ||
        stem_end + suffix > static_cast<size_t>(SEGMENT_NAME_SIZE - 1)) {
        av_log(s, AV_LOG_ERROR, "Segment names from '%s' would be longer than %d characters\n", url,
               kPlaylistEntryNameMax);
        return AVERROR(EINVAL);
    }
    for (size_t i = component; i < stem_end; ++i) {
        if (url[i] == '\n' || url[i] == '\r') {
            av_log(s, AV_LOG_ERROR, "Segment names from '%s' would hold a line break\n", url);
            return AVERROR(EINVAL);
        }
    }
    size_t percents = 0;
    for (size_t i = 0; i < stem_end; ++i) percents += url[i] == '%';
    c->name_template = static_cast<char*>(av_malloc(stem_end + percents + sizeof "%d.ts"));
    if (c->name_template == nullptr) return AVERROR(ENOMEM);
    char* out = c->name_template;
    for (size_t i = 0; i < stem_end; ++i) {
        *out++ = url[i];
        if (url[i] == '%') *out++ = '%';
    }
    std::memcpy(out, "%d.ts", sizeof "%d.ts");
    return 0;
}

// av_get_frame_filename's result for the name template and `number`, written directly when the
// template's text before "%d.ts" holds no '%' and the name fits: that text, the number as "%d"
// writes it, ".ts".
int form_segment_name(const HlsMuxContext* c, char* name, int number) {
    if (c->name_prefix_size <= 0) {
        return av_get_frame_filename(name, SEGMENT_NAME_SIZE, c->name_template, number);
    }
    std::memcpy(name, c->name_template, static_cast<size_t>(c->name_prefix_size));
    char* end = write_decimal(name + c->name_prefix_size, number);
    std::memcpy(end, ".ts", 4);
    return 0;
}

// Names the segment of number `sequence` and opens it as the inner context's pb.
int start_segment(AVFormatContext* s) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    AVFormatContext* ts = c->ts_ctx;
    if (ts->url == nullptr) {
        ts->url = static_cast<char*>(av_malloc(SEGMENT_NAME_SIZE));
        if (ts->url == nullptr) return AVERROR(ENOMEM);
    }
    const int64_t number = c->hls_wrap != 0 ? c->sequence % c->hls_wrap : c->sequence;
    const int formed =
        form_segment_name(c, ts->url, static_cast<int>(static_cast<uint32_t>(number)));
    // av_get_frame_filename silently cuts what follows the number when the buffer is full; such
    // a name ends without its ".ts" and is refused like an invalid template.
    const size_t length = formed < 0 ? 0 : std::strlen(ts->url);
    const bool cut =
        length == SEGMENT_NAME_SIZE - 1 && std::strcmp(ts->url + length - 3, ".ts") != 0;
    if (formed < 0 || cut) {
        av_log(ts, AV_LOG_ERROR, "Invalid segment filename template '%s'\n", c->name_template);
        return AVERROR(EINVAL);
    }
    ts->pb = open_stream(factory_of(s), ts->url, IO_KIND_SEGMENT);
    if (ts->pb == nullptr) return AVERROR(EIO);
    if (c->ts_flags != nullptr) {
        *c->ts_flags = c->ts_resend_headers;  // what av_opt_set gives, without parsing the text
    } else if (ts->oformat->priv_class != nullptr && ts->priv_data != nullptr) {
        (void)av_opt_set(ts->priv_data, "mpegts_flags", "resend_headers", 0);
    }
    return 0;
}

// Finds the MPEG-TS muxer's "mpegts_flags" field and the value of its "resend_headers" constant,
// so that each split sets the flags with one store. Leaves ts_flags null (av_opt_set then does the
// work) unless the option table says exactly that: an int flags option and its constant.
void find_resend_headers_flag(HlsMuxContext* c) {
    void* options = c->ts_ctx->priv_data;
    c->ts_flags = nullptr;
    if (c->ts_ctx->oformat->priv_class == nullptr || options == nullptr) return;
    const AVOption* flags = av_opt_find(options, "mpegts_flags", nullptr, 0, 0);
    if (flags == nullptr || flags->type != AV_OPT_TYPE_FLAGS || flags->unit == nullptr) return;
    const AVOption* resend = av_opt_find(options, "resend_headers", flags->unit, 0, 0);
    if (resend == nullptr || resend->type != AV_OPT_TYPE_CONST) return;
    if (resend->default_val.i64 < flags->min || resend->default_val.i64 > flags->max) return;
    c->ts_resend_headers = static_cast<int>(resend->default_val.i64);
    c->ts_flags = reinterpret_cast<int*>(static_cast<uint8_t*>(options) + flags->offset);
}

// A packet's dts as the MPEG-TS muxer writes it (its stream's 90 kHz, after the inner shift).
int64_t written_dts(const HlsMuxContext* c, const AVFormatContext* s, int index, int64_t dts) {
    const AVRational outer = s->streams[index]->time_base;
    const AVRational inner = c->ts_ctx->streams[index]->time_base;
    const bool same = inner.num == outer.num && inner.den == outer.den;
    return wrapping_add(same ? dts : av_rescale_q(dts, outer, inner), c->inner_shift);
}

// Finds the smallest PES payload the MPEG-TS muxer has set itself (its "pes_payload_size", which
// its header rounds): an audio frame of that size or less it holds to join with the next; a larger
// one it writes as a PES of its own at once. Without the value every frame counts as held.
void find_held_audio_size(HlsMuxContext* c) {
    int64_t size = INT32_MAX;
    if (c->ts_ctx->oformat->priv_class != nullptr && c->ts_ctx->priv_data != nullptr &&
        av_opt_get_int(c->ts_ctx->priv_data, "pes_payload_size", 0, &size) < 0) {
        size = INT32_MAX;
    }
    c->ts_held_audio_size = size;
}

// Writes an AAC frame as a PES of its own, at once: the MPEG-TS muxer would otherwise hold audio
// for half the mux delay and join frames into one PES, which would then arrive after its time. A
// frame the muxer holds is flushed out; a larger one it has written already, with the same bytes
// and the same writes into the segment.
int write_audio_frame(const HlsMuxContext* c, AVFormatContext* ts, AVPacket* frame) {
    const int written = av_write_frame(ts, frame);
    if (written >= 0 && frame->size <= c->ts_held_audio_size) (void)av_write_frame(ts, nullptr);
    return written;
}

// Moves a packet bound for the segment, in its inner stream's 90 kHz, by the inner shift.
void shift_into_segment(const HlsMuxContext* c, AVPacket* packet) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts = wrapping_add(packet->pts, c->inner_shift);
    if (packet->dts != AV_NOPTS_VALUE) packet->dts = wrapping_add(packet->dts, c->inner_shift);
}

// Writes the packet into the inner stream of the same index, timestamps rescaled and shifted,
// framed as the MPEG-TS muxer would frame it (raw AAC as ADTS, H.264 and HEVC behind a
// delimiter), so that it passes the muxer's own framing. av_write_frame leaves the packet it is
// given unchanged, so the packet itself goes when nothing differs; otherwise a shallow copy.
int write_to_segment(AVFormatContext* ts, const AVPacket* packet, AVFormatContext* s) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    const int index = packet->stream_index;
    const AVStream* inner = ts->streams[index];
    const AVRational source = s->streams[packet->stream_index]->time_base;
    const AVRational target = inner->time_base;
    // Rescaling between equal, valid time bases gives every value back: skip it on the hot path.
    const bool same_time_base =
        source.num == target.num && source.den == target.den && source.num > 0 && source.den > 0;
    const AVCodecID codec = inner->codecpar->codec_id;
    const bool aac = codec == AV_CODEC_ID_AAC;
    const bool delimited = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
    const bool shifted = c->inner_shift != 0;
    if (same_time_base && !aac && !delimited && !shifted) {
        return av_write_frame(ts, const_cast<AVPacket*>(packet));
    }
    AVPacket copy = *packet;
    if (aac) adts_frame_packet(&c->adts, inner->codecpar, &copy);
    if (delimited) delimit_access_unit(&c->delimiter, inner->codecpar, &copy);
    if (same_time_base) {
        if (shifted) shift_into_segment(c, &copy);
        return aac ? write_audio_frame(c, ts, &copy) : av_write_frame(ts, &copy);
    }
    if (packet->pts != AV_NOPTS_VALUE) copy.pts = av_rescale_q(packet->pts, source, target);
    if (packet->dts == packet->pts) {
        copy.dts = copy.pts;  // as audio is stamped: one rescale serves both
    } else if (packet->dts != AV_NOPTS_VALUE) {
        copy.dts = av_rescale_q(packet->dts, source, target);
    }
    if (packet->duration != 0) {
        if (c->rescaled_stream != index + 1 || c->rescaled_from != packet->duration) {
            c->rescaled_stream = index + 1;
            c->rescaled_from = packet->duration;
            c->rescaled_to = av_rescale_q(packet->duration, source, target);
        }
        copy.duration = c->rescaled_to;
    }
    if (shifted) shift_into_segment(c, &copy);
    return aac ? write_audio_frame(c, ts, &copy) : av_write_frame(ts, &copy);
}

void close_segment(AVFormatContext* s, double duration, int64_t first_pts, int64_t last_pts) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    close_stream(factory_of(s), &c->ts_ctx->pb, duration, IO_KIND_SEGMENT, first_pts, last_pts,
                 SEGMENT_CLOSE_FLAGS);
}

// Lists the finished segment under the name the inner context's url still holds, unless its
// stream failed: the host knows that segment is incomplete, and a listed segment is always whole.
// Either way the next segment takes the next sequence number.
int list_finished_segment(HlsMuxContext* c, double duration) {
    AVIOContext* stream = c->ts_ctx->pb;
    if (stream != nullptr) avio_flush(stream);  // its last bytes may fail it too
    if (stream == nullptr || stream->error >= 0) {
        const int appended = c->playlist.append(c->ts_ctx->url, duration);
        if (appended != 0) return appended;
    }
    c->sequence = wrapping_add(c->sequence, 1);
    return 0;
}

// Writes the whole playlist through a new IO_KIND_PLAYLIST stream named after the outer url, and
// closes it. Gives 0, or AVERROR(EIO) when the host gives no stream (then nothing is written and
// no close_io is made).
int write_playlist(AVFormatContext* s, int final) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    AVIOContext* stream = open_stream(factory_of(s), s->url, IO_KIND_PLAYLIST);
    if (stream == nullptr) return AVERROR(EIO);
    c->playlist.write(stream, final, s);
    close_stream(factory_of(s), &stream, 0.0, IO_KIND_PLAYLIST, 0, 0, 0);
    return 0;
}

// Releases what the header built and the playlist grew: the name template, the inner context,
// the MPEG-TS copy and the entries. The one release after a failed header, at the trailer, and
// when the context goes without a trailer.
void release_segmenter_state(HlsMuxContext* c) {
    av_freep(&c->name_template);
    if (c->ts_ctx != nullptr) {
        avformat_free_context(c->ts_ctx);
        c->ts_ctx = nullptr;
    }
    av_freep(&c->ts_format);
    c->playlist.release();
    adts_framer_release(&c->adts);
    delimiter_framer_release(&c->delimiter);
    c->ts_flags = nullptr;
}

// Ends the finished segment and opens the next one at `pts`; the packet at `pts` then goes into
// the new segment. Gives 0 or the negative result that refuses the packet.
int split(AVFormatContext* s, int64_t pts) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    const CurrentSegment finished = c->segment;
    (void)av_write_frame(c->ts_ctx, nullptr);  // writes out what the MPEG-TS muxer still holds
    const int listed = list_finished_segment(c, finished.duration);
    if (listed != 0) return listed;
    c->segment.begin(pts);
    close_segment(s, finished.duration, finished.first_pts, finished.last_pts);
    const int started = start_segment(s);
    if (started != 0) {
        c->segment_open_failed = 1;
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
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    const int started = start_segment(s);
    if (started != 0) return started;
    c->segment_open_failed = 0;
    c->segment.begin(pts);
    (void)write_playlist(s, 0);  // as after a split: a lost playlist costs no media
    return 0;
}

}  // namespace

void set_segmenter_settings(AVFormatContext* s, const SegmenterSettings& settings) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    c->factory = settings.factory;
    c->hls_time = settings.segment_seconds;
    c->hls_list_size = settings.list_size;
}

void set_pcr_follows_audio(AVFormatContext* s, bool follows) {
    static_cast<HlsMuxContext*>(s->priv_data)->pcr_follows_audio = follows ? 1 : 0;
}

int segmenter_write_header(AVFormatContext* s) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    if (s->url == nullptr || c->factory == nullptr) return AVERROR(EINVAL);

    c->sequence = c->start_number;
    c->segment.begin(AV_NOPTS_VALUE);  // the first timed packet sets its start
    c->segment_time_us = segment_time_us_of(c->hls_time);
    c->first_pts = AV_NOPTS_VALUE;
    c->playlist.start(c->start_number, c->hls_list_size, c->hls_base_url);

    c->video_stream_count = 0;
    for (unsigned i = 0; i < s->nb_streams; ++i) {
        if (s->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++c->video_stream_count;
    }
    if (c->video_stream_count > 1) {
        av_log(s, AV_LOG_WARNING,
               "More than a single video stream present, expect issues decoding it.\n");
    }

    const AVOutputFormat* mpegts = av_guess_format("mpegts", nullptr, nullptr);
    if (mpegts == nullptr) return AVERROR_MUXER_NOT_FOUND;
    c->ts_format = static_cast<AVOutputFormat*>(av_malloc(sizeof(AVOutputFormat)));
    if (c->ts_format == nullptr) return AVERROR_MUXER_NOT_FOUND;
    std::memcpy(static_cast<void*>(c->ts_format), mpegts, sizeof(AVOutputFormat));
    c->ts_format->flags |= AVFMT_TS_NONSTRICT;

    int result = make_name_template(s, c);
    if (result < 0) {
        release_segmenter_state(c);
        return result;
    }
    const size_t prefix_size = std::strlen(c->name_template) - 5;
    const bool literal = std::memchr(c->name_template, '%', prefix_size) == nullptr;
    // Room for the longest number and ".ts" with its terminating zero.
    const bool fits = prefix_size + kDecimalMaxSize + 4 <= static_cast<size_t>(SEGMENT_NAME_SIZE);
    c->name_prefix_size = literal && fits ? static_cast<int32_t>(prefix_size) : 0;

    pcr_filler_start(&c->pcr_filler);
    result = init_ts_context(s);
    if (result >= 0) result = start_segment(s);
    if (result < 0) {
        release_segmenter_state(c);
        return result;
    }

    // Timestamps go into the segments as they come, not moved on by twice the mux delay. Without
    // the option (no memory for it) they are moved: the segments still play. The smallest PES
    // payload (0, which the muxer rounds up to what one packet carries) lets it write nearly every
    // AAC frame at once by itself; without it each frame is flushed out.
    AVDictionary* ts_options = nullptr;
    (void)av_dict_set(&ts_options, "mpegts_copyts", "1", 0);
    (void)av_dict_set(&ts_options, "pes_payload_size", "0", 0);
    result = avformat_write_header(c->ts_ctx, &ts_options);
    av_dict_free(&ts_options);
    if (result < 0) {
        // The host opened the first segment: it gets its one close before everything goes.
        close_segment(s, 0.0, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
        release_segmenter_state(c);
        return result;
    }
    find_resend_headers_flag(c);
    find_held_audio_size(c);
    return 0;
}

int segmenter_write_packet(AVFormatContext* s, AVPacket* packet) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    if (c->ts_ctx == nullptr)
        return AVERROR(EINVAL);  // no header, a failed one, or after the trailer
    if (packet == nullptr) {
        // A flush request: write out the MPEG-TS muxer into the current segment.
        if (c->ts_ctx->pb != nullptr) (void)av_write_frame(c->ts_ctx, nullptr);
        return 1;
    }

    const AVStream* st = s->streams[packet->stream_index];
    bool counts;
    bool may_split;
    if (c->video_stream_count != 0) {
        counts = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        may_split = counts && (packet->flags & AV_PKT_FLAG_KEY) != 0;
    } else {
        counts = true;
        may_split = true;
    }
    if (packet->pts == AV_NOPTS_VALUE) {
        counts = false;
        may_split = false;
    }

    // Segments are measured on one clock: without a video stream every packet measures, in the
    // first stream's time base.
    MeasuredPacket measured{st->time_base, packet->pts, packet->pts, false};
    if (counts) {
        measured = c->packet_clock.measure(*packet, *st,
                                           c->video_stream_count == 0 ? s->streams[0] : nullptr);
    }
    // One access unit, one split decision: a further part of a video frame (a camera hands each
    // slice of a key frame over on its own, each flagged key) stays with the frame's first part.
    if (measured.continues_frame && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        may_split = false;
    }
    const AVRational tb = measured.time_base;
    const int64_t pts = measured.pts;

    if (c->first_pts == AV_NOPTS_VALUE) {
        c->first_pts = pts;
        c->segment.begin(pts);
    }

    if (c->segment_open_failed) {
        if (!may_split) return AVERROR(EIO);  // no segment to write into
        const int reopened = reopen_segment(s, pts);
        if (reopened < 0) return reopened;
        may_split = false;
    }

    if (counts) c->segment.measure_to(pts, tb);

    if (packet->dts != AV_NOPTS_VALUE) {
        c->last_dts = packet->dts;  // where the trailer's PCRs run to
        c->last_dts_stream = packet->stream_index;
        // A first dts below the mux delay would put the first PCR below 0, where its 33 bits
        // wrap: the segments' timestamps are then moved on so that the first dts is the mux
        // delay and the first PCR 0, by one shift for the muxer's life. A feed whose first dts is
        // at least the delay keeps its timestamps (and its bytes); so does a later run that goes
        // on from the timestamps a presentation's segments hold. FFmpeg's generic layer, which
        // would move a negative first dts to 0, then has nothing to do.
        if (!c->inner_shift_known) {
            c->inner_shift_known = 1;
            const int64_t first = written_dts(c, s, packet->stream_index, packet->dts);
            c->inner_shift = first < kMuxDelayTicks ? kMuxDelayTicks - first : 0;
        }
        // The PCRs the muxer leaves out before this video frame (or, while the video stalls, this
        // audio frame), into the segment they belong to (not into one just opened again, which
        // begins with the muxer's tables).
        if ((st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO || c->pcr_follows_audio != 0) &&
            !c->segment.fresh) {
            pcr_filler_fill(&c->pcr_filler, c->ts_ctx->pb,
                            wrapping_subtract(written_dts(c, s, packet->stream_index, packet->dts),
                                              kMuxDelayTicks));
        }
    }

    if (may_split) {
        const int64_t elapsed = wrapping_subtract(pts, c->first_pts);
        // The segments opened so far, the current one included: the next split point lies at
        // that many times hls_time. Failed opens do not count, so they never move the grid on.
        const uint64_t count =
            static_cast<uint64_t>(c->sequence) - static_cast<uint64_t>(c->start_number) + 1;
        int64_t split_point_us;
        if (c->segment_time_us != 0 &&
            count > static_cast<uint64_t>(INT64_MAX / c->segment_time_us)) {
            split_point_us = INT64_MAX;
        } else {
            split_point_us = static_cast<int64_t>(count) * c->segment_time_us;
        }
        // A segment that spans no time is never ended: no playlist entry lasts 0 s.
        const bool spans_time = wrapping_subtract(pts, c->segment.start_pts) > 0;
        if (spans_time && av_compare_ts(elapsed, tb, split_point_us, AVRational{1, 1000000}) >= 0) {
            const int split_result = split(s, pts);
            if (split_result < 0) return split_result;
        }
    }

    if (counts) c->segment.extend(measured.end, tb);
    c->segment.take(packet->pts);
    // The filler reads the PCR and the continuity counter from the video's PES as it is written.
    const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (video) pcr_filler_expect_pes(&c->pcr_filler, c->ts_ctx->pb);
    const int written = write_to_segment(c->ts_ctx, packet, s);
    if (video) pcr_filler_pes_written(&c->pcr_filler, c->ts_ctx->pb);
    return written;
}

void segmenter_deinit(AVFormatContext* s) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    if (c == nullptr || c->ts_ctx == nullptr) return;  // nothing built, or the trailer released it
    // FFmpeg failed the outer header after ours succeeded: the host gets its one close of the
    // first segment, and what the header built goes.
    close_segment(s, 0.0, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
    release_segmenter_state(c);
}

int segmenter_write_trailer(AVFormatContext* s) {
    auto* c = static_cast<HlsMuxContext*>(s->priv_data);
    if (c->ts_ctx == nullptr) return 0;  // no header was written, or it failed
    const bool segment_open = c->ts_ctx->pb != nullptr;
    const CurrentSegment last = c->segment;
    // The last segment runs to the end of its last frame; one that received nothing is not
    // listed, though its stream is closed as any other.
    const double duration = last.fresh ? 0.0 : last.full_duration();
    if (segment_open) {
        (void)av_write_trailer(c->ts_ctx);
        // Audio after the last video frame: PCRs up to it, so that it too comes before its time.
        if (c->inner_shift_known) {
            pcr_filler_fill(&c->pcr_filler, c->ts_ctx->pb,
                            wrapping_subtract(written_dts(c, s, c->last_dts_stream, c->last_dts),
                                              kMuxDelayTicks));
        }
        if (!last.fresh) (void)list_finished_segment(c, duration);
    }
    (void)write_playlist(s, 1);
    if (segment_open) close_segment(s, duration, last.first_pts, last.last_pts);
    release_segmenter_state(c);
    return 0;
}

}  // namespace vxhls
