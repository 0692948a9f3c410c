/*
 * Reduces an input's description to the layout a muxer depends on, and tells two layouts apart by
 * the same texts that the messages show. An empty change therefore means that both texts match.
 */
#include "segment/run/stream_layout.h"

namespace vxhls_segment {

std::string video_text(const StreamLayout& layout) {
    return layout.video_codec + " " + std::to_string(layout.width) + "x" +
           std::to_string(layout.height);
}

std::string audio_text(const StreamLayout& layout) {
    if (!layout.has_audio) return "none";
    return "aac " + std::to_string(layout.audio_sample_rate) + " Hz " +
           std::to_string(layout.audio_channels) + " ch";
}

StreamLayout layout_of(const InputDescription& input) {
    StreamLayout layout;
    layout.video_codec = input.video.codec_name;
    layout.host_video_codec = input.host_video_codec;
    layout.width = input.width;
    layout.height = input.height;
    layout.has_audio = input.has_audio();
    // Without audio the rate and channels stay 0, whatever the input says.
    if (layout.has_audio) {
        layout.audio_sample_rate = input.audio_sample_rate;
        layout.audio_channels = input.audio_channels;
    }
    return layout;
}

std::string layout_change(const StreamLayout& before, const StreamLayout& after) {
    std::string change;
    if (video_text(before) != video_text(after)) {
        change = "video " + video_text(before) + " to " + video_text(after);
    }
    // Audio that goes away reads "audio aac 44100 Hz 2 ch to none"; after a video change it
    // follows a comma.
    if (audio_text(before) != audio_text(after)) {
        if (!change.empty()) change += ", ";
        change += "audio " + audio_text(before) + " to " + audio_text(after);
    }
    return change;
}

}  // namespace vxhls_segment
