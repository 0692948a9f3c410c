/*
 * Stores the output as files of one folder. A plain object is written straight to its final path,
 * while a replacing one goes to a temporary file that takes the target's place at finish(). Both
 * turn errno into a message at the point of failure, which the caller reads through error() or the
 * error argument. Plain files pass one write buffer along through the store, so the store must
 * outlive them.
 */
#include "segment/output/folder_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "segment/output/output_file.h"
#include "segment/output/replacing_file.h"

namespace vxhls_segment {
namespace {

std::string failed(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// A file written in place; its buffer goes back to the store when it is finished.
class FolderStore::File : public StoredObject {
public:
    File(FolderStore& store, std::string path) : store_(store), path_(std::move(path)) {}

    bool create() {
        // The spare buffer is moved out, so a second file opened before this one finishes does not
        // share it.
        file_.lend_buffer(std::move(store_.spare_buffer_));
        return file_.create(path_);
    }
    bool write(const uint8_t* data, size_t size) override {
        if (file_.write(data, size)) return true;
        error_ = failed("cannot write", path_);
        return false;
    }
    bool finish() override {
        const bool closed = file_.close();
        if (!closed) error_ = failed("cannot write", path_);
        // Taken back after close(), and also when closing failed; with several files open, the
        // last to finish decides which buffer is kept.
        store_.spare_buffer_ = file_.take_buffer();
        return closed;
    }
    const std::string& error() const override { return error_; }

private:
    FolderStore& store_;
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
            // The message is built before discard(), whose own system calls could change errno.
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

// The playlist keeps the path it was given: with folder "out" and playlist "a.m3u8", "a0.ts"
// becomes "out/a0.ts", but "a.m3u8" yields playlist_path_ unchanged.
std::string FolderStore::path_of(const std::string& name) const {
    return name == playlist_name_ ? playlist_path_ : folder_ + "/" + name;
}

std::unique_ptr<StoredObject> FolderStore::open(const std::string& name, std::string* error) {
    auto file = std::make_unique<File>(*this, path_of(name));
    if (file->create()) return file;
    *error = failed("cannot create", path_of(name));
    // The failed object is destroyed only on return, after errno has gone into the message.
    return nullptr;
}

std::unique_ptr<StoredObject> FolderStore::open_replacing(const std::string& name,
                                                          std::string* error) {
    auto file = std::make_unique<Replacing>(path_of(name));
    if (file->create(folder_, file_mode_)) return file;
    *error = failed("cannot create a temporary playlist in", folder_);
    return nullptr;
}

bool FolderStore::replace(const std::string& name, const std::string& bytes, std::string* error) {
    ReplacingFile file;
    if (!file.create(folder_, path_of(name), file_mode_)) {
        *error = failed("cannot create a temporary playlist in", folder_);
        return false;
    }
    // A failed write skips commit(), so the target is not replaced by partial content.
    if (!file.write(bytes.data(), bytes.size()) || !file.commit()) {
        *error = failed("cannot replace", path_of(name));
        return false;
    }
    return true;
}

// The result is dropped, so a caller does not learn whether a file was there or could be deleted.
void FolderStore::remove(const std::string& name) {
    (void)std::remove(path_of(name).c_str());
}

}  // namespace vxhls_segment
