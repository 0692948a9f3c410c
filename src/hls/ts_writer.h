// The TS writer: the inner MPEG-TS context that writes the current segment, and everything that
// lies between a packet of the outer context and FFmpeg's MPEG-TS muxer: the framing (raw AAC as
// ADTS, H.264 and HEVC behind a delimiter), the timestamps rescaled to the inner 90 kHz and moved
// on by the inner shift, and the PCR-only packets where the muxer leaves more than 100 ms. The
// segmenter opens and closes each segment's stream as the inner context's pb; the writer writes
// into whichever is open.
#pragma once

#include <cstdint>

#include "ffmpeg.h"
#include "hls/access_unit_delimiter.h"
#include "hls/adts_framer.h"
#include "hls/pcr_filler.h"

namespace vxhls {

// The MPEG-TS muxer's mux delay: how long before its decode time each PES arrives, in the
// timing model of the MPEG-TS system decoder (its PCR runs that far behind the video's decode
// time). It covers the furthest the audio lags the video when it is written: half a second, where
// silence fills a gap in the audio from where the gap began, plus a video frame and an AAC frame.
// The segments keep the timestamps as they come (mpegts_copyts): the PCR runs this much behind,
// and the inner shift keeps the first PCR at or above 0.
constexpr int64_t kMuxDelayUs = 700000;
constexpr int64_t kMuxDelayTicks = kMuxDelayUs * 90000 / 1000000;

// The latest duration rescaled into an inner stream: audio frames all last alike.
struct RescaledDuration {
    int32_t stream;  // stream index + 1, 0 for none
    int64_t from;
    int64_t to;
};

// Added to every inner timestamp (90 kHz), settled by the first packet with a dts.
struct InnerShift {
    int32_t known;  // 1 once a packet with a dts was written
    int64_t ticks;  // the mux delay less a first dts below it, else 0
};

// The latest dts written: where the trailer's PCRs run to.
struct LatestDts {
    int64_t dts;  // in the time base of its stream
    int32_t stream;
};

// What the writer learnt of the MPEG-TS muxer's options after its header.
struct TsMuxerOptions {
    // The muxer's "mpegts_flags" field and the value of "resend_headers", found through its
    // option table so that each split sets the flags with one store (null when the table does not
    // give them: av_opt_set then does the work).
    int* flags;
    int resend_headers;
    int64_t held_audio_size;  // AAC frames up to this size wait in the muxer for a flush
};

// A plain record inside the private context, which FFmpeg allocates zeroed;
// ts_writer_release frees it.
struct TsWriter {
    AVOutputFormat* format;    // private copy of FFmpeg's "mpegts" descriptor
    AVFormatContext* context;  // inner context writing the current segment; url is its name
    AdtsFramer adts;
    DelimiterFramer delimiter;
    RescaledDuration rescaled;
    InnerShift shift;
    LatestDts latest;
    PcrFiller pcr_filler;       // PCRs where the MPEG-TS muxer leaves more than 100 ms
    int32_t pcr_follows_audio;  // 1 while the video stalls: PCRs also lead up to each audio PES
    TsMuxerOptions muxer_options;
};

// Takes a copy of FFmpeg's MPEG-TS muxer, which also accepts timestamps that do not increase.
// Gives 0 or AVERROR_MUXER_NOT_FOUND.
int ts_writer_copy_format(TsWriter* writer);
// Builds the inner context on that copy, one inner stream for each stream of `outer`. Gives 0 or
// AVERROR(ENOMEM).
int ts_writer_open(TsWriter* writer, const AVFormatContext* outer);
// Writes the MPEG-TS header into the segment open as the inner context's pb.
int ts_writer_write_header(TsWriter* writer);
// A new segment is open as the inner context's pb: the muxer's tables come again at its start.
void ts_writer_segment_opened(TsWriter* writer);
// The segment's stream is about to be closed: its opaque must be the host's close handle again.
void ts_writer_segment_closing(TsWriter* writer);

// The first packet with a dts settles the inner shift.
void ts_writer_settle_shift(TsWriter* writer, const AVFormatContext* outer, const AVPacket& packet);
// PCR-only packets into the segment up to the PCR due before the packet of `stream` at `dts`.
void ts_writer_fill_pcrs(TsWriter* writer, const AVFormatContext* outer, int stream, int64_t dts);

// Before a packet goes into the segment, and before it may split it: the writer notes its dts
// (on the first, the inner shift settles), and PCR-only packets lead up to it (a `video` packet,
// or while the video stalls an audio one) in the segment they belong to, unless that one is
// `segment_fresh` (opened again, it begins with the muxer's tables). Inline: it runs for every
// packet.
inline void ts_writer_lead_up_to(TsWriter* writer, const AVFormatContext* outer,
                                 const AVPacket& packet, bool video, bool segment_fresh) {
    if (packet.dts == AV_NOPTS_VALUE) return;
    writer->latest.dts = packet.dts;
    writer->latest.stream = packet.stream_index;
    if (!writer->shift.known) ts_writer_settle_shift(writer, outer, packet);
    if ((video || writer->pcr_follows_audio != 0) && !segment_fresh) {
        ts_writer_fill_pcrs(writer, outer, packet.stream_index, packet.dts);
    }
}

// Writes the packet into the inner stream of the same index, as the MPEG-TS muxer would frame it;
// a `video` packet with the filler reading its PES.
int ts_writer_write(TsWriter* writer, const AVFormatContext* outer, const AVPacket* packet,
                    bool video);
// Writes out what the MPEG-TS muxer still holds into the current segment.
void ts_writer_flush(TsWriter* writer);
// Writes the MPEG-TS trailer, then PCRs up to the latest dts: audio after the last video frame
// too comes before its time.
void ts_writer_finish(TsWriter* writer, const AVFormatContext* outer);

void ts_writer_release(TsWriter* writer);

}  // namespace vxhls
