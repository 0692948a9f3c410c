/*
 * Turns the host's settings into a muxer ready for its header, then passes the header and trailer
 * calls on to the muxer's output. Creation goes from stream to format to the output context built
 * on that format. A failure at any stage returns null, and the owning pointer destroys whatever
 * was built so far.
 */
#include "muxer/hls_muxer.h"

#include "ffmpeg_owners.h"
#include "streams/video_codec_map.h"

namespace vxhls {

std::unique_ptr<HlsMuxer> create_hls_muxer(const HlsMuxerSettings& settings) {
    const CustomIoFactory* factory = settings.io_factory;
    if (factory == nullptr || factory->open_io == nullptr || factory->close_io == nullptr) {
        return nullptr;
    }
    const char* url = factory->url;
    const int32_t codec_id = map_video_codec(settings.video_codec);
    // The kind-0 stream is the first callback that the host receives.
    auto muxer = make_nothrow<HlsMuxer>(*factory, url);
    // An allocated muxer may still have no open stream, so both are checked.
    if (muxer == nullptr || muxer->output_stream.io() == nullptr) return nullptr;
    muxer->format = HlsOutputFormat::create(codec_id);
    if (muxer->format == nullptr) return nullptr;
    const VideoSettings video{codec_id, AVRational{settings.time_base_num, settings.time_base_den},
                              settings.width, settings.height};
    const AudioSettings audio{settings.audio_channels, settings.audio_sample_rate,
                              settings.audio_bit_rate};
    muxer->output =
        MuxerOutput::create(url, *muxer->format, video, settings.has_audio != 0 ? &audio : nullptr);
    if (muxer->output == nullptr) return nullptr;
    // Must come before the header: this gives the context its pb, borrowed from output_stream.
    muxer->output->attach_io(factory, muxer->output_stream.io());
    return muxer;
}

Refusal write_hls_muxer_header(HlsMuxer& muxer) {
    return muxer.output->write_output_header();
}

Refusal finish_hls_muxer(HlsMuxer& muxer) {
    return muxer.output->write_output_trailer();
}

}  // namespace vxhls
