// --continue for a URL OUTPUT: the earlier playlist fetched from the origin through the remote
// store, read as for a folder (segment/output/earlier_playlist.h) into the window of the host's
// playlist; the numbers go on after its last listed segment, and that segment, fetched into a
// temporary folder, gives where the earlier presentation ends (segment/output/presentation_end.h)
// and its continuity counters (segment/output/continuity_counters.h). What the origin holds but
// the playlist does not list cannot be seen through PUT and DELETE: it is not looked for.
#pragma once

#include <string>

#include "segment/output/continuity_counters.h"
#include "segment/output/presentation_end.h"
#include "segment/output/window_playlist.h"
#include "segment/store/remote_store.h"

namespace vxhls_segment {

class RemoteEarlier {
public:
    // Goes on from the playlist `playlist_name` of `store`, when the origin has it, in
    // `window_playlist`. False with a one-line reason, naming `shown` (the playlist's URL as
    // messages show it), when it cannot be fetched or continued.
    bool continue_in(RemoteStore& store, const std::string& playlist_name, const std::string& shown,
                     WindowPlaylist& window_playlist, std::string* error);

    // As EarlierPresentation's (segment/output/earlier_presentation.h).
    const std::string& continued_from() const { return continued_from_; }
    const std::string& damage_note() const { return damage_note_; }
    const PresentationEnd& end() const { return end_; }
    const CounterShift* counter_shift() const {
        return shift_counters_ ? &counter_shift_ : nullptr;
    }

private:
    void read_last_segment(RemoteStore& store, const EarlierPlaylist& earlier);

    std::string continued_from_;
    std::string damage_note_;
    PresentationEnd end_;
    CounterShift counter_shift_;
    bool shift_counters_ = false;
};

}  // namespace vxhls_segment
