#include "hls/ts_writer.h"

#include <cstring>

#include "wrapping_arithmetic.h"

namespace vxhls {

namespace {

int add_inner_streams(AVFormatContext* ts, const AVFormatContext* outer) {
    for (unsigned i = 0; i < outer->nb_streams; ++i) {
        AVStream* inner = avformat_new_stream(ts, nullptr);
        if (inner == nullptr) return AVERROR(ENOMEM);
        // A failed copy can only be an allocation (the extradata): without it the AAC stream
        // could not be muxed.
        if (avcodec_parameters_copy(inner->codecpar, outer->streams[i]->codecpar) < 0) {
            return AVERROR(ENOMEM);
        }
        inner->sample_aspect_ratio = outer->streams[i]->sample_aspect_ratio;
    }
    return 0;
}

// Finds the smallest PES payload the MPEG-TS muxer has set itself (its "pes_payload_size", which
// its header rounds): an audio frame of that size or less it holds to join with the next; a larger
// one it writes as a PES of its own at once. Without the value every frame counts as held.
int64_t held_audio_size_of(const AVFormatContext* ts) {
    int64_t size = INT32_MAX;
    if (ts->oformat->priv_class != nullptr && ts->priv_data != nullptr &&
        av_opt_get_int(ts->priv_data, "pes_payload_size", 0, &size) < 0) {
        size = INT32_MAX;
    }
    return size;
}

// A packet's dts as the MPEG-TS muxer writes it (its stream's 90 kHz, after the inner shift).
int64_t written_dts(const TsWriter& w, const AVFormatContext* outer, int index, int64_t dts) {
    const AVRational from = outer->streams[index]->time_base;
    const AVRational to = w.context->streams[index]->time_base;
    const bool same = to.num == from.num && to.den == from.den;
    return wrapping_add(same ? dts : av_rescale_q(dts, from, to), w.shift.ticks);
}

// Writes an AAC frame as a PES of its own, at once: the MPEG-TS muxer would otherwise hold audio
// for half the mux delay and join frames into one PES, which would then arrive after its time. A
// frame the muxer holds is flushed out; a larger one it has written already, with the same bytes
// and the same writes into the segment.
int write_audio_frame(const TsWriter& w, AVPacket* frame) {
    const int written = av_write_frame(w.context, frame);
    if (written >= 0 && frame->size <= w.muxer_options.held_audio_size) {
        (void)av_write_frame(w.context, nullptr);
    }
    return written;
}

// Moves a packet bound for the segment, in its inner stream's 90 kHz, by the inner shift.
void shift_into_segment(const TsWriter& w, AVPacket* packet) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts = wrapping_add(packet->pts, w.shift.ticks);
    if (packet->dts != AV_NOPTS_VALUE) packet->dts = wrapping_add(packet->dts, w.shift.ticks);
}

// The copy's timestamps and duration rescaled from `source` to `target`.
void rescale_into_segment(TsWriter* w, const AVPacket* packet, AVRational source, AVRational target,
                          AVPacket* copy) {
    if (packet->pts != AV_NOPTS_VALUE) copy->pts = av_rescale_q(packet->pts, source, target);
    if (packet->dts == packet->pts) {
        copy->dts = copy->pts;  // as audio is stamped: one rescale serves both
    } else if (packet->dts != AV_NOPTS_VALUE) {
        copy->dts = av_rescale_q(packet->dts, source, target);
    }
    if (packet->duration != 0) {
        RescaledDuration& cache = w->rescaled;
        if (cache.stream != packet->stream_index + 1 || cache.from != packet->duration) {
            cache.stream = packet->stream_index + 1;
            cache.from = packet->duration;
            cache.to = av_rescale_q(packet->duration, source, target);
        }
        copy->duration = cache.to;
    }
}

// Writes the packet into the inner stream of the same index, timestamps rescaled and shifted,
// framed as the MPEG-TS muxer would frame it (raw AAC as ADTS, H.264 and HEVC behind a
// delimiter), so that it passes the muxer's own framing. av_write_frame leaves the packet it is
// given unchanged, so the packet itself goes when nothing differs; otherwise a shallow copy.
int write_framed(TsWriter* w, const AVFormatContext* outer, const AVPacket* packet) {
    const AVStream* inner = w->context->streams[packet->stream_index];
    const AVRational source = outer->streams[packet->stream_index]->time_base;
    const AVRational target = inner->time_base;
    // Rescaling between equal, valid time bases gives every value back: skip it on the hot path.
    const bool same_time_base =
        source.num == target.num && source.den == target.den && source.num > 0 && source.den > 0;
    const AVCodecID codec = inner->codecpar->codec_id;
    const bool aac = codec == AV_CODEC_ID_AAC;
    const bool delimited = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
    const bool shifted = w->shift.ticks != 0;
    if (same_time_base && !aac && !delimited && !shifted) {
        return av_write_frame(w->context, const_cast<AVPacket*>(packet));
    }
    AVPacket copy = *packet;
    if (aac) adts_frame_packet(&w->adts, inner->codecpar, &copy);
    if (delimited) delimit_access_unit(&w->delimiter, inner->codecpar, &copy);
    if (!same_time_base) rescale_into_segment(w, packet, source, target, &copy);
    if (shifted) shift_into_segment(*w, &copy);
    return aac ? write_audio_frame(*w, &copy) : av_write_frame(w->context, &copy);
}

// Finds the MPEG-TS muxer's "mpegts_flags" field and the value of its "resend_headers" constant.
// Leaves the field null unless the option table says exactly that: an int flags option and its
// constant.
void find_resend_headers_flag(TsWriter* writer) {
    TsMuxerOptions& found = writer->muxer_options;
    void* options = writer->context->priv_data;
    found.flags = nullptr;
    if (writer->context->oformat->priv_class == nullptr || options == nullptr) return;
    const AVOption* flags = av_opt_find(options, "mpegts_flags", nullptr, 0, 0);
    if (flags == nullptr || flags->type != AV_OPT_TYPE_FLAGS || flags->unit == nullptr) return;
    const AVOption* resend = av_opt_find(options, "resend_headers", flags->unit, 0, 0);
    if (resend == nullptr || resend->type != AV_OPT_TYPE_CONST) return;
    if (resend->default_val.i64 < flags->min || resend->default_val.i64 > flags->max) return;
    found.resend_headers = static_cast<int>(resend->default_val.i64);
    found.flags = reinterpret_cast<int*>(static_cast<uint8_t*>(options) + flags->offset);
}

}  // namespace

