/*
 * Prepares media for tests: it has the ffmpeg program encode clips into a folder that serves as a
 * cache, and it demuxes a file into packets held in memory. make_clip returns a path that
 * load_packets can open, or an empty string on failure. load_packets copies the first video and
 * first AAC stream into a MediaClip, turning length-prefixed video into Annex B and dropping ADTS
 * headers. to_data_packet then makes a view of one stored packet, so that packet must outlive the
 * view.
 */
#include "media.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

namespace {

// An empty file counts as missing, so make_clip encodes it again.
bool file_exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string ffmpeg_error(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// An ADTS header in front of a frame, as MPEG-TS and .aac files carry it: 7 bytes, 9 with CRC.
size_t adts_header_size(const uint8_t* data, int size) {
    // The mask 0xF6 tests the rest of the sync word and the two layer bits but ignores the MPEG
    // version and CRC bits, so 0xF1 and 0xF9 both pass.
    if (size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return 0;
    // The 13-bit length is spread over three bytes and includes the header. With low bits 0 in
    // data[3], 0x20 in data[4] and 0x1F in data[5] it is 0x20 << 3 = 256. Requiring it to equal
    // the packet size keeps raw AAC that merely resembles a header from being cut.
    const int frame_length = ((data[3] & 0x03) << 11) | (data[4] << 3) | (data[5] >> 5);
    if (frame_length != size) return 0;
    const size_t header = (data[1] & 0x01) != 0 ? 7 : 9;
    return header <= static_cast<size_t>(size) ? header : 0;
}

// Length-prefixed H.264/HEVC keeps its parameter sets in an avcC/hvcC record (first byte 1);
// Annex B input has none or starts with a start code.
bool needs_annexb(const AVCodecParameters* par) {
    return (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC) &&
           par->extradata != nullptr && par->extradata_size > 0 && par->extradata[0] == 1;
}

// Copies the payload, so the caller may unref or reuse the packet straight afterwards.
void append_packet(MediaClip& clip, int32_t stream_type, const AVPacket* packet) {
    MediaPacket out;
    out.stream_type = stream_type;
    out.flags = packet->flags;
    out.duration = packet->duration;
    out.pts = packet->pts;
    out.dts = packet->dts;
    const auto* data = packet->data;
    int size = packet->size;
    if (stream_type == VXHLS_STREAM_AUDIO) {
        const size_t header = adts_header_size(data, size);
        data += header;
        size -= static_cast<int>(header);
    }
    out.payload.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    clip.packets.push_back(std::move(out));
}

}  // namespace

std::string make_clip(const std::string& dir, const std::string& name,
                      const std::string& ffmpeg_args) {
    const std::string path = dir + "/" + name;
    if (file_exists(path)) return path;
    // One process makes the clip while the others wait for it, instead of all encoding it at once.
    const std::string lock_path = dir + "/." + name + ".lock";
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
    // A failed open or lock does not stop the work: the process id in the temporary name and the
    // rename still keep a half-written clip from appearing under the final name.
    if (lock >= 0) (void)flock(lock, LOCK_EX);
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0) close(fd);  // closing releases the lock
        }
    } unlock{lock};
    // Looks again because another process may have finished the clip while this one waited for the
    // lock.
    if (file_exists(path)) return path;
    // Same folder and extension, so ffmpeg picks the container and the rename is atomic.
    const std::string temporary =
        dir + "/.tmp-" + std::to_string(static_cast<long long>(getpid())) + "-" + name;
    // ffmpeg_args goes in unquoted so that the shell splits it into separate arguments; its
    // callers must quote what needs it. Only the output path is quoted here.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpeg_args +
                                " " + shell_quote(temporary);
    if (std::system(command.c_str()) != 0 || !file_exists(temporary)) {
        std::remove(temporary.c_str());
        return "";
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return file_exists(path) ? path : "";
    }
    return path;
}

size_t MediaClip::count(int32_t stream_type) const {
    size_t n = 0;
    for (const MediaPacket& p : packets) n += p.stream_type == stream_type;
    return n;
}

// Counts the stored payloads, so ADTS headers are left out and video is measured after any Annex B
// conversion.
size_t MediaClip::payload_bytes(int32_t stream_type) const {
    size_t n = 0;
    for (const MediaPacket& p : packets) {
        if (p.stream_type == stream_type) n += p.payload.size();
    }
    return n;
}

