#include "segment/run/presentation.h"

namespace vxhls_segment {
namespace {

HlsMuxerSettings settings_for(const InputDescription& input, CustomIoFactory* factory) {
    HlsMuxerSettings settings{};
    settings.io_factory = factory;
    settings.video_codec = input.host_video_codec;
    settings.time_base_den = input.video.time_base.den;
    settings.time_base_num = input.video.time_base.num;
    settings.width = input.width;
    settings.height = input.height;
    settings.has_audio = input.has_audio() ? 1 : 0;
    settings.audio_channels = input.audio_channels;
    settings.audio_sample_rate = input.audio_sample_rate;
    settings.audio_bit_rate = input.audio_bit_rate;
    return settings;
}

}  // namespace

Presentation::Presentation(PresentationOutput& output, const InputDescription& input)
    : output_(output),
      video_time_base_(input.video.time_base),
      clock_(input.video.time_base),
      layout_(layout_of(input)),
      layouts_written_{layout_} {
    clock_.follow_on_from(output.continued().end);
}

bool Presentation::next_muxer(const InputDescription& input, std::string* error) {
    release_muxer(false);
    output_.next_muxer();
    if (!create_muxer(input, error)) return false;
    layout_ = layout_of(input);
    layouts_written_.push_back(layout_);
    video_time_base_ = input.video.time_base;
    clock_.next_muxer(video_time_base_);
    return true;
}

// False, with the output's failure or the library's, when the muxer cannot be used; one made
// over a failed output is released again.
bool Presentation::create_muxer(const InputDescription& input, std::string* error) {
    output_.date_from(input.start.unix_ms, input.start.origin);
    if (CustomIoFactory* factory = output_.factory()) {
        const HlsMuxerSettings settings = settings_for(input, factory);
        HlsMuxerCreate(&muxer_, &settings);
    }
    if (muxer_ != nullptr && output_.failure().empty()) return true;
    release_muxer(true);
    *error =
        !output_.failure().empty() ? output_.failure() : "the library could not create the muxer";
    return false;
}

// Releasing the muxer writes its trailer: the last playlist (with #EXT-X-ENDLIST) and the close
// of the last segment. The output's own playlist follows once the call has returned, and ends
// there too, or, when another muxer follows (not `final`), goes on.
void Presentation::release_muxer(bool final) {
    output_.muxer_releasing();
    HlsMuxerRelease(&muxer_);
    output_.muxer_released(final);
}

}  // namespace vxhls_segment
