#pragma once
// Strict decoders of what a peer sends inside a session: TLV items and their value kinds, the
// SYNC_MESSAGE plaintext with its event records, and the change-event payloads of every event
// type. An unknown tag, a repeated tag, a value of the wrong size or a missing field fails the
// whole decode with one fixed text and no partial result. Payload decoders test structure only;
// the receive pipeline judges the content.
#include "util/bytes.hpp"
#include "util/uuid.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sync_parse {

// A byte string and a read position inside it.
struct Cursor {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

// One TLV item; value views the cursor's bytes (no copy).
struct Tlv {
    std::uint16_t tag;
    std::span<const std::uint8_t> value;
};

// Reads the item at the cursor and moves past it; on error the position is unchanged.
// Errors: "truncated TLV header", "truncated TLV value".
[[nodiscard]] std::expected<Tlv, std::string> read_tlv(Cursor& cursor);

// Length-prefixed values (u32 n, then n bytes).
// Errors: "bytes value too short for length prefix", "bytes value length prefix mismatch".
[[nodiscard]] std::expected<util::Bytes, std::string> decode_bytes_value(std::span<const std::uint8_t> value);
// As bytes, and the n bytes must be UTF-8. Errors: "string value too short for length prefix",
// "string value length prefix mismatch", "string value is not valid UTF-8".
[[nodiscard]] std::expected<std::string, std::string> decode_string_value(std::span<const std::uint8_t> value);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

// One change event as it travels between devices.
struct EventRecord {
    util::UuidBytes event_id{};
    util::Bytes device_id;
    std::uint64_t sequence = 0;
    std::uint64_t logical_clock = 0;
    std::uint16_t event_type = 0;
    std::uint8_t entity_type = 0;
    util::Bytes entity_id;  // UTF-8 text of the sender, not checked here
    std::uint64_t created_at = 0;  // ms since the Unix epoch
    util::Bytes payload;
    bool operator==(const EventRecord&) const = default;
};

struct SyncMessage {
    util::UuidBytes message_id{};
    std::vector<EventRecord> records;
    bool operator==(const SyncMessage&) const = default;
};

// The value of one 0x1003 item.
[[nodiscard]] std::expected<EventRecord, std::string> decode_event_record(std::span<const std::uint8_t> bytes);
// The opened plaintext of a SYNC_MESSAGE frame.
[[nodiscard]] std::expected<SyncMessage, std::string> decode_sync_message(std::span<const std::uint8_t> plaintext);

// ---- Change-event payloads ----
struct DebtorCreatedPayload {
    std::string name;
    std::string surname;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> data_json;
    bool operator==(const DebtorCreatedPayload&) const = default;
};

struct ActionCreatedPayload {
    std::string debtor_id;
    std::string action_type;
    std::string status;
    std::optional<std::string> assigned_to;
    std::optional<std::string> due_date;
    std::optional<std::string> description;
    std::optional<std::string> data_json;
    bool operator==(const ActionCreatedPayload&) const = default;
};

struct CommunicationLoggedPayload {
    std::string debtor_id;
    std::string communication_type;
    std::string direction;
    std::string content;
    std::optional<std::string> duration;
    std::string created_by;
    bool operator==(const CommunicationLoggedPayload&) const = default;
};

struct ConnectorEnabledPayload {
    std::string connector_code;
    std::string tier;
    util::Bytes credential_value;
    std::string configuration;
    std::uint64_t enabled_at = 0;
    bool operator==(const ConnectorEnabledPayload&) const = default;
};

struct ConnectorDisabledPayload {
    std::string connector_code;
    std::uint64_t disabled_at = 0;
    bool operator==(const ConnectorDisabledPayload&) const = default;
};

struct ConnectorCredentialReplacedPayload {
    std::string connector_code;
    util::Bytes credential_value;
    std::string configuration;
    std::uint64_t replaced_at = 0;
    bool operator==(const ConnectorCredentialReplacedPayload&) const = default;
};

// One changed field of an ENTITY_UPDATED payload; an absent value is distinct from "".
struct ChangeRecord {
    std::string field_name;
    std::optional<std::string> field_value;
    bool operator==(const ChangeRecord&) const = default;
};

[[nodiscard]] std::expected<DebtorCreatedPayload, std::string> decode_debtor_created(std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<std::vector<ChangeRecord>, std::string> decode_entity_updated(std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<ActionCreatedPayload, std::string> decode_action_created(std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<CommunicationLoggedPayload, std::string> decode_communication_logged(std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<ConnectorEnabledPayload, std::string> decode_connector_enabled(std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<ConnectorDisabledPayload, std::string> decode_connector_disabled(std::span<const std::uint8_t> payload);
[[nodiscard]] std::expected<ConnectorCredentialReplacedPayload, std::string> decode_connector_credential_replaced(
    std::span<const std::uint8_t> payload);

}  // namespace sync_parse
