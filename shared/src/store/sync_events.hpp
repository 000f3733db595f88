#pragma once
// The change-event recorder and the event log (sync_events and the events waiting for a record in
// pending_events).
//
// Every local write of a synchronised record records, inside its own write transaction, one
// change event: the device's sequence counter and Lamport clock advance by one, a sync_events
// row is inserted and the written fields are marked as won by the new event in
// entity_field_state. The payloads are built by sync/wire/payloads.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/sync_state.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace sync_events {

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

// Where an event stands in the order in which writes win (see sync_pipeline::compare_stamps).
struct EventStamp {
    std::int64_t logical_clock = 0;
    std::vector<std::uint8_t> device_id;
    std::int64_t sequence = 0;
};

// ---- recorder -----------------------------------------------------------------------------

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
    [[nodiscard]] util::Status finish();

private:
    [[nodiscard]] util::Status start();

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

// ---- the event log -------------------------------------------------------------------------

// One sync_events row as written, for local events (the recorder) and received ones (the
// receive pipeline) alike.
struct EventRow {
    std::string_view id;
    std::string_view organization_id;
    std::span<const std::uint8_t> device_id;
    std::string_view event_type;
    std::string_view entity_type;
    std::string_view entity_id;
    std::span<const std::uint8_t> payload;
    std::int64_t sequence = 0;
    std::int64_t logical_clock = 0;
    std::string_view created_at;
    std::string_view local_received_at;
};
// The event insert, prepared once by writers of many rows.
[[nodiscard]] util::Result<util::sql::Statement> prepare_insert_event(Connection& conn);
// Inserts the row with a statement from prepare_insert_event, and resets it.
[[nodiscard]] util::Status insert_event(util::sql::Statement& insert, const EventRow& row);
[[nodiscard]] util::Status insert_event(Connection& conn, const EventRow& row);

// True when an event with this id is stored; a failing lookup counts as not stored.
bool event_exists(Connection& conn, std::string_view id);

// Where a stored event comes from: its origin device and its sequence there.
struct EventOrigin {
    util::Bytes device_id;
    std::int64_t sequence = 0;
};
// Nothing stored under the id, a malformed row and a failing lookup alike give nullopt.
std::optional<EventOrigin> event_origin(Connection& conn, std::string_view id);

// The reads of the sync session below are each a lookup or a range of the table's unique index
// on (device_id, sequence), or a step along idx_sync_events_device: their cost follows the rows
// they return, never the number of stored events.

// Every distinct origin device of the stored events, in blob order, each found by one step
// along the device index; device ids that are not blobs are left out.
[[nodiscard]] Result<std::vector<util::Bytes>> origin_devices(Connection& conn);

// Whether `origin` has a stored event with after < sequence <= up_to.
[[nodiscard]] Result<bool> any_event_between(Connection& conn, std::span<const std::uint8_t> origin,
                                             std::int64_t after, std::int64_t up_to);
// The number of stored events of `origin` with after < sequence <= up_to (one index entry read
// per event counted).
[[nodiscard]] Result<std::int64_t> count_events_between(Connection& conn, std::span<const std::uint8_t> origin,
                                                        std::int64_t after, std::int64_t up_to);

// One stored event as read back.
struct StoredEvent {
    std::string id;
    util::Bytes device_id;
    std::int64_t sequence = 0;
    std::int64_t logical_clock = 0;
    std::string event_type;
    std::string entity_type;
    std::string entity_id;
    util::Bytes payload;
    std::string created_at;
};

// The events of one origin in a range of sequences, in sequence order, read one at a time.
class EventsBetween {
public:
    explicit EventsBetween(util::sql::Statement statement) : st_(std::move(statement)) {}
    // The next event, or nullopt after the last. Errors: the engine's text, or "sync_events
    // column {} has an unexpected type" (the column counted in StoredEvent's member order).
    [[nodiscard]] Result<std::optional<StoredEvent>> next();

private:
    util::sql::Statement st_;
};
// At most `limit` events of `origin` with after < sequence <= up_to.
[[nodiscard]] Result<EventsBetween> read_events_between(Connection& conn, std::span<const std::uint8_t> origin,
                                                        std::int64_t after, std::int64_t up_to, std::int64_t limit);

// The stamp of the newest stored CONNECTOR_ENABLED or CONNECTOR_DISABLED event of the
// organisation's connector, leaving out the event `except_id`.
[[nodiscard]] Result<std::optional<EventStamp>> newest_connector_event(Connection& conn,
                                                                      std::string_view organization_id,
                                                                      std::string_view connector_code,
                                                                      std::string_view except_id);

// ---- events waiting for a record (pending_events) -------------------------------------------

// Records that the stored event waits for the record (entity type, id).
[[nodiscard]] util::Status insert_pending(Connection& conn, std::string_view event_id, std::string_view reason,
                                          std::string_view depends_on_entity_type,
                                          std::string_view depends_on_entity_id, std::string_view now);
// The stored events waiting for the record, in stamp order (logical clock, device, sequence).
// Column types are not checked: a column of another type reads as converted by the engine.
[[nodiscard]] Result<std::vector<StoredEvent>> events_waiting_for(Connection& conn, std::string_view entity_type,
                                                                 std::string_view entity_id);
[[nodiscard]] util::Status delete_pending(Connection& conn, std::string_view event_id);

}  // namespace sync_events
