#include "muxer/hls_muxer.h"

#include <new>

#include "bridge/custom_io_factory.h"
#include "hls/hls_output_format.h"
#include "muxer/muxer_output.h"
#include "streams/video_codec_map.h"

namespace {

void destroy_parts(HlsMuxer* muxer) {
    delete muxer->output;  // the context refers to the format: it goes first
    muxer->output = nullptr;
    delete muxer->format;
    muxer->format = nullptr;
    close_stream(*muxer->io_factory, &muxer->output_io, 0.0, IO_KIND_OUTPUT, 0, 0, 0);
    muxer->io_factory = nullptr;
    delete muxer;
}

}  // namespace

HlsMuxer* create_hls_muxer(const HlsMuxerSettings& settings) {
    const CustomIoFactory* factory = settings.io_factory;
    if (factory == nullptr || factory->open_io == nullptr || factory->close_io == nullptr) {
        return nullptr;
    }
    auto* muxer = new (std::nothrow) HlsMuxer();
    if (muxer == nullptr) return nullptr;
    muxer->io_factory = factory;
    const char* url = factory->url;
    const int32_t codec_id = map_video_codec(settings.video_codec);

    muxer->output_io = open_stream(*factory, url, IO_KIND_OUTPUT);
    if (muxer->output_io == nullptr) {
        delete muxer;
        return nullptr;
    }
    muxer->format = HlsOutputFormat::create(codec_id);
    if (muxer->format != nullptr) {
        const AudioSettings audio{settings.audio_channels, settings.audio_sample_rate,
                                  settings.audio_bit_rate};
        muxer->output = MuxerOutput::create(settings.has_audio, url, *muxer->format, codec_id,
                                            settings.time_base_den, settings.time_base_num,
                                            settings.width, settings.height, audio);
    }
    if (muxer->output == nullptr) {
        destroy_parts(muxer);
        return nullptr;
    }
    muxer->output->attach_io(factory, muxer->output_io);
    muxer->output->write_output_header();
    return muxer;
}

void release_hls_muxer(HlsMuxer* muxer) {
    muxer->output->write_output_trailer();
    destroy_parts(muxer);
}