MediaClip load_packets(const std::string& path) {
    MediaClip clip;
    AVFormatContext* input = nullptr;
    int result = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        clip.error = "cannot open " + path + ": " + ffmpeg_error(result);
        return clip;
    }
    (void)avformat_find_stream_info(input, nullptr);
    int video = -1;
    int audio = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        // The first match wins. Audio in a codec other than AAC is passed over, so a later AAC
        // stream can still be chosen.
        if (video < 0 && par->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
        if (audio < 0 && par->codec_type == AVMEDIA_TYPE_AUDIO &&
            par->codec_id == AV_CODEC_ID_AAC) {
            audio = static_cast<int>(i);
        }
    }
    AVBSFContext* annexb = nullptr;
    if (video >= 0) {
        const AVStream* stream = input->streams[video];
        const AVCodecParameters* par = stream->codecpar;
        clip.video_codec_id = par->codec_id;
        clip.video_time_base_num = stream->time_base.num;
        clip.video_time_base_den = stream->time_base.den;
        clip.width = par->width;
        clip.height = par->height;
        if (needs_annexb(par)) {
            const char* filter =
                par->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
            result = av_bsf_alloc(av_bsf_get_by_name(filter), &annexb);
            if (result >= 0) result = avcodec_parameters_copy(annexb->par_in, par);
            if (result >= 0) {
                // The filter takes its input parameters and time base at init, so both must be set
                // before av_bsf_init.
                annexb->time_base_in = stream->time_base;
                result = av_bsf_init(annexb);
            }
            if (result < 0) {
                clip.error = std::string(filter) + ": " + ffmpeg_error(result);
                av_bsf_free(&annexb);
                avformat_close_input(&input);
                return clip;
            }
        }
    }
    if (audio >= 0) {
        const AVStream* stream = input->streams[audio];
        clip.has_audio = true;
        clip.audio_sample_rate = stream->codecpar->sample_rate;
        clip.audio_channels = stream->codecpar->ch_layout.nb_channels;
        clip.audio_time_base_num = stream->time_base.num;
        clip.audio_time_base_den = stream->time_base.den;
    }

    AVPacket* packet = av_packet_alloc();
    bool failed = false;
    while (!failed && av_read_frame(input, packet) >= 0) {
        // An absent stream keeps index -1, which no packet has, so its branch is not taken.
        if (packet->stream_index == audio) {
            append_packet(clip, VXHLS_STREAM_AUDIO, packet);
        } else if (packet->stream_index == video && annexb == nullptr) {
            append_packet(clip, VXHLS_STREAM_VIDEO, packet);
        } else if (packet->stream_index == video) {
            // The filter is one in, one out; the packet it gives keeps the timestamps and flags.
            if (av_bsf_send_packet(annexb, packet) < 0) {
                failed = true;
            }
            while (!failed && av_bsf_receive_packet(annexb, packet) == 0) {
                append_packet(clip, VXHLS_STREAM_VIDEO, packet);
                av_packet_unref(packet);
            }
        }
        av_packet_unref(packet);
    }
    // A null packet marks the end of input, so the filter gives out anything it still holds.
    if (annexb != nullptr && !failed) {
        (void)av_bsf_send_packet(annexb, nullptr);
        while (av_bsf_receive_packet(annexb, packet) == 0) {
            append_packet(clip, VXHLS_STREAM_VIDEO, packet);
            av_packet_unref(packet);
        }
    }
    // Freed before the failure test, so both outcomes release the same things; av_bsf_free accepts
    // a null filter.
    av_packet_free(&packet);
    av_bsf_free(&annexb);
    avformat_close_input(&input);
    if (failed) {
        clip.error = "the Annex B filter refused a packet of " + path;
        return clip;
    }
    clip.ok = video >= 0 || audio >= 0;
    if (!clip.ok) clip.error = "no video and no AAC stream in " + path;
    return clip;
}

int32_t host_video_codec(int32_t codec_id) {
    switch (codec_id) {
        case AV_CODEC_ID_H264: return VXHLS_VIDEO_H264;
        case AV_CODEC_ID_HEVC: return VXHLS_VIDEO_HEVC;
        case AV_CODEC_ID_MPEG4: return VXHLS_VIDEO_MPEG4;
        case AV_CODEC_ID_MJPEG: return VXHLS_VIDEO_MJPEG;
        case AV_CODEC_ID_MXPEG: return VXHLS_VIDEO_MXPEG;
        default: return -1;
    }
}

// Audio gets only its type, data and size; flags, duration and timestamps stay zero from the
// initializer. The data pointer refers to the packet's own payload, so changing or destroying that
// packet invalidates the result.
DataPacket to_data_packet(const MediaPacket& packet) {
    DataPacket out{};
    out.stream_type = packet.stream_type;
    if (packet.stream_type == VXHLS_STREAM_VIDEO) {
        out.flags = packet.flags;
        out.duration = static_cast<int32_t>(packet.duration);
        out.pts = packet.pts;
        out.dts = packet.dts;
    }
    out.data = reinterpret_cast<const uint8_t*>(packet.payload.data());
    out.size = static_cast<int32_t>(packet.payload.size());
    return out;
}
