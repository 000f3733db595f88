#pragma once
// What one device sends another: encoders of event records and SYNC_MESSAGE, sealed envelopes
// (XChaCha20-Poly1305 under the session key, the 6 frame-header bytes as associated data), the
// SYNC_ACK message, and the handshake that proves both sides hold the organisation key and
// derives the session key of the connection.
//
// Seals draw their nonce from the secure random source themselves; entry points taking a fixed
// nonce exist only in sync_handshake::testing, for known-answer tests.
#include "sync/wire/parse.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/format.hpp"
#include "util/bytes.hpp"
#include "util/secret.hpp"
#include "util/uuid.hpp"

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

using MessageType = sync_wire::MessageType;
using Nonce = std::array<std::uint8_t, sync_wire::kNonceSize>;
using Proof = std::array<std::uint8_t, sync_wire::kProofSize>;
using KeyView = std::span<const std::uint8_t>;  // a 32-byte key

// ---- Event records and SYNC_MESSAGE ----

// The nine items 0x1101..0x1109 in tag order. Cannot fail.
util::Bytes encode_event_record(const util::UuidBytes& event_id, std::span<const std::uint8_t> device_id,
                                std::uint64_t sequence, std::uint64_t logical_clock, std::uint16_t event_type,
                                std::uint8_t entity_type, std::span<const std::uint8_t> entity_id,
                                std::uint64_t created_at, std::span<const std::uint8_t> payload);
util::Bytes encode_event_record(const sync_parse::EventRecord& record);

// The SYNC_MESSAGE plaintext: 0x1001 message id, 0x1002 record count, one 0x1003 per record.
util::Bytes build_sync_message_plaintext(const util::UuidBytes& message_id, const std::vector<util::Bytes>& records);

// Sealed SYNC_MESSAGE frame under a fresh random nonce. Error: "Encryption failed: {}".
[[nodiscard]] std::expected<util::Bytes, std::string> encode_sync_message(KeyView key, const util::UuidBytes& message_id,
                                                                          const std::vector<util::Bytes>& records);

// ---- Sealed envelopes ----

// header (type, 24 + n + 16) | nonce | ciphertext | tag, under a fresh random nonce.
// Error: "Encryption failed: {}".
[[nodiscard]] std::expected<util::Bytes, std::string> seal_envelope(MessageType type, KeyView key,
                                                                    std::span<const std::uint8_t> plaintext);

// The body length of a received frame of the expected type. Errors: "message too short for outer
// header", "unexpected message type 0x{:04x}, expected 0x{:04x}", "outer length does not match
// received bytes".
[[nodiscard]] std::expected<std::uint32_t, std::string> check_outer_header(std::span<const std::uint8_t> frame,
                                                                           MessageType expected);

// The plaintext of a sealed frame. Errors: the outer header's, "encrypted envelope too short",
// "decryption failed".
[[nodiscard]] std::expected<util::Bytes, std::string> open_envelope(MessageType expected, KeyView key,
                                                                    std::span<const std::uint8_t> frame);

// The plaintext of a SYNC_MESSAGE frame. Errors: "SYNC_MESSAGE too short", "SYNC_MESSAGE: unexpected
// type code", "SYNC_MESSAGE: length mismatch", "SYNC_MESSAGE: decryption failed".
[[nodiscard]] std::expected<util::Bytes, std::string> open_sync_message(KeyView key, std::span<const std::uint8_t> frame);

// ---- SYNC_ACK ----

enum class OutcomeCode : std::uint8_t { Accepted = 0, AlreadyKnown = 1, Rejected = 2 };

struct AckOutcome {
    util::UuidBytes event_id{};
    OutcomeCode outcome = OutcomeCode::Accepted;
    bool operator==(const AckOutcome&) const = default;
};

struct SyncAck {
    util::UuidBytes acknowledged_message_id{};
    std::vector<AckOutcome> outcomes;
    bool operator==(const SyncAck&) const = default;
};

// Sealed SYNC_ACK frame under a fresh random nonce. Error: "Encryption failed: {}".
[[nodiscard]] std::expected<util::Bytes, std::string> encode_sync_ack(KeyView key, const util::UuidBytes& message_id,
                                                                      const std::vector<AckOutcome>& outcomes);
// Opens a received frame of type 0x11 and decodes it strictly.
[[nodiscard]] std::expected<SyncAck, std::string> decode_sync_ack(KeyView key, std::span<const std::uint8_t> frame);
// The strict decoder of an opened SYNC_ACK plaintext alone.
[[nodiscard]] std::expected<SyncAck, std::string> decode_sync_ack_plaintext(std::span<const std::uint8_t> plaintext);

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
[[nodiscard]] std::expected<HandshakeHello, std::string> decode_handshake_hello(std::span<const std::uint8_t> frame);
util::Bytes encode_handshake_reply(const HandshakeReply& reply);
[[nodiscard]] std::expected<HandshakeReply, std::string> decode_handshake_reply(std::span<const std::uint8_t> frame);
util::Bytes encode_handshake_confirm(const Proof& proof);
[[nodiscard]] std::expected<Proof, std::string> decode_handshake_confirm(std::span<const std::uint8_t> frame);
// The 8-byte content of a sealed SESSION_ESTABLISHED frame, read as a big-endian u64.
[[nodiscard]] std::expected<std::uint64_t, std::string> decode_session_established(KeyView key,
                                                                                   std::span<const std::uint8_t> frame);