int ts_writer_copy_format(TsWriter* writer) {
    const AVOutputFormat* mpegts = av_guess_format("mpegts", nullptr, nullptr);
    if (mpegts == nullptr) return AVERROR_MUXER_NOT_FOUND;
    writer->format = static_cast<AVOutputFormat*>(av_malloc(sizeof(AVOutputFormat)));
    if (writer->format == nullptr) return AVERROR_MUXER_NOT_FOUND;
    std::memcpy(static_cast<void*>(writer->format), mpegts, sizeof(AVOutputFormat));
    writer->format->flags |= AVFMT_TS_NONSTRICT;
    return 0;
}

int ts_writer_open(TsWriter* writer, const AVFormatContext* outer) {
    pcr_filler_start(&writer->pcr_filler);
    writer->context = avformat_alloc_context();
    if (writer->context == nullptr) return AVERROR(ENOMEM);
    AVFormatContext* ts = writer->context;
    ts->oformat = writer->format;
    ts->interrupt_callback = outer->interrupt_callback;
    ts->max_delay = kMuxDelayUs;
    (void)av_dict_copy(&ts->metadata, outer->metadata, 0);
    return add_inner_streams(ts, outer);
}

int ts_writer_write_header(TsWriter* writer) {
    // Timestamps go into the segments as they come, not moved on by twice the mux delay. Without
    // the option (no memory for it) they are moved: the segments still play. The smallest PES
    // payload (0, which the muxer rounds up to what one packet carries) lets it write nearly every
    // AAC frame at once by itself; without it each frame is flushed out.
    AVDictionary* ts_options = nullptr;
    (void)av_dict_set(&ts_options, "mpegts_copyts", "1", 0);
    (void)av_dict_set(&ts_options, "pes_payload_size", "0", 0);
    const int result = avformat_write_header(writer->context, &ts_options);
    av_dict_free(&ts_options);
    if (result < 0) return result;
    find_resend_headers_flag(writer);
    writer->muxer_options.held_audio_size = held_audio_size_of(writer->context);
    return 0;
}

