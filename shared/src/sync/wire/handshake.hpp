#pragma once
// The handshake that opens every connection between two devices: its four messages (HELLO, REPLY,
// CONFIRM, SESSION_ESTABLISHED), the key schedule that proves both sides hold the organisation key
// and derives the session key, and the exchange of each side over a HandshakeChannel.
#include "sync/wire/envelope.hpp"
#include "sync/wire/format.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/tlv.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sync_handshake {

using Proof = std::array<std::uint8_t, sync_wire::kProofSize>;

// ---- Handshake messages ----

struct HandshakeHello {
    std::uint16_t version = sync_wire::kProtocolVersion;
    std::string organization_id;
    util::Bytes device_id;
    Nonce nonce{};
    bool operator==(const HandshakeHello&) const = default;
};

struct HandshakeReply {
    std::uint16_t version = sync_wire::kProtocolVersion;
    std::string organization_id;
    util::Bytes device_id;
    Nonce nonce{};
    Proof proof{};
    bool operator==(const HandshakeReply&) const = default;
};

util::Bytes encode_handshake_hello(const HandshakeHello& hello);
[[nodiscard]] util::Result<HandshakeHello> decode_handshake_hello(std::span<const std::uint8_t> frame);
util::Bytes encode_handshake_reply(const HandshakeReply& reply);
[[nodiscard]] util::Result<HandshakeReply> decode_handshake_reply(std::span<const std::uint8_t> frame);
util::Bytes encode_handshake_confirm(const Proof& proof);
[[nodiscard]] util::Result<Proof> decode_handshake_confirm(std::span<const std::uint8_t> frame);
// The 8-byte content of a sealed SESSION_ESTABLISHED frame, read as a big-endian u64.
[[nodiscard]] util::Result<std::uint64_t> decode_session_established(KeyView key,
                                                                     std::span<const std::uint8_t> frame);

// Field readers of the handshake bodies (u32 length prefixes). Errors: "truncated u32",
// "truncated byte sequence", "string field is not valid UTF-8".
[[nodiscard]] util::Result<std::uint32_t> read_u32_prefix(sync_parse::Cursor& cursor);
[[nodiscard]] util::Result<util::Bytes> read_bytes_field(sync_parse::Cursor& cursor);
[[nodiscard]] util::Result<std::string> read_string_field(sync_parse::Cursor& cursor);

// ---- Key schedule ----

// Both sides' identities; the initiator's ("I") always come first.
struct TranscriptFields {
    std::string_view org_i;
    std::span<const std::uint8_t> dev_i;
    std::span<const std::uint8_t> nonce_i;
    std::string_view org_r;
    std::span<const std::uint8_t> dev_r;
    std::span<const std::uint8_t> nonce_r;
};

// label | u16 version | u16 len | org_I | u16 len | dev_I | nonce_I | u16 len | org_R | u16 len |
// dev_R | nonce_R, lengths being the low 16 bits.
util::Bytes build_handshake_transcript(std::string_view label, std::uint16_t version, const TranscriptFields& f);

// K = HKDF-SHA-256(salt none, ikm organisation key, info handshake label), 32 bytes.
[[nodiscard]] util::Result<util::SecretBytes> derive_handshake_key(KeyView organization_key);
// HMAC-SHA-256 under K over the reply (confirm) transcript.
[[nodiscard]] util::Result<Proof> compute_reply_proof(KeyView handshake_key, std::uint16_t version,
                                                      const TranscriptFields& f);
[[nodiscard]] util::Result<Proof> compute_confirm_proof(KeyView handshake_key, std::uint16_t version,
                                                        const TranscriptFields& f);
// HKDF-SHA-256(salt nonce_I | nonce_R, ikm organisation key,
//              info session label | u16 len | org | u16 len | dev_I | u16 len | dev_R), 32 bytes.
[[nodiscard]] util::Result<util::SecretBytes> derive_session_key(
    KeyView organization_key, std::span<const std::uint8_t> nonce_i, std::span<const std::uint8_t> nonce_r,
    std::string_view organization_id, std::span<const std::uint8_t> dev_i, std::span<const std::uint8_t> dev_r);

// ---- The exchange ----

// How the exchange sends and receives frames: over TCP (TcpHandshakeChannel) or the relay.
// receive() must bound its wait (a silent peer cannot hold the caller) and refuse frames larger
// than sync_wire::kMaxHandshakeFrameBody before setting memory aside for them.
class HandshakeChannel {
public:
    virtual ~HandshakeChannel() = default;
    [[nodiscard]] virtual util::Status send(std::span<const std::uint8_t> frame) = 0;
    [[nodiscard]] virtual util::Result<util::Bytes> receive() = 0;
};

// What this device brings to the exchange.
struct LocalIdentity {
    KeyView organization_key;  // 32 bytes
    std::string_view organization_id;
    std::span<const std::uint8_t> device_id;
};

struct HandshakeResult {
    util::Bytes peer_device_id;  // as received
    util::SecretBytes session_key;
};

// Responder: HELLO in, REPLY out, CONFIRM in, SESSION_ESTABLISHED out. Nothing is sent after a
// failure. Texts: the channel's, the decoders', "peer protocol version mismatch: 0x{:04x}",
// "peer organization mismatch", "CONFIRM proof tag mismatch", "Encryption failed: {}".
[[nodiscard]] util::Result<HandshakeResult> run_responder(HandshakeChannel& channel,
                                                          const LocalIdentity& local);
// Initiator: HELLO out, REPLY in, CONFIRM out, SESSION_ESTABLISHED in. Texts as the responder's,
// with "REPLY proof tag mismatch" for a wrong reply proof.
[[nodiscard]] util::Result<HandshakeResult> run_initiator(HandshakeChannel& channel,
                                                          const LocalIdentity& local);

// An established connection, handed from the handshake to the sync session.
struct EstablishedSession {
    util::Bytes peer_device_id;
    std::unique_ptr<sync_transport::FrameTransport> transport;
    util::SecretBytes session_key;
};

}  // namespace sync_handshake
