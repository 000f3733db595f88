/*
 * Stores and reads the sync event log, and stamps the events this device makes. The read side
 * covers looking up one event, listing every origin device, scanning an origin's events in
 * sequence ranges, and parking events in pending_events until an entity they depend on arrives.
 * The write side gives each local event the next sequence number and logical clock from
 * sync_state, writes its sync_events row, and records the event as winner for each field it names.
 * record_sync_event reads and writes the counters once per event; EventBatch reads them at its
 * first record, advances them in memory, and writes them back only in finish(), so finish() must
 * follow the last record() for the stored counters to match the events written.
 */
#include "store/sync_events.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "store/entity_field_state.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace sync_events {

// ---- the event log -----------------------------------------------------------------------------

namespace {

// Parameters ?1 to ?11 follow the column list, which insert_event binds in the same order from
// EventRow.
constexpr std::string_view kInsertEvent =
    "INSERT INTO sync_events (id, organization_id, device_id, event_type, entity_type, entity_id, payload, "
    "sequence, logical_clock, created_at, local_received_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kEventExists = "SELECT 1 FROM sync_events WHERE id = ?1";
// Returns the event's origin device and its sequence number there.
constexpr std::string_view kEventOrigin = "SELECT device_id, sequence FROM sync_events WHERE id = ?1";
// The first origin at or after ?1 in blob order (an empty blob as ?1: the first of all).
constexpr std::string_view kNextOrigin =
    "SELECT device_id FROM sync_events WHERE device_id >= ?1 ORDER BY device_id LIMIT 1";
// LIMIT 1 stops at the first row in the half-open range (after, up_to].
constexpr std::string_view kAnyBetween =
    "SELECT 1 FROM sync_events WHERE device_id = ?1 AND sequence > ?2 AND sequence <= ?3 LIMIT 1";
constexpr std::string_view kCountBetween =
    "SELECT count(*) FROM sync_events WHERE device_id = ?1 AND sequence > ?2 AND sequence <= ?3";
// Both read the columns of a StoredEvent, in its member order.
constexpr std::string_view kEventsBetween =
    "SELECT id, device_id, sequence, logical_clock, event_type, entity_type, entity_id, payload, created_at FROM "
    "sync_events WHERE device_id = ?1 AND sequence > ?2 AND sequence <= ?3 ORDER BY sequence ASC LIMIT ?4";
// Events come back in the newest-event order used elsewhere, reversed: ascending clock, then
// device, then sequence.
constexpr std::string_view kWaitingFor =
    "SELECT e.id, e.device_id, e.sequence, e.logical_clock, e.event_type, e.entity_type, e.entity_id, e.payload, "
    "e.created_at FROM pending_events p JOIN sync_events e ON e.id = p.event_id WHERE p.depends_on_entity_type = ?1 "
    "AND p.depends_on_entity_id = ?2 ORDER BY e.logical_clock, e.device_id, e.sequence";
// Uses the same newest order as the step 10 migration; id <> ?3 leaves out one event, so a caller
// can ask for the newest other than the one it is applying.
constexpr std::string_view kNewestConnectorEvent =
    "SELECT logical_clock, device_id, sequence FROM sync_events WHERE organization_id = ?1 AND entity_type = "
    "'connector' AND entity_id = ?2 AND event_type IN ('CONNECTOR_ENABLED', 'CONNECTOR_DISABLED') AND id <> ?3 "
    "ORDER BY logical_clock DESC, device_id DESC, sequence DESC LIMIT 1";
constexpr std::string_view kInsertPending =
    "INSERT INTO pending_events (event_id, reason, depends_on_entity_type, depends_on_entity_id, added_at) VALUES "
    "(?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kDeletePending = "DELETE FROM pending_events WHERE event_id = ?1";

// Column indexes 0 to 8 follow the SELECT lists of kEventsBetween and kWaitingFor.
StoredEvent read_stored_event(const util::sql::Statement& st) {
    return StoredEvent{st.column_text(0), st.column_blob(1), st.column_int64(2), st.column_int64(3),
                       st.column_text(4), st.column_text(5), st.column_text(6), st.column_blob(7),
                       st.column_text(8)};
}

}  // namespace

// Returns a cached prepared statement for reuse across many inserts.
util::Result<util::sql::Statement> prepare_insert_event(Connection& conn) {
    return conn.prepare_cached(kInsertEvent);
}

