/*
 * Puts a cipher between the writer of a segment and the store that keeps it. open looks up the
 * segment's key, opens the object underneath and wraps it; each write then encrypts and passes on
 * what is ready, and finish adds the padded last block before finishing the inner object. The
 * cipher context carries the chaining from write to write, so the bytes must come in order, and
 * start must succeed before the first of them.
 */
#include "segment/store/encrypting_store.h"

#include <openssl/evp.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace vxhls_segment {
namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

}  // namespace

// One segment: its bytes encrypted as they come into the object of the store underneath.
class EncryptingStore::Encrypting : public StoredObject {
public:
    explicit Encrypting(std::unique_ptr<StoredObject> inner) : inner_(std::move(inner)) {}

    bool start(const SegmentKey& key) {
        // EVP pads with PKCS#7 unless told otherwise.
        context_.reset(EVP_CIPHER_CTX_new());
        return context_ != nullptr && EVP_EncryptInit_ex(context_.get(), EVP_aes_128_cbc(), nullptr,
                                                         key.key.data(), key.iv.data()) == 1;
    }
    bool write(const uint8_t* data, size_t size) override {
        // Written in pieces an int holds: what EVP takes at once.
        constexpr size_t kPiece = 1 << 20;
        while (size > 0) {
            const size_t piece = size < kPiece ? size : kPiece;
            // The cipher may also release bytes held from an earlier write, so the output can
            // exceed the piece by up to a block.
            ciphertext_.resize(piece + kBlock);
            int length = 0;
            if (EVP_EncryptUpdate(context_.get(), ciphertext_.data(), &length, data,
                                  static_cast<int>(piece)) != 1) {
                return cipher_failed();
            }
            // A length of 0 is normal: a first write of 10 bytes fills no block, and the bytes
            // wait in the context.
            if (!inner_->write(ciphertext_.data(), static_cast<size_t>(length))) return false;
            data += piece;
            size -= piece;
        }
        return true;
    }
    bool finish() override {
        ciphertext_.resize(kBlock);
        int length = 0;
        // Padding always adds 1 to 16 bytes: 33 bytes of segment become 48, and so do 32, which
        // gain a whole block.
        if (EVP_EncryptFinal_ex(context_.get(), ciphertext_.data(), &length) != 1) {
            return cipher_failed();
        }
        return inner_->write(ciphertext_.data(), static_cast<size_t>(length)) && inner_->finish();
    }
    const std::string& error() const override { return error_.empty() ? inner_->error() : error_; }

private:
    static constexpr size_t kBlock = 16;

    bool cipher_failed() {
        error_ = "cannot encrypt a segment: OpenSSL's AES-128-CBC failed";
        return false;
    }

    std::unique_ptr<StoredObject> inner_;
    CipherContext context_;
    std::vector<uint8_t> ciphertext_;
    std::string error_;
};

std::unique_ptr<StoredObject> EncryptingStore::open(const std::string& name, std::string* error) {
    // The key is looked up first, so a segment without one opens nothing in the store underneath.
    const SegmentKey* key = keys_.key_of(name);
    if (key == nullptr) {
        *error = "cannot encrypt " + name + ": no key was chosen for it";
        return nullptr;
    }
    std::unique_ptr<StoredObject> inner = inner_.open(name, error);
    if (inner == nullptr) return nullptr;
    auto segment = std::make_unique<Encrypting>(std::move(inner));
    if (!segment->start(*key)) {
        *error = "cannot encrypt " + name + ": OpenSSL's AES-128-CBC cannot be set up";
        return nullptr;
    }
    return segment;
}

}  // namespace vxhls_segment
