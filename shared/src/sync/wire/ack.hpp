#pragma once
// SYNC_ACK: a sealed envelope of type 0x11 answering one SYNC_MESSAGE with one outcome per event
// record (0x1201 acknowledged message id, 0x1202 outcome count, one 0x1203 outcome record each).
#include "sync/wire/envelope.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"
#include "util/uuid.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sync_handshake {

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
[[nodiscard]] util::Result<util::Bytes> encode_sync_ack(KeyView key, const util::UuidBytes& message_id,
                                                        const std::vector<AckOutcome>& outcomes);
// Opens a received frame of type 0x11 and decodes it strictly.
[[nodiscard]] util::Result<SyncAck> decode_sync_ack(KeyView key, std::span<const std::uint8_t> frame);
// The strict decoder of an opened SYNC_ACK plaintext alone.
[[nodiscard]] util::Result<SyncAck> decode_sync_ack_plaintext(std::span<const std::uint8_t> plaintext);

namespace testing {
// Sealed under a fixed nonce, for known-answer tests only.
[[nodiscard]] util::Result<util::Bytes> encode_sync_ack(KeyView key, const Nonce& nonce,
                                                        const util::UuidBytes& message_id,
                                                        const std::vector<AckOutcome>& outcomes);
}  // namespace testing

}  // namespace sync_handshake
