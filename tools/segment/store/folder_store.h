// The output store of a local folder: every object a file in the playlist's folder. Segments are
// written through one 1 MiB buffer lent from file to file (segment/store/output_file.h); a
// replacing object is a temporary file renamed over its target (segment/store/replacing_file.h).
// When the disk is full, a room maker may remove older segments, and the write goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "segment/store/output_store.h"
#include "segment/store/room_maker.h"

namespace vxhls_segment {

class FolderStore : public OutputStore {
public:
    // Files go into `folder`, with the permissions `file_mode`; the playlist `playlist_name` is at
    // `playlist_path`, the path as the user gave it.
    FolderStore(std::string folder, std::string playlist_name, std::string playlist_path,
                unsigned file_mode);

    std::unique_ptr<StoredObject> open(const std::string& name, std::string* error) override;
    std::unique_ptr<StoredObject> open_replacing(const std::string& name,
                                                 std::string* error) override;
    bool replace(const std::string& name, const std::string& bytes, std::string* error) override;
    void remove(const std::string& name) override;

    // On a full disk (ENOSPC), writes ask `room_maker` for room and go on while it makes some;
    // null: they fail.
    void make_room_with(RoomMaker* room_maker) { room_maker_ = room_maker; }

    // The path of `name` in the folder, as messages show it.
    std::string path_of(const std::string& name) const;

private:
    class File;
    class Replacing;
    bool made_room(int error, const std::string& writing);

    std::string folder_;
    std::string playlist_name_;
    std::string playlist_path_;
    unsigned file_mode_;
    RoomMaker* room_maker_ = nullptr;
    std::vector<uint8_t> spare_buffer_;  // the write buffer of the last file finished
};

}  // namespace vxhls_segment
