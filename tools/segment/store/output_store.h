// Where the presentation's files go: named objects in a store, the local folder first
// (segment/store/folder_store.h); an HTTP origin or an object store is another implementation,
// not another branch in the host. Segments are written as they come; the playlist takes the place
// of the one before it whole, so that a reader never sees half of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vxhls_segment {

// One object being written. Dropped without finish(), it is abandoned: a replacing object leaves
// the one it would replace as it was.
class StoredObject {
public:
    virtual ~StoredObject() = default;
    // False when the bytes could not be taken; error() says why.
    virtual bool write(const uint8_t* data, size_t size) = 0;
    // The object complete in the store; false, with error(), when it could not be.
    virtual bool finish() = 0;
    // After a false: one line that says what failed and why.
    virtual const std::string& error() const = 0;
};

class OutputStore {
public:
    virtual ~OutputStore() = default;

    // A new object `name` (a segment), there as it is written. Null, with *error, on failure.
    virtual std::unique_ptr<StoredObject> open(const std::string& name, std::string* error) = 0;
    // An object that takes the place of `name` whole once finished. Null, with *error, on failure.
    virtual std::unique_ptr<StoredObject> open_replacing(const std::string& name,
                                                         std::string* error) = 0;
    // `name` replaced by `bytes` at once. False, with *error, when it stays as it was.
    virtual bool replace(const std::string& name, const std::string& bytes, std::string* error) = 0;
    // Removes `name`; one already gone is no harm.
    virtual void remove(const std::string& name) = 0;
    // The segments the store has given up since the last call (a remote store that had no room
    // left to keep them until the origin took them), oldest first: the playlist leaves them out
    // and marks the gap. A local folder never gives one up.
    virtual std::vector<std::string> take_given_up() { return {}; }
};

}  // namespace vxhls_segment