// Binds all eleven values, runs the insert, then resets the statement so the next call can bind
// again; a failed bind returns before the run.
util::Status insert_event(util::sql::Statement& st, const EventRow& e) {
    if (auto b = util::sql::bind_all(st, e.id, e.organization_id, e.device_id, e.event_type, e.entity_type,
                                     e.entity_id, e.payload, e.sequence, e.logical_clock, e.created_at,
                                     e.local_received_at);
        !b)
        return b;
    auto r = st.run();
    // Reset happens after a failed run too, so the cached statement stays usable.
    st.reset();
    return r;
}

// Convenience form for one insert; it prepares (or fetches the cached) statement each call.
util::Status insert_event(Connection& conn, const EventRow& row) {
    auto st = prepare_insert_event(conn);
    if (!st) return std::unexpected(st.error());
    return insert_event(*st, row);
}

// Any prepare, bind or step failure reads as "not present", so callers cannot tell an error from a
// missing event.
bool event_exists(Connection& conn, std::string_view id) {
    auto st = conn.prepare_cached(kEventExists);
    if (!st || !st->bind(1, id)) return false;
    auto r = st->step();
    return r && *r;
}

std::optional<EventOrigin> event_origin(Connection& conn, std::string_view id) {
    auto st = conn.prepare_cached(kEventOrigin);
    if (!st || !st->bind(1, id)) return std::nullopt;
    auto row = st->step();
    // Returns nothing for a missing row, an error, or a row whose columns are not a blob and an
    // integer.
    if (!row || !*row || st->column_type(0) != SQLITE_BLOB || st->column_type(1) != SQLITE_INTEGER) return std::nullopt;
    return EventOrigin{st->column_blob(0), st->column_int64(1)};
}

// Lists every distinct origin device in blob order with one indexed seek per origin, using
// idx_sync_events_device, instead of reading every event.
Result<std::vector<util::Bytes>> origin_devices(Connection& conn) {
    std::vector<util::Bytes> out;
    util::Bytes from;  // the empty blob: no blob sorts before it, and every other type sorts before blobs
    for (;;) {
        auto st = conn.prepare_cached(kNextOrigin);
        if (!st) return std::unexpected(st.error());
        if (auto b = st->bind_blob(1, from); !b) return std::unexpected(b.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        // Each found origin becomes the lower bound of the next seek once the zero byte is
        // appended.
        out.push_back(st->column_blob(0));
        // The smallest blob after this origin: its bytes and one zero byte.
        from = out.back();
        from.push_back(0);
    }
}

namespace {

// Binds ?1 to ?3 shared by all three range queries; the caller binds any further parameter.
Result<util::sql::Statement> prepare_between(Connection& conn, std::string_view sql,
                                             std::span<const std::uint8_t> origin, std::int64_t after,
                                             std::int64_t up_to) {
    auto st = conn.prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = util::sql::bind_all(*st, origin, after, up_to); !b)
        return std::unexpected(b.error());
    return st;
}

}  // namespace

// Answers from the first row alone; an error in step is returned, no row means false.
Result<bool> any_event_between(Connection& conn, std::span<const std::uint8_t> origin, std::int64_t after,
                               std::int64_t up_to) {
    auto st = prepare_between(conn, kAnyBetween, origin, after, up_to);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row;
}

// count(*) always yields a row; the 0 branch only covers a step that returns none.
Result<std::int64_t> count_events_between(Connection& conn, std::span<const std::uint8_t> origin, std::int64_t after,
                                          std::int64_t up_to) {
    auto st = prepare_between(conn, kCountBetween, origin, after, up_to);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row ? st->column_int64(0) : 0;
}

// Steps the range scan once and checks every column's storage type before building the event, so a
// NULL or wrongly typed value returns an error instead of an event; a NULL entity_id is one such
// case.
Result<std::optional<StoredEvent>> EventsBetween::next() {
    auto row = st_.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    static constexpr int kTypes[] = {SQLITE_TEXT, SQLITE_BLOB, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT,
                                     SQLITE_TEXT, SQLITE_TEXT, SQLITE_BLOB,    SQLITE_TEXT};
    for (int i = 0; i < 9; ++i) {
        // A zero-length blob reads back as a blob only if stored so; NULL never passes.
        if (st_.column_type(i) != kTypes[i])
            return std::unexpected(fmt::format("sync_events column {} has an unexpected type", i));
    }
    return read_stored_event(st_);
}

