#pragma once
// The change-event recorder and the change-event payload builders.
//
// Every local write of a synchronised record records, inside its own write transaction, one
// change event: the device's sequence counter and Lamport clock advance by one, a sync_events
// row is inserted and the written fields are marked as won by the new event in
// entity_field_state. The payload builders are pure functions producing the TLV payloads
// (tags in sync/wire/payload_tags.hpp).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/bytes.hpp"
#include "util/sqlite.hpp"

namespace sync_events {

using Connection = util::sql::Connection;
template <class T>
using Result = std::expected<T, std::string>;

// This installation's identity: 16 random bytes, kept as a blob in sync_state.device_id.
inline constexpr std::size_t kDeviceIdSize = 16;
using DeviceId = std::array<std::uint8_t, kDeviceIdSize>;

// Stored event type names.
inline constexpr std::string_view kDebtorCreated = "DEBTOR_CREATED";
inline constexpr std::string_view kEntityUpdated = "ENTITY_UPDATED";
inline constexpr std::string_view kActionCreated = "ACTION_CREATED";
inline constexpr std::string_view kCommunicationLogged = "COMMUNICATION_LOGGED";
inline constexpr std::string_view kConnectorEnabled = "CONNECTOR_ENABLED";
inline constexpr std::string_view kConnectorDisabled = "CONNECTOR_DISABLED";
inline constexpr std::string_view kConnectorCredentialReplaced = "CONNECTOR_CREDENTIAL_REPLACED";

// Stored entity type names.
inline constexpr std::string_view kEntityDebtor = "debtor";
inline constexpr std::string_view kEntityAction = "action";
inline constexpr std::string_view kEntityCommunication = "communication";
inline constexpr std::string_view kEntityConnector = "connector";

// ---- recorder -----------------------------------------------------------------------------

// Returns the device id of the single sync_state row. No row: creates it (16 random bytes,
// both counters 0, the current time). A row whose device id is not a 16-byte blob: deletes all
// rows and creates a new one. A failing read is returned as an error (never a second identity).
[[nodiscard]] Result<DeviceId> ensure_sync_state(Connection& conn, std::string_view organization_id);

struct Counters {
    std::int64_t sequence_counter = 0;
    std::int64_t logical_clock = 0;
};
// "SELECT sequence_counter, logical_clock FROM sync_state LIMIT 1".
[[nodiscard]] Result<Counters> read_counters_row(Connection& conn);

// Records one local change event inside the caller's open write transaction (begins none):
// sequence = counter + 1, logical clock = clock + 1, one time text for every column written,
// a new UUID v4 event id, and an entity_field_state upsert per field name in the given order.
// Returns the event id.
[[nodiscard]] Result<std::string> record_sync_event(Connection& conn, std::string_view organization_id,
                                                    std::string_view event_type, std::string_view entity_type,
                                                    std::string_view entity_id, std::span<const std::uint8_t> payload,
                                                    const std::vector<std::string>& field_names);

// Records many local change events inside one write transaction of the caller, for writers
// that create many records at once. Each record() writes the rows record_sync_event would write
// at that point (same sequence and clock, +1 per event; same event and field-state rows in the
// same order) but the device id and counters are read once, at the first event, and sync_state
// is written once, by finish(). One time text serves every event of the batch, and the event
// ids come from one draw of the random source per `expected_events`.
//
// The caller must call finish() after the last record() and before its commit; on any failure it
// rolls back, as with record_sync_event. While a batch is open no other event may be recorded on
// the connection (it would take the same numbers). A batch that records nothing writes nothing.
class EventBatch {
public:
    EventBatch(Connection& conn, std::string_view organization_id, std::size_t expected_events);

    // Returns the event id.
    [[nodiscard]] Result<std::string> record(std::string_view event_type, std::string_view entity_type,
                                             std::string_view entity_id, std::span<const std::uint8_t> payload,
                                             const std::vector<std::string>& field_names);
    // Stores the last event's sequence and clock in sync_state.
    [[nodiscard]] std::expected<void, std::string> finish();

private:
    [[nodiscard]] std::expected<void, std::string> start();

    Connection& conn_;
    std::string organization_id_;
    std::size_t expected_events_;
    std::size_t recorded_ = 0;
    bool started_ = false;
    DeviceId device_{};
    Counters counters_;
    std::string now_;
    util::sql::Statement insert_event_;
    util::sql::Statement upsert_field_;
    std::vector<std::string> event_ids_;
};

// ---- payload builders ---------------------------------------------------------------------

// One change of an ENTITY_UPDATED payload: a field name and an optional text value.
struct ChangeRecord {
    std::string field_name;
    std::optional<std::string> field_value;
};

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