// Field readers of the handshake bodies (u32 length prefixes). Errors: "truncated u32",
// "truncated byte sequence", "string field is not valid UTF-8".
[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32_prefix(sync_parse::Cursor& cursor);
[[nodiscard]] std::expected<util::Bytes, std::string> read_bytes_field(sync_parse::Cursor& cursor);
[[nodiscard]] std::expected<std::string, std::string> read_string_field(sync_parse::Cursor& cursor);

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
[[nodiscard]] std::expected<util::SecretBytes, std::string> derive_handshake_key(KeyView organization_key);
// HMAC-SHA-256 under K over the reply (confirm) transcript.
[[nodiscard]] std::expected<Proof, std::string> compute_reply_proof(KeyView handshake_key, std::uint16_t version,
                                                                    const TranscriptFields& f);
[[nodiscard]] std::expected<Proof, std::string> compute_confirm_proof(KeyView handshake_key, std::uint16_t version,
                                                                      const TranscriptFields& f);
// HKDF-SHA-256(salt nonce_I | nonce_R, ikm organisation key,
//              info session label | u16 len | org | u16 len | dev_I | u16 len | dev_R), 32 bytes.
[[nodiscard]] std::expected<util::SecretBytes, std::string> derive_session_key(
    KeyView organization_key, std::span<const std::uint8_t> nonce_i, std::span<const std::uint8_t> nonce_r,
    std::string_view organization_id, std::span<const std::uint8_t> dev_i, std::span<const std::uint8_t> dev_r);

// ---- The exchange ----

// How the exchange sends and receives frames: over TCP (TcpHandshakeChannel) or the relay.
// receive() must bound its wait (a silent peer cannot hold the caller) and refuse frames larger
// than sync_wire::kMaxHandshakeFrameBody before setting memory aside for them.
class HandshakeChannel {
public:
    virtual ~HandshakeChannel() = default;
    [[nodiscard]] virtual std::expected<void, std::string> send(std::span<const std::uint8_t> frame) = 0;
    [[nodiscard]] virtual std::expected<util::Bytes, std::string> receive() = 0;
};

// The handshake over a TCP socket: read_frame with the 64 KiB cap and a deadline of `wait` per
// message, write_frame to send.
class TcpHandshakeChannel final : public HandshakeChannel {
public:
    explicit TcpHandshakeChannel(int fd, std::chrono::milliseconds wait = sync_wire::kHandshakeWait)
        : fd_(fd), wait_(wait) {}
    [[nodiscard]] std::expected<void, std::string> send(std::span<const std::uint8_t> frame) override;
    [[nodiscard]] std::expected<util::Bytes, std::string> receive() override;

private:
    int fd_;
    std::chrono::milliseconds wait_;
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
[[nodiscard]] std::expected<HandshakeResult, std::string> run_responder(HandshakeChannel& channel,
                                                                        const LocalIdentity& local);
// Initiator: HELLO out, REPLY in, CONFIRM out, SESSION_ESTABLISHED in. Texts as the responder's,
// with "REPLY proof tag mismatch" for a wrong reply proof.
[[nodiscard]] std::expected<HandshakeResult, std::string> run_initiator(HandshakeChannel& channel,
                                                                        const LocalIdentity& local);

// An established connection, handed from the handshake to the sync session.
struct EstablishedSession {
    util::Bytes peer_device_id;
    std::unique_ptr<sync_transport::FrameTransport> transport;
    util::SecretBytes session_key;
};

// The exchange on a TCP connection, then its 500 ms session read timeout ("set read timeout: {}").
// On failure the transport (and so the socket) is dropped.
[[nodiscard]] std::expected<EstablishedSession, std::string> respond_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait = sync_wire::kHandshakeWait);
[[nodiscard]] std::expected<EstablishedSession, std::string> initiate_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait = sync_wire::kHandshakeWait);

// Fixed-nonce forms of the seals, for known-answer tests only. Production code never passes a
// nonce: reusing one under the same key breaks the cipher.
namespace testing {
[[nodiscard]] std::expected<util::Bytes, std::string> seal_envelope(MessageType type, KeyView key, const Nonce& nonce,
                                                                    std::span<const std::uint8_t> plaintext);
[[nodiscard]] std::expected<util::Bytes, std::string> encode_sync_message(KeyView key, const Nonce& nonce,
                                                                          const util::UuidBytes& message_id,
                                                                          const std::vector<util::Bytes>& records);
[[nodiscard]] std::expected<util::Bytes, std::string> encode_sync_ack(KeyView key, const Nonce& nonce,
                                                                      const util::UuidBytes& message_id,
                                                                      const std::vector<AckOutcome>& outcomes);
}  // namespace testing

}  // namespace sync_handshake