// The statement is moved into EventsBetween, which reads rows one at a time through next().
Result<EventsBetween> read_events_between(Connection& conn, std::span<const std::uint8_t> origin, std::int64_t after,
                                          std::int64_t up_to, std::int64_t limit) {
    auto st = prepare_between(conn, kEventsBetween, origin, after, up_to);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(4, limit); !b) return std::unexpected(b.error());
    return EventsBetween(std::move(*st));
}

// Returns the stamp (logical clock, device, sequence) of the newest enabled/disabled event for a
// connector, or nothing when there is none besides except_id.
Result<std::optional<EventStamp>> newest_connector_event(Connection& conn, std::string_view organization_id,
                                                        std::string_view connector_code, std::string_view except_id) {
    auto st = conn.prepare_cached(kNewestConnectorEvent);
    if (!st) return std::unexpected(st.error());
    if (auto b = util::sql::bind_all(*st, organization_id, connector_code, except_id); !b)
        return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::nullopt;
    return EventStamp{st->column_int64(0), st->column_blob(1), st->column_int64(2)};
}

// Parks an event until the named entity exists; a second insert for the same event_id fails on the
// primary key.
util::Status insert_pending(Connection& conn, std::string_view event_id, std::string_view reason,
                            std::string_view depends_on_entity_type, std::string_view depends_on_entity_id,
                            std::string_view now) {
    auto st = conn.prepare_cached(kInsertPending);
    if (!st) return std::unexpected(st.error());
    if (auto b = util::sql::bind_all(*st, event_id, reason, depends_on_entity_type, depends_on_entity_id, now); !b)
        return b;
    return st->run();
}

// Reads all waiting events at once into a vector; unlike EventsBetween::next, it does not check
// column types.
Result<std::vector<StoredEvent>> events_waiting_for(Connection& conn, std::string_view entity_type,
                                                   std::string_view entity_id) {
    auto st = conn.prepare_cached(kWaitingFor);
    if (!st) return std::unexpected(st.error());
    if (auto b = util::sql::bind_all(*st, entity_type, entity_id); !b) return std::unexpected(b.error());
    std::vector<StoredEvent> out;
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.push_back(read_stored_event(*st));
    }
}

// Deleting an event that is not pending succeeds without effect.
util::Status delete_pending(Connection& conn, std::string_view event_id) {
    auto st = conn.prepare_cached(kDeletePending);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, event_id); !b) return b;
    return st->run();
}

// ---- recorder ----------------------------------------------------------------------------------

namespace {

// The numbers of the event after `c`; an error when either counter is at its maximum.
Result<Counters> next_counters(const Counters& c) {
    // Both counters must have room; the error leaves them unchanged rather than wrapping.
    if (c.sequence_counter == INT64_MAX || c.logical_clock == INT64_MAX)
        return std::unexpected(std::string("sync_state counters are exhausted"));
    // Both advance by one; for example counters {5, 9} give the next event sequence 6 and logical
    // clock 10.
    return Counters{c.sequence_counter + 1, c.logical_clock + 1};
}

// One local event: its sync_events row, then the field-state upsert once per field name, in
// order (upsert_field is not touched when there are none); both statements are left reset for
// their next use.
util::Status write_event(util::sql::Statement& insert, util::sql::Statement& upsert_field, const EventRow& e,
                         const std::vector<std::string>& field_names) {
    // The event row goes first; a failure there writes no field state.
    if (auto r = insert_event(insert, e); !r) return r;
    for (const std::string& field : field_names) {
        const entity_field_state::WinnerRow winner{e.entity_type, e.entity_id, field,    e.id,
                                                   e.logical_clock, e.device_id, e.sequence, e.created_at};
        // Each field names this event as its winner with the event's own stamp and created_at.
        if (auto r = entity_field_state::write_winner(upsert_field, winner); !r) return r;
    }
    return {};
}

// created_at and local_received_at both get now, since a local event is received when it is made.
EventRow local_event_row(std::string_view id, std::string_view organization_id, const DeviceId& device,
                         std::string_view event_type, std::string_view entity_type, std::string_view entity_id,
                         std::span<const std::uint8_t> payload, const Counters& counters, std::string_view now) {
    return EventRow{id,        organization_id,           device,     event_type, entity_type, entity_id,
                    payload,   counters.sequence_counter, counters.logical_clock, now, now};
}

}  // namespace

