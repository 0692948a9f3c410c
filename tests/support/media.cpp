/*
 * Makes test clips with the ffmpeg tool and turns media files into packets for the library.
 * make_clip reuses a cached file or encodes one under ClipLock, then renames it into place.
 * load_packets opens a file, chooses its streams and copies each chosen packet through
 * append_packet, with video passing an Annex B filter first when it is length-prefixed.
 * to_data_packet then lends such a copy to the library without copying the payload again.
 */
#include "media.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/adts.h"
#include "media/annexb.h"
#include "media/bitstream_filter.h"
#include "media/error_text.h"
#include "media/media_input.h"
#include "media/stream_choice.h"
#include "temp_files.h"

using vxhls_media::adts_header_size;
using vxhls_media::annexb_filter_name;
using vxhls_media::av_error_text;
using vxhls_media::BitstreamFilter;
using vxhls_media::choose_aac_stream;
using vxhls_media::choose_video_stream;
using vxhls_media::is_length_prefixed;
using vxhls_media::MediaInput;
using vxhls_media::MediaOpening;

namespace vxhls_test {
namespace {

namespace fs = std::filesystem;

// An empty file counts as absent. When file_size fails it returns the largest value, which passes
// the test against 0, so the error has to be checked last.
bool file_exists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0 && !error;
}

// A quote inside the text closes the quoted part, adds an escaped quote and opens a new part: it's
// becomes 'it'\''s'.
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

// One process makes a clip while the others wait for it, instead of all encoding it at once. The
// lock is a folder, as making one is atomic on every system; one left by a run that died is taken
// over once it is older than any encoding takes.
class ClipLock {
public:
    explicit ClipLock(fs::path path) : path_(std::move(path)) {}
    ~ClipLock() {
        std::error_code ignored;
        // A waiter that left because the clip was done never held the lock, and must not remove
        // the folder of the process that does.
        if (held_) fs::remove(path_, ignored);
    }
    ClipLock(const ClipLock&) = delete;
    ClipLock& operator=(const ClipLock&) = delete;

