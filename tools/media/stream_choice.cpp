/*
 * Picks streams from an opened input by walking its stream list in index order and testing codec
 * parameters. The video choice either honours a given index or takes the first match, and reports
 * failure through *error. The audio choice goes on past unfit streams and returns its reason
 * inside the result.
 */
#include "media/stream_choice.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vxhls_media {

namespace {

// FFmpeg's AAC profiles are profile - 1 of the audio object types; these two carry SBR, whose
// frames decode to 2048 samples, and the library writes every frame as 1024.
bool is_he_aac(int profile) {
    return profile == FF_PROFILE_AAC_HE || profile == FF_PROFILE_AAC_HE_V2;
}

}  // namespace

std::string stream_label(const AVStream* stream) {
    return "stream #" + std::to_string(stream->index) + " (" +
           avcodec_get_name(stream->codecpar->codec_id) + ")";
}

const AVStream* choose_video_stream(const AVFormatContext* input, int wanted,
                                    const std::string& name, std::string* error) {
    if (wanted >= 0) {
        if (wanted >= static_cast<int>(input->nb_streams)) {
            *error = name + " has no stream #" + std::to_string(wanted) + " (it has " +
                     std::to_string(input->nb_streams) + ")";
            return nullptr;
        }
        const AVStream* video = input->streams[wanted];
        if (video->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
            *error = stream_label(video) + " of " + name + " is not video";
            return nullptr;
        }
        return video;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        // Cover art is listed as a video stream with this disposition, so the search skips it; a
        // stream asked for by index is not tested for it.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            return stream;
        }
    }
    *error = name + " has no video stream";
    return nullptr;
}

AudioChoice choose_aac_stream(const AVFormatContext* input) {
    AudioChoice choice;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        choice.input_has_audio = true;
        std::string fault;
        if (par->codec_id != AV_CODEC_ID_AAC) {
            fault = "audio " + stream_label(stream) + " is not AAC";
        } else if (is_he_aac(par->profile) || par->frame_size == 960) {
            // A frame size of 960 is named first, even when the profile is HE-AAC as well.
            fault = "audio " + stream_label(stream) + " is " +
                    (par->frame_size == 960 ? "AAC with 960-sample frames" : "HE-AAC") +
                    "; only AAC with 1024-sample frames is carried";
        } else if (const int channels = par->ch_layout.nb_channels;
                   (channels < 1 || channels > 6) && channels != 8) {
            fault = "audio " + stream_label(stream) + " has " + std::to_string(channels) +
                    " channels (the library carries 1 to 6, or 8)";
        } else {
            choice.stream = stream;
            return choice;
        }
        // Only the first fault is kept, but the search goes on. With AC-3 in stream #1 and fitting
        // AAC in #2, the result has stream #2 and still the reason about #1, so success shows in
        // the stream, not in an empty reason.
        if (choice.reason.empty()) choice.reason = fault;
    }
    if (!choice.input_has_audio) choice.reason = "the input has no audio";
    return choice;
}

}  // namespace vxhls_media
