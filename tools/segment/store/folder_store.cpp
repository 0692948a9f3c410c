#include "segment/store/folder_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "segment/store/output_file.h"
#include "segment/store/replacing_file.h"

namespace vxhls_segment {
namespace {

std::string failed(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// A file written in place; its buffer goes back to the store when it is finished.
class FolderStore::File : public StoredObject {
public:
    File(FolderStore& store, std::string name, std::string path)
        : store_(store), name_(std::move(name)), path_(std::move(path)) {}

    bool create() {
        file_.lend_buffer(std::move(store_.spare_buffer_));
        return file_.create(path_);
    }
    bool write(const uint8_t* data, size_t size) override {
        return file_.write(data, size) || catch_up();
    }
    bool finish() override {
        const bool closed = (file_.flush() || catch_up()) && file_.close();
        if (!closed) error_ = failed("cannot write", path_);
        (void)file_.close();
        store_.spare_buffer_ = file_.take_buffer();
        return closed;
    }
    const std::string& error() const override { return error_; }

private:
    // After the file took less than it was given: what it holds back is written once room is
    // made on a full disk. False, with the error, when there is no room to be made.
    bool catch_up() {
        while (store_.made_room(errno, name_)) {
            if (file_.flush()) return true;
        }
        error_ = failed("cannot write", path_);
        return false;
    }

    FolderStore& store_;
    std::string name_;
    std::string path_;
    OutputFile file_;
    std::string error_;
};

// A temporary file beside its target, renamed over it when finished and removed when abandoned.
class FolderStore::Replacing : public StoredObject {
public:
    explicit Replacing(std::string path) : path_(std::move(path)) {}

    bool create(const std::string& folder, unsigned file_mode) {
        return file_.create(folder, path_, file_mode);
    }
    bool write(const uint8_t* data, size_t size) override {
        if (file_.write(data, size)) return true;
        error_ = failed("cannot write", path_);
        return false;
    }
    bool finish() override {
        if (!file_.close()) {
            error_ = failed("cannot write", path_);
            file_.discard();
            return false;
        }
        if (file_.commit()) return true;
        error_ = failed("cannot replace", path_);
        return false;
    }
    const std::string& error() const override { return error_; }

private:
    std::string path_;
    ReplacingFile file_;
    std::string error_;
};

FolderStore::FolderStore(std::string folder, std::string playlist_name, std::string playlist_path,
                         unsigned file_mode)
    : folder_(std::move(folder)),
      playlist_name_(std::move(playlist_name)),
      playlist_path_(std::move(playlist_path)),
      file_mode_(file_mode) {}

std::string FolderStore::path_of(const std::string& name) const {
    return name == playlist_name_ ? playlist_path_ : folder_ + "/" + name;
}

std::unique_ptr<StoredObject> FolderStore::open(const std::string& name, std::string* error) {
    auto file = std::make_unique<File>(*this, name, path_of(name));
    while (!file->create()) {
        if (!made_room(errno, name)) {
            *error = failed("cannot create", path_of(name));
            return nullptr;
        }
    }
    return file;
}

std::unique_ptr<StoredObject> FolderStore::open_replacing(const std::string& name,
                                                          std::string* error) {
    auto file = std::make_unique<Replacing>(path_of(name));
    if (file->create(folder_, file_mode_)) return file;
    *error = failed("cannot create a temporary playlist in", folder_);
    return nullptr;
}

bool FolderStore::replace(const std::string& name, const std::string& bytes, std::string* error) {
    for (;;) {
        ReplacingFile file;
        if (!file.create(folder_, path_of(name), file_mode_)) {
            if (made_room(errno, name)) continue;
            *error = failed("cannot create a temporary playlist in", folder_);
            return false;
        }
        if (file.write(bytes.data(), bytes.size()) && file.commit()) return true;
        if (made_room(errno, name)) continue;
        *error = failed("cannot replace", path_of(name));
        return false;
    }
}

// Whether a write that failed with `error` may be tried again: the disk was full and the room
// maker removed a file. errno stays `error` for the message of a failure.
bool FolderStore::made_room(int error, const std::string& writing) {
    const bool made = error == ENOSPC && room_maker_ != nullptr && room_maker_->make_room(writing);
    errno = error;
    return made;
}

void FolderStore::remove(const std::string& name) {
    (void)std::remove(path_of(name).c_str());
}

}  // namespace vxhls_segment
