// --continue for a URL OUTPUT: the earlier playlist fetched from the origin through the remote
// store, read as for a folder (segment/output/earlier_playlist.h) into the window of the host's
// playlist; the numbers go on after its last listed segment, and that segment, fetched into a
// temporary folder, gives where the earlier presentation ends (segment/output/presentation_end.h)
// and its continuity counters (segment/output/continuity_counters.h). What the origin holds but
// the playlist does not list cannot be seen through PUT and DELETE: it is not looked for.
#pragma once

#include <string>

#include "segment/output/continued_run.h"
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

    // What continue_in() learnt.
    const ContinuedRun& continued() const { return continued_; }

private:
    void read_last_segment(RemoteStore& store, const EarlierPlaylist& earlier);

    ContinuedRun continued_;
};

}  // namespace vxhls_segment
