#pragma once
// Change-event payloads: the TLV payload of every event type (tags in sync/wire/payload_tags.hpp),
// the builders the recorder's writers use and the strict decoders of the receiving side, side by
// side. Decoders test structure only (an unknown tag, a repeated tag, a value of the wrong size or
// a missing field fails the whole decode); the receive pipeline judges the content.
#include "util/bytes.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sync_parse {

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

[[nodiscard]] util::Result<DebtorCreatedPayload> decode_debtor_created(std::span<const std::uint8_t> payload);
[[nodiscard]] util::Result<std::vector<ChangeRecord>> decode_entity_updated(std::span<const std::uint8_t> payload);
[[nodiscard]] util::Result<ActionCreatedPayload> decode_action_created(std::span<const std::uint8_t> payload);
[[nodiscard]] util::Result<CommunicationLoggedPayload> decode_communication_logged(std::span<const std::uint8_t> payload);
[[nodiscard]] util::Result<ConnectorEnabledPayload> decode_connector_enabled(std::span<const std::uint8_t> payload);
[[nodiscard]] util::Result<ConnectorDisabledPayload> decode_connector_disabled(std::span<const std::uint8_t> payload);
[[nodiscard]] util::Result<ConnectorCredentialReplacedPayload> decode_connector_credential_replaced(
    std::span<const std::uint8_t> payload);

}  // namespace sync_parse

namespace sync_events {

// One change of an ENTITY_UPDATED payload.
using ChangeRecord = sync_parse::ChangeRecord;

// n as u32 big-endian followed by the n bytes.
util::Bytes encode_len_prefixed(std::span<const std::uint8_t> bytes);
util::Bytes encode_len_prefixed(std::string_view text);

util::Bytes encode_debtor_created(std::string_view name, std::string_view surname,
                                  std::optional<std::string_view> email, std::optional<std::string_view> phone,
                                  std::optional<std::string_view> data_json);

util::Bytes encode_action_created(std::string_view debtor_id, std::string_view action_type, std::string_view status,
                                  std::optional<std::string_view> assigned_to,
                                  std::optional<std::string_view> due_date,
                                  std::optional<std::string_view> description, std::string_view data_json);

// duration: the signed decimal text of the duration, given only for calls that carry one.
util::Bytes encode_communication_logged(std::string_view debtor_id, std::string_view communication_type,
                                        std::string_view direction, std::string_view content,
                                        std::optional<std::string_view> duration, std::string_view created_by);

// Records sorted by field name bytes (stable); an absent value is a 0x3012 item of length 0.
util::Bytes encode_entity_updated(const std::vector<ChangeRecord>& changes);

util::Bytes encode_connector_enabled(std::string_view connector_code, std::string_view tier,
                                     std::span<const std::uint8_t> credential_value, std::string_view configuration,
                                     std::uint64_t enabled_at_ms);

util::Bytes encode_connector_disabled(std::string_view connector_code, std::uint64_t disabled_at_ms);

}  // namespace sync_events