void ts_writer_segment_opened(TsWriter* writer) {
    AVFormatContext* ts = writer->context;
    if (writer->muxer_options.flags != nullptr) {
        // What av_opt_set gives, without parsing the text: one av_opt_set a second costs 0.24 % of
        // the packet writes' instructions of a 720p feed with audio.
        *writer->muxer_options.flags = writer->muxer_options.resend_headers;
    } else if (ts->oformat->priv_class != nullptr && ts->priv_data != nullptr) {
        (void)av_opt_set(ts->priv_data, "mpegts_flags", "resend_headers", 0);
    }
}

void ts_writer_segment_closing(TsWriter* writer) {
    // The hold is a scope inside one write, so none is left here; were one left, close_io would
    // be handed the filler in place of the host's handle.
    if (pcr_filler_holds(writer->pcr_filler, writer->context->pb)) {
        pcr_filler_give_back(&writer->pcr_filler);
    }
}

void ts_writer_settle_shift(TsWriter* writer, const AVFormatContext* outer,
                            const AVPacket& packet) {
    // A first dts below the mux delay would put the first PCR below 0, where its 33 bits wrap:
    // the segments' timestamps are then moved on so that the first dts is the mux delay and the
    // first PCR 0, by one shift for the muxer's life. A feed whose first dts is at least the delay
    // keeps its timestamps (and its bytes); so does a later run that goes on from the timestamps
    // a presentation's segments hold. FFmpeg's generic layer, which would move a negative first
    // dts to 0, then has nothing to do.
    writer->shift.known = 1;
    const int64_t first = written_dts(*writer, outer, packet.stream_index, packet.dts);
    writer->shift.ticks = first < kMuxDelayTicks ? kMuxDelayTicks - first : 0;
}

void ts_writer_fill_pcrs(TsWriter* writer, const AVFormatContext* outer, int stream, int64_t dts) {
    pcr_filler_fill(&writer->pcr_filler, writer->context->pb,
                    wrapping_subtract(written_dts(*writer, outer, stream, dts), kMuxDelayTicks));
}

int ts_writer_write(TsWriter* writer, const AVFormatContext* outer, const AVPacket* packet,
                    bool video) {
    // The filler reads the PCR and the continuity counter from the video's PES as it is written.
    const PcrFillerHold hold(&writer->pcr_filler, video ? writer->context->pb : nullptr);
    return write_framed(writer, outer, packet);
}

void ts_writer_flush(TsWriter* writer) {
    (void)av_write_frame(writer->context, nullptr);
}

void ts_writer_finish(TsWriter* writer, const AVFormatContext* outer) {
    (void)av_write_trailer(writer->context);
    if (writer->shift.known)
        ts_writer_fill_pcrs(writer, outer, writer->latest.stream, writer->latest.dts);
}

void ts_writer_release(TsWriter* writer) {
    if (writer->context != nullptr) {
        avformat_free_context(writer->context);
        writer->context = nullptr;
    }
    av_freep(&writer->format);
    writer->muxer_options.flags = nullptr;  // it pointed into the freed context's options
    adts_framer_release(&writer->adts);
    delimiter_framer_release(&writer->delimiter);
}

}  // namespace vxhls