    // Waits until the lock is held or `done` gives true.
    template <typename Done>
    void acquire(Done done) {
        using namespace std::chrono_literals;
        for (;;) {
            std::error_code error;
            // create_directory gives true only to the caller that really made the folder; an
            // existing one gives false, which means that another process holds the lock.
            if (fs::create_directory(path_, error)) {
                held_ = true;
                return;
            }
            // Returning here leaves held_ false, so the caller has to look at the file again to
            // know which of the two outcomes it got.
            if (done()) return;
            const auto written = fs::last_write_time(path_, error);
            // If the holder removes the folder just before this, last_write_time reports an error
            // and the loop simply tries again after the pause. A folder older than 300 seconds is
            // removed, and the next round competes for it anew.
            if (!error && fs::file_time_type::clock::now() - written > 300s) {
                fs::remove(path_, error);
                continue;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

private:
    fs::path path_;
    bool held_ = false;
};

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
        // The pointer moves forward by as much as the size shrinks, so the end of the payload
        // stays where it was: a 7-byte header on a 200-byte packet leaves 193 bytes.
        const size_t header = adts_header_size(data, size);
        data += header;
        size -= static_cast<int>(header);
    }
    // The bytes are copied because the caller unreferences the demuxer's packet right after.
    out.payload.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    clip.packets.push_back(std::move(out));
}

}  // namespace

std::string make_clip(const std::string& dir, const std::string& name,
                      const std::string& ffmpeg_args) {
    const fs::path path = fs::path(dir) / name;
    if (file_exists(path)) return path.string();
    ClipLock lock(fs::path(dir) / ("." + name + ".lock"));
    lock.acquire([&] { return file_exists(path); });
    // Another process may have finished the clip between the first look and the end of the wait,
    // so a second look avoids encoding it twice.
    if (file_exists(path)) return path.string();
    // Same folder and extension, so ffmpeg picks the container and the rename is atomic.
    const fs::path temporary =
        fs::path(dir) /
        unique_name(".tmp-" + name + "-").append(fs::path(name).extension().string());
    // The arguments go in unquoted so that the shell splits them into options; a caller must quote
    // whatever needs it inside them. Only the output path is quoted here.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + ffmpeg_args +
                                " " + shell_quote(temporary.string());
    std::error_code ignored;
    // A zero exit status is not enough: a missing or empty output also counts as failure, and
    // leftovers are removed.
    if (std::system(command.c_str()) != 0 || !file_exists(temporary)) {
        fs::remove(temporary, ignored);
        return "";
    }
    fs::rename(temporary, path, ignored);
    // When the rename fails, a clip that is already at the final path still serves.
    if (ignored) {
        fs::remove(temporary, ignored);
        return file_exists(path) ? path.string() : "";
    }
    return path.string();
}

size_t MediaClip::count(int32_t stream_type) const {
    size_t n = 0;
    for (const MediaPacket& p : packets) n += p.stream_type == stream_type;
    return n;
}

size_t MediaClip::payload_bytes(int32_t stream_type) const {
    size_t n = 0;
    for (const MediaPacket& p : packets) {
        if (p.stream_type == stream_type) n += p.payload.size();
    }
    return n;
}

MediaClip load_packets(const std::string& path) {
    MediaClip clip;
    MediaInput media;
    if (media.open(path, MediaOpening{}, &clip.error) < 0) return clip;
    std::string ignored;
    (void)media.read_stream_info(&ignored);
    AVFormatContext* input = media.context();
    const AVStream* video_stream = choose_video_stream(input, -1, path, &ignored);
    const AVStream* audio_stream = choose_aac_stream(input).stream;
    const int video = video_stream != nullptr ? video_stream->index : -1;
    // An index of -1 matches no packet, so packets of a missing stream are dropped in the read
    // loop below.
    const int audio = audio_stream != nullptr ? audio_stream->index : -1;
    BitstreamFilter annexb;
    if (video_stream != nullptr) {
        const AVCodecParameters* par = video_stream->codecpar;
        clip.video_codec_id = par->codec_id;
        clip.video_time_base_num = video_stream->time_base.num;
        clip.video_time_base_den = video_stream->time_base.den;
        clip.width = par->width;
        clip.height = par->height;
        // Without this filter each NAL unit would keep its length prefix instead of a start code.
        // The filter stays closed for other video, and the loop below takes a null get() as the
        // sign to copy packets unchanged.
        if (is_length_prefixed(par)) {
            const char* filter = annexb_filter_name(par->codec_id);
            const int result = annexb.open(filter, video_stream);
            if (result < 0) {
                clip.error = std::string(filter) + ": " + av_error_text(result);
                return clip;
            }
        }
    }
    if (audio_stream != nullptr) {
        clip.has_audio = true;
        clip.audio_sample_rate = audio_stream->codecpar->sample_rate;
        clip.audio_channels = audio_stream->codecpar->ch_layout.nb_channels;
        clip.audio_time_base_num = audio_stream->time_base.num;
        clip.audio_time_base_den = audio_stream->time_base.den;
    }

    AVPacket* packet = av_packet_alloc();
    bool failed = false;
    // End of file and a read error both end the loop, and the packets read so far are kept.
    while (!failed && av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == audio) {
            append_packet(clip, VXHLS_STREAM_AUDIO, packet);
        } else if (packet->stream_index == video && annexb.get() == nullptr) {
            append_packet(clip, VXHLS_STREAM_VIDEO, packet);
        } else if (packet->stream_index == video) {
            // The filter is one in, one out; the packet it gives keeps the timestamps and flags.
            if (av_bsf_send_packet(annexb.get(), packet) < 0) {
                failed = true;
            }
            // A successful send takes over the packet's data and leaves the packet blank, so the
            // same one can receive the output. The loop ends once the filter wants more input.
            while (!failed && av_bsf_receive_packet(annexb.get(), packet) == 0) {
                append_packet(clip, VXHLS_STREAM_VIDEO, packet);
                av_packet_unref(packet);
            }
        }
        // Needed for copied packets, for those of other streams and for one the filter refused,
        // since a failed send leaves the data with the caller. On a blank packet it does nothing.
        av_packet_unref(packet);
    }
    // The null packet marks the end of the stream, after which the filter hands out whatever it
    // still holds.
    if (annexb.get() != nullptr && !failed) {
        (void)av_bsf_send_packet(annexb.get(), nullptr);
        while (av_bsf_receive_packet(annexb.get(), packet) == 0) {
            append_packet(clip, VXHLS_STREAM_VIDEO, packet);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    if (failed) {
        clip.error = "the Annex B filter refused a packet of " + path;
        return clip;
    }
    // One stream of either kind is enough. The flag says that a stream was found, not that packets
    // were read.
    clip.ok = video >= 0 || audio >= 0;
    if (!clip.ok) clip.error = "no video and no AAC stream in " + path;
    return clip;
}

DataPacket to_data_packet(const MediaPacket& packet) {
    DataPacket out{};
    out.stream_type = packet.stream_type;
    // For audio these fields keep the zeros from the initialization above, so its pts is 0 rather
    // than INT64_MIN.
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

}  // namespace vxhls_test
