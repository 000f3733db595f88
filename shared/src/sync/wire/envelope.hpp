#pragma once
// Sealed envelopes: header (u16 type, u32 body length) | 24-byte nonce | ciphertext | 16-byte tag,
// sealed with XChaCha20-Poly1305 under a 32-byte key with the 6 header bytes as associated data.
// Seals draw their nonce from the secure random source themselves; the entry point taking a fixed
// nonce exists only in sync_handshake::testing, for known-answer tests.
#include "sync/wire/format.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace sync_handshake {

using MessageType = sync_wire::MessageType;
using Nonce = std::array<std::uint8_t, sync_wire::kNonceSize>;
using KeyView = std::span<const std::uint8_t>;  // a 32-byte key

// Initialises libsodium once; the seals and opens here call it themselves.
void ensure_sodium();

// A nonce from the secure random source.
Nonce fresh_nonce();

// header (type, 24 + n + 16) | nonce | ciphertext | tag, under a fresh random nonce.
// Error: "Encryption failed: {}".
[[nodiscard]] util::Result<util::Bytes> seal_envelope(MessageType type, KeyView key,
                                                      std::span<const std::uint8_t> plaintext);

// The body length of a received frame of the expected type. Errors: "message too short for outer
// header", "unexpected message type 0x{:04x}, expected 0x{:04x}", "outer length does not match
// received bytes".
[[nodiscard]] util::Result<std::uint32_t> check_outer_header(std::span<const std::uint8_t> frame,
                                                             MessageType expected);

// The plaintext of a sealed frame. Errors: the outer header's, "encrypted envelope too short",
// "decryption failed".
[[nodiscard]] util::Result<util::Bytes> open_envelope(MessageType expected, KeyView key,
                                                      std::span<const std::uint8_t> frame);

// Opens a frame whose header and size were already checked (at least
// sync_wire::kMinEnvelopeFrame bytes); nullopt when it does not open under the key.
std::optional<util::Bytes> decrypt_envelope(KeyView key, std::span<const std::uint8_t> frame);

namespace testing {
// The seal under a fixed nonce, for known-answer tests only. Production code never passes a
// nonce: reusing one under the same key breaks the cipher.
[[nodiscard]] util::Result<util::Bytes> seal_envelope(MessageType type, KeyView key, const Nonce& nonce,
                                                      std::span<const std::uint8_t> plaintext);
}  // namespace testing

}  // namespace sync_handshake
