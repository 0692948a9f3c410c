#include "segment/output/library_playlist.h"

#include "segment/store/base_name.h"

namespace vxhls_segment {

// The library forms segment names from the playlist name; they go beside the playlist.
std::string LibraryPlaylist::segment_name(const char* library_name) {
    return base_name(library_name);
}

}  // namespace vxhls_segment
