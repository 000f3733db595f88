#pragma once
// Receive pipeline: opens a received SYNC_MESSAGE, judges each event record, stores accepted
// events in sync_events, raises the Lamport clock and applies each event to the case tables
// (settling every field against its recorded winner) or defers it until the record it needs
// exists. Every event is handled in a write transaction of its own.
#include "store/sync_events.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/event_record.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sync_pipeline {

using EventRecord = sync_parse::EventRecord;

// The order in which received writes win: logical clock (signed 64-bit), then device id (bytes
// compared unsigned, a shorter prefix first: SQLite's BLOB order), then sequence (signed 64-bit).
using EventStamp = sync_events::EventStamp;
std::strong_ordering compare_stamps(const EventStamp& a, const EventStamp& b);
// An incoming event wins only against no recorded winner or a strictly smaller stamp.
bool incoming_wins(const EventStamp& incoming, const std::optional<EventStamp>& recorded);
EventStamp stamp_of(const EventRecord& event);

using OutcomeCode = sync_handshake::OutcomeCode;
using AckOutcome = sync_handshake::AckOutcome;

struct IngestResult {
    util::UuidBytes message_id{};
    std::vector<AckOutcome> outcomes;  // one per record, in record order
};

// Opens and decodes the frame and handles every record. A record that fails on its content
// (bad payload or values, entity id not UTF-8, a (device, sequence) clash, an unmapped field, a
// foreign-key refusal ...) is rolled back and answered Rejected. Any other database failure
// (busy, I/O, full) ends the call with its text: earlier events stay committed, no outcome is
// returned and the peer sends the message again.
[[nodiscard]] util::Result<IngestResult> ingest_sync_message(util::sql::Connection& conn,
                                                             std::string_view organization_id,
                                                             std::span<const std::uint8_t> session_key,
                                                             std::span<const std::uint8_t> frame);

// Writes one stored, ready event into the case tables (event types 1 to 6), inside the caller's
// open transaction. When it inserts a record, the deferred events waiting for that record are
// applied too (in stamp order, cascading) and their pending rows deleted.
[[nodiscard]] util::Status apply_event(util::sql::Connection& conn, std::string_view organization_id,
                                       const EventRecord& event);

// Records that a stored event waits for a record that does not exist here yet.
[[nodiscard]] util::Status defer_event(util::sql::Connection& conn, std::string_view event_id_text,
                                       const EventRecord& event);

// The column that a received (entity, field) pair may write, or "unknown field mapping: {}.{}".
[[nodiscard]] util::Result<std::string_view> map_field_column(std::string_view entity,
                                                              std::string_view field);

// Settles one field against its recorded winner in entity_field_state, writing the column, the
// winner and the field's history row as the conflict rule decides. table and column must be the
// field's own (those map_field_column gives), else "unknown field mapping: {}.{}".
[[nodiscard]] util::Status merge_field(util::sql::Connection& conn, std::string_view entity,
                                       std::string_view entity_id, std::string_view field,
                                       const std::optional<std::string>& value,
                                       const EventRecord& event, std::string_view table,
                                       std::string_view column);

// Makes the event the recorded winner of the field, whatever stood there before.
[[nodiscard]] util::Status init_field_state(util::sql::Connection& conn, std::string_view entity,
                                            std::string_view entity_id, std::string_view field,
                                            const EventRecord& event);

// Helpers shared with the session and the tests.
std::string event_id_text(std::span<const std::uint8_t, 16> id);
// Event creation time (signed milliseconds, floored) as RFC 3339 text; the current time when
// the instant has no calendar date in the supported range.
std::string event_time_text(std::uint64_t created_at_ms);
// "42", "+42", "-7" -> value; anything else (empty, sign alone, blanks, overflow) -> nullopt.
std::optional<std::int64_t> parse_duration(std::string_view text);

}  // namespace sync_pipeline
