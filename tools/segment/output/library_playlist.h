// The library's playlist as it writes it: every writing replaces the playlist whole, and the
// segment files keep the names the library gives them.
#pragma once

#include <memory>
#include <string>

#include "segment/output/presentation_playlist.h"
#include "segment/store/output_store.h"

namespace vxhls_segment {

class LibraryPlaylist : public PresentationPlaylist {
public:
    // The playlist is `playlist_name` in `store`.
    LibraryPlaylist(OutputStore& store, std::string playlist_name)
        : store_(store), playlist_name_(std::move(playlist_name)) {}

    std::string segment_name(const char* library_name) override;
    std::unique_ptr<StoredObject> open_library_playlist(std::string* error) override {
        return store_.open_replacing(playlist_name_, error);
    }
    void segment_closed(const std::string& /*name*/, double /*duration*/,
                        uint64_t /*bytes*/) override {}
    void library_playlist_closed() override {}
    void muxer_releasing() override {}
    void muxer_released(bool /*final*/) override {}
    void next_muxer() override {}

private:
    OutputStore& store_;
    std::string playlist_name_;
};

}  // namespace vxhls_segment
