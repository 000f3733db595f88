/*
 * Seals and opens sync frames with XChaCha20-Poly1305. seal_with writes the 6-byte header and the
 * 24-byte nonce, then encrypts into the rest of the same buffer with the header as associated
 * data. open_envelope checks the type, the length and the minimum size before decrypt_envelope
 * undoes the seal. Every seal and open first runs ensure_sodium and copies the key into a KeyCopy
 * that is wiped when the call returns. The public seal draws a random nonce; only the testing
 * overload passes one in.
 */
#include "sync/wire/envelope.hpp"

#include "sync/wire/failure.hpp"
#include "util/random.hpp"
#include "util/result.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstring>
#include <limits>

namespace sync_handshake {
namespace {

using sync_wire::kFrameHeaderSize;
using sync_wire::kKeySize;
using sync_wire::kMinEnvelopeFrame;
using sync_wire::kNonceSize;

using sync_wire::fail;
using sync_wire::hex4;

// The cipher's own copy of the key, wiped on every path out of a seal or open.
class KeyCopy {
public:
    // A key of any length other than 32 bytes leaves the buffer zeroed and valid_ false, so
    // callers must test valid() before using data().
    explicit KeyCopy(KeyView key) {
        if (key.size() == kKeySize) {
            std::memcpy(bytes_.data(), key.data(), kKeySize);
            valid_ = true;
        }
    }
    ~KeyCopy() { sodium_memzero(bytes_.data(), bytes_.size()); }
    // Copies are deleted so that no second, unwiped copy of the key can exist.
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;
    bool valid() const { return valid_; }
    const unsigned char* data() const { return bytes_.data(); }

private:
    std::array<unsigned char, kKeySize> bytes_{};
    bool valid_ = false;
};

util::Result<util::Bytes> seal_with(MessageType type, KeyView key, std::span<const std::uint8_t> nonce,
                                    std::span<const std::uint8_t> plaintext) {
    ensure_sodium();
    KeyCopy k(key);
    if (!k.valid()) return fail("Encryption failed: key must be 32 bytes");
    if (nonce.size() != kNonceSize) return fail("Encryption failed: nonce must be 24 bytes");
    // The u32 body length holds n + 40, so n may be at most 2^32 - 41. The test is written as a
    // subtraction so that it cannot overflow itself.
    if (plaintext.size() > std::numeric_limits<std::uint32_t>::max() - sync_wire::kEnvelopeOverhead)
        return fail("Encryption failed: plaintext too long for one frame");
    util::Bytes frame;
    frame.reserve(kMinEnvelopeFrame + plaintext.size());
    util::put_u16(frame, sync_wire::code(type));
    util::put_u32(frame, static_cast<std::uint32_t>(plaintext.size() + sync_wire::kEnvelopeOverhead));
    util::put_bytes(frame, nonce);
    // Growing to 46 + n bytes makes room for the ciphertext and the tag after the nonce. For
    // example, 10 bytes of plaintext give body length 50 and a 56-byte frame: header at 0..5,
    // nonce at 6..29, ciphertext at 30..39, tag at 40..55.
    frame.resize(kMinEnvelopeFrame + plaintext.size());
    unsigned long long clen = 0;
    // The first 6 bytes are the associated data, so a frame whose type or length was changed will
    // not open.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(frame.data() + kFrameHeaderSize + kNonceSize, &clen,
                                                   plaintext.data(), plaintext.size(), frame.data(), kFrameHeaderSize,
                                                   nullptr, nonce.data(), k.data()) != 0)
        return fail("Encryption failed: cipher refused the input");
    return frame;
}

}  // namespace

void ensure_sodium() {
    // The function-local static runs sodium_init only on the first call, and the language makes
    // that initialisation happen once even across threads.
    static const bool ok = sodium_init() >= 0;
    (void)ok;
}

Nonce fresh_nonce() { return util::random_array<kNonceSize>(); }

// Opens bytes 30.. of an envelope frame whose header and size were already checked.
std::optional<util::Bytes> decrypt_envelope(KeyView key, std::span<const std::uint8_t> frame) {
    ensure_sodium();
    KeyCopy k(key);
    if (!k.valid()) return std::nullopt;
    // This mirrors seal_with: the nonce comes from bytes 6..29 and the header is the associated
    // data. The caller's 46-byte minimum keeps clen at 16 or more, so clen - kAeadTagSize does not
    // wrap.
    const std::size_t clen = frame.size() - kFrameHeaderSize - kNonceSize;
    util::Bytes plain(clen - sync_wire::kAeadTagSize);
    unsigned long long mlen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &mlen, nullptr,
                                                   frame.data() + kFrameHeaderSize + kNonceSize, clen, frame.data(),
                                                   kFrameHeaderSize, frame.data() + kFrameHeaderSize, k.data()) != 0)
        return std::nullopt;
    plain.resize(static_cast<std::size_t>(mlen));
    return plain;
}

util::Result<util::Bytes> seal_envelope(MessageType type, KeyView key,
                                        std::span<const std::uint8_t> plaintext) {
    return seal_with(type, key, fresh_nonce(), plaintext);
}

util::Result<std::uint32_t> check_outer_header(std::span<const std::uint8_t> frame, MessageType expected) {
    if (frame.size() < kFrameHeaderSize) return fail("message too short for outer header");
    std::uint16_t type = util::get_u16(frame.data());
    if (type != sync_wire::code(expected))
        return fail(fmt::format("unexpected message type {}, expected {}", hex4(type), hex4(sync_wire::code(expected))));
    std::uint32_t len = util::get_u32(frame.data() + 2);
    // The body length must equal the bytes after the header exactly, so both trailing and missing
    // bytes are refused.
    if (frame.size() - kFrameHeaderSize != len) return fail("outer length does not match received bytes");
    return len;
}

util::Result<util::Bytes> open_envelope(MessageType expected, KeyView key,
                                        std::span<const std::uint8_t> frame) {
    auto len = check_outer_header(frame, expected);
    if (!len) return fail(len.error());
    // This is checked after the header, so header errors come first. decrypt_envelope relies on
    // this minimum.
    if (frame.size() < kMinEnvelopeFrame) return fail("encrypted envelope too short");
    auto plain = decrypt_envelope(key, frame);
    if (!plain) return fail("decryption failed");
    return std::move(*plain);
}

namespace testing {

util::Result<util::Bytes> seal_envelope(MessageType type, KeyView key, const Nonce& nonce,
                                        std::span<const std::uint8_t> plaintext) {
    return seal_with(type, key, nonce, plaintext);
}

}  // namespace testing

}  // namespace sync_handshake