// Writes one local event and returns its new id; the counters are advanced and stored before the
// event row is written.
Result<std::string> record_sync_event(Connection& conn, std::string_view organization_id,
                                      std::string_view event_type, std::string_view entity_type,
                                      std::string_view entity_id, std::span<const std::uint8_t> payload,
                                      const std::vector<std::string>& field_names) {
    // Ensures this organisation has a sync_state row and returns the device identity used as the
    // event's device_id.
    auto device = ensure_sync_state(conn, organization_id);
    if (!device) return std::unexpected(device.error());
    auto counters = read_counters_row(conn);
    if (!counters) return std::unexpected(counters.error());
    auto next = next_counters(*counters);
    if (!next) return std::unexpected(next.error());
    const std::string now = util::rfc3339_now();
    // The stored counters move forward even if the insert below fails, unless the caller's
    // transaction rolls both back.
    if (auto s = write_counters_row(conn, *next, now); !s) return std::unexpected(s.error());

    std::string event_id = util::uuid_v4();
    auto insert = prepare_insert_event(conn);
    if (!insert) return std::unexpected(insert.error());
    // Stays default-constructed when no field names are given, since write_event does not touch it
    // then.
    util::sql::Statement upsert_field;
    if (!field_names.empty()) {
        auto st = entity_field_state::prepare_write_winner(conn);
        if (!st) return std::unexpected(st.error());
        upsert_field = std::move(*st);
    }
    const EventRow row =
        local_event_row(event_id, organization_id, *device, event_type, entity_type, entity_id, payload, *next, now);
    if (auto s = write_event(*insert, upsert_field, row, field_names); !s) return std::unexpected(s.error());
    return event_id;
}

// Stores only the arguments; no database access happens until the first record().
EventBatch::EventBatch(Connection& conn, std::string_view organization_id, std::size_t expected_events)
    : conn_(conn), organization_id_(organization_id), expected_events_(expected_events) {}

// Reads identity and counters and prepares both statements; members are assigned only after every
// call succeeds, so a failed start leaves started_ false and the next record() tries again.
util::Status EventBatch::start() {
    auto device = ensure_sync_state(conn_, organization_id_);
    if (!device) return std::unexpected(device.error());
    auto counters = read_counters_row(conn_);
    if (!counters) return std::unexpected(counters.error());
    auto insert = prepare_insert_event(conn_);
    if (!insert) return std::unexpected(insert.error());
    auto upsert_field = entity_field_state::prepare_write_winner(conn_);
    if (!upsert_field) return std::unexpected(upsert_field.error());
    device_ = *device;
    counters_ = *counters;
    // All events of one batch share this single timestamp.
    now_ = util::rfc3339_now();
    insert_event_ = std::move(*insert);
    upsert_field_ = std::move(*upsert_field);
    started_ = true;
    return {};
}

Result<std::string> EventBatch::record(std::string_view event_type, std::string_view entity_type,
                                       std::string_view entity_id, std::span<const std::uint8_t> payload,
                                       const std::vector<std::string>& field_names) {
    // The identity and counters are read at the first event, as record_sync_event would read them.
    if (!started_)
        if (auto s = start(); !s) return std::unexpected(s.error());
    // Counters advance from the in-memory value, not from the database, so sequence numbers keep
    // rising across the batch.
    auto next = next_counters(counters_);
    if (!next) return std::unexpected(next.error());
    // Ids are generated in bulk for the events still expected; for example with 3 expected, the
    // first record makes 3 ids and uses the last; once 3 are recorded, or when 0 were expected,
    // each further record makes 1.
    if (event_ids_.empty())
        event_ids_ = util::uuid_v4_many(expected_events_ > recorded_ ? expected_events_ - recorded_ : 1);
    // Ids are taken from the back of the vector.
    std::string event_id = std::move(event_ids_.back());
    event_ids_.pop_back();
    const EventRow row =
        local_event_row(event_id, organization_id_, device_, event_type, entity_type, entity_id, payload, *next, now_);
    if (auto s = write_event(insert_event_, upsert_field_, row, field_names); !s) return std::unexpected(s.error());
    // Counters move only after the event is written, so a failed record does not use up a number.
    counters_ = *next;
    ++recorded_;
    return event_id;
}

// Writes the last counters used back to sync_state; a batch with no recorded events writes
// nothing.
util::Status EventBatch::finish() {
    if (recorded_ == 0) return {};
    return write_counters_row(conn_, counters_, now_);
}

}  // namespace sync_events
