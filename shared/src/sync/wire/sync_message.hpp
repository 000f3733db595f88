#pragma once
// SYNC_MESSAGE: a sealed envelope of type 0x10 whose plaintext is 0x1001 message id, 0x1002 record
// count and one 0x1003 event record per change event.
#include "sync/wire/envelope.hpp"
#include "sync/wire/event_record.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"
#include "util/uuid.hpp"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sync_parse {

struct SyncMessage {
    util::UuidBytes message_id{};
    std::vector<EventRecord> records;
    bool operator==(const SyncMessage&) const = default;
};

// The opened plaintext of a SYNC_MESSAGE frame.
[[nodiscard]] util::Result<SyncMessage> decode_sync_message(std::span<const std::uint8_t> plaintext);

}  // namespace sync_parse

namespace sync_handshake {

// The SYNC_MESSAGE plaintext: 0x1001 message id, 0x1002 record count, one 0x1003 per record.
util::Bytes build_sync_message_plaintext(const util::UuidBytes& message_id, const std::vector<util::Bytes>& records);

// Sealed SYNC_MESSAGE frame under a fresh random nonce. Error: "Encryption failed: {}".
[[nodiscard]] util::Result<util::Bytes> encode_sync_message(KeyView key, const util::UuidBytes& message_id,
                                                            const std::vector<util::Bytes>& records);

// The plaintext of a SYNC_MESSAGE frame. Errors: "SYNC_MESSAGE too short", "SYNC_MESSAGE: unexpected
// type code", "SYNC_MESSAGE: length mismatch", "SYNC_MESSAGE: decryption failed".
[[nodiscard]] util::Result<util::Bytes> open_sync_message(KeyView key, std::span<const std::uint8_t> frame);

namespace testing {
// Sealed under a fixed nonce, for known-answer tests only.
[[nodiscard]] util::Result<util::Bytes> encode_sync_message(KeyView key, const Nonce& nonce,
                                                            const util::UuidBytes& message_id,
                                                            const std::vector<util::Bytes>& records);
}  // namespace testing

}  // namespace sync_handshake
