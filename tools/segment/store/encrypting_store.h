// An output store whose segments are encrypted on their way into another store: AES-128-CBC
// with PKCS#7 padding through OpenSSL's EVP, each segment with the key and IV chosen for it when
// it was named (segment/store/segment_key.h), the last block at finish(). Whatever the segment
// files do to the bytes (a continued run's counters) comes first; the playlist and everything
// else pass through as they are, and a rotated key goes once its segments have gone. It wraps any
// store, the folder or a remote one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "segment/store/output_store.h"
#include "segment/store/segment_key.h"

namespace vxhls_segment {

class EncryptingStore : public OutputStore {
public:
    // Segments go into `inner`, each with the key `keys` gave for it.
    EncryptingStore(OutputStore& inner, SegmentKeys& keys) : inner_(inner), keys_(keys) {}

    std::unique_ptr<StoredObject> open(const std::string& name, std::string* error) override;
    std::unique_ptr<StoredObject> open_replacing(const std::string& name,
                                                 std::string* error) override {
        return inner_.open_replacing(name, error);
    }
    bool replace(const std::string& name, const std::string& bytes, std::string* error) override {
        return inner_.replace(name, bytes, error);
    }
    void remove(const std::string& name) override {
        inner_.remove(name);
        keys_.segment_removed(name);
    }
    // A remote store's segments given up, told on to the playlist.
    std::vector<std::string> take_given_up() override { return inner_.take_given_up(); }

private:
    class Encrypting;

    OutputStore& inner_;
    SegmentKeys& keys_;
};

}  // namespace vxhls_segment
