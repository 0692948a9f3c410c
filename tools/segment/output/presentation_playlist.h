// The presentation's playlist, as a policy the segment files consult: what a segment file is
// called, where the library's playlist text goes, and what follows when the library closes a
// segment or its playlist. The library's own (segment/output/library_playlist.h) or the host's
// (segment/output/window_playlist.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "segment/store/output_store.h"

namespace vxhls_segment {

class PresentationPlaylist {
public:
    virtual ~PresentationPlaylist() = default;

    // The name of the segment file the library opens as `library_name`.
    virtual std::string segment_name(const char* library_name) = 0;
    // Where the library's playlist text goes: an object that replaces the playlist, or null when
    // the text is dropped. Null with *error set when the object could not be opened.
    virtual std::unique_ptr<StoredObject> open_library_playlist(std::string* error) = 0;
    // The library closed a segment, of `duration` seconds (0: one that got no media) and `bytes`.
    virtual void segment_closed(const std::string& name, double duration, uint64_t bytes) = 0;
    // The library closed its playlist stream.
    virtual void library_playlist_closed() = 0;

    // The muxer is being released: its last playlist comes before its last segment, so what the
    // playlist writes then waits for muxer_released(), once HlsMuxerRelease has returned.
    virtual void muxer_releasing() = 0;
    // HlsMuxerRelease has returned: the playlist is whole, and ends the presentation when `final`
    // (else another muxer follows).
    virtual void muxer_released(bool final) = 0;
    // Another muxer comes, after the last was released: its first segment follows a
    // discontinuity.
    virtual void next_muxer() = 0;
};

}  // namespace vxhls_segment
