// The presentation a run writes: the muxer, made for the input's stream layout over the output's
// factory, the joined clock that lays every session of the input on the muxer's timeline, and
// the layouts written. When the input comes back with the same layout it goes on in the same
// muxer; with another, the muxer is released as not the last and a new one follows after a
// discontinuity. Releasing is the one place HlsMuxerRelease is called: the output's playlist
// holds back while the library closes its streams and is written whole once the call returned.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "segment/input/input_description.h"
#include "segment/output/presentation_output.h"
#include "segment/run/joined_clock.h"
#include "segment/run/stream_layout.h"
#include "vxhls.h"

namespace vxhls_segment {

class Presentation {
public:
    // For `input`, written through `output`; the clock goes on from where the output's earlier
    // presentation ended.
    Presentation(PresentationOutput& output, const InputDescription& input);
    // Releases a muxer still held, as the last.
    ~Presentation() { release(); }
    Presentation(const Presentation&) = delete;
    Presentation& operator=(const Presentation&) = delete;

    // Creates the first muxer, for `input`. False, with the output's failure or the library's,
    // when it cannot be used.
    bool start(const InputDescription& input, std::string* error) {
        return create_muxer(input, error);
    }

    // The input was opened again as `input`: what changed in its layout, "" when nothing did.
    std::string layout_change_to(const InputDescription& input) const {
        return layout_change(layout_, layout_of(input));
    }
    // The input goes on, opened again with the same layout, in the same muxer.
    void next_session(const InputDescription& input) {
        clock_.next_session(input.video.time_base);
        output_.date_from(input.start.unix_ms, input.start.origin);
    }
    // The input goes on with another layout: the muxer is released as not the last and a new one
    // made for `input`, after a discontinuity. False, with *error, when it could not be created.
    bool next_muxer(const InputDescription& input, std::string* error);

    // Releases the muxer, which closes the last segment; the playlist ends the presentation.
    void release() { release_muxer(true); }

    HlsMuxer* muxer() const { return muxer_; }
    JoinedClock& clock() { return clock_; }
    AVRational video_time_base() const { return video_time_base_; }
    // Every layout written, in order: the first, then each one a new muxer was made for.
    const std::vector<StreamLayout>& layouts_written() const { return layouts_written_; }
    int new_muxers() const { return static_cast<int>(layouts_written_.size()) - 1; }

private:
    bool create_muxer(const InputDescription& input, std::string* error);
    void release_muxer(bool final);

    PresentationOutput& output_;
    HlsMuxer* muxer_ = nullptr;
    AVRational video_time_base_;
    JoinedClock clock_;
    StreamLayout layout_;
    std::vector<StreamLayout> layouts_written_;
};

}  // namespace vxhls_segment
