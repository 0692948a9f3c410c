// What a store asks when the disk is full while it writes: room, made by removing the oldest
// segment files that may go (segment/output/window_playlist.h, with --delete-segments, --keep-for
// or --keep-size). The store then writes again what the disk refused.
#pragma once

#include <string>

namespace vxhls_segment {

class RoomMaker {
public:
    virtual ~RoomMaker() = default;
    // Removes the oldest segment file that may go, to make room for `writing` (a name in the
    // store); false when there is none left to remove.
    virtual bool make_room(const std::string& writing) = 0;
};

}  // namespace vxhls_segment
