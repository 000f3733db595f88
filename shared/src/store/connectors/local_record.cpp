/*
 * Keeps one connector row per organisation and connector code, and ties it to sync events. The
 * local writes change the row and record a CONNECTOR_ENABLED or CONNECTOR_DISABLED event in one
 * write transaction. write_local_connector_credential hands the row write to
 * upsert_local_connector, which looks the row up by organisation and code and then updates or
 * inserts it. Received events take another path: find_received_row returns the row's id and the
 * stamp stored in its winning_* columns. write_received_connector then overwrites or inserts the
 * row, storing the event's stamp in those columns.
 */
#include "store/connectors/local_record.hpp"

#include "store/record_columns.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/payloads.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace connectors::local_record {

using util::sql::Connection;

namespace {

// Only the id is read, and its presence alone chooses between kUpdate and kInsert.
constexpr std::string_view kLookup = "SELECT id FROM local_connectors WHERE organization_id = ?1 AND connector_code = ?2";
constexpr std::string_view kUpdate =
    "UPDATE local_connectors SET tier = ?1, status = ?2, credential_value = ?3, configuration = ?4, "
    "source_device_id = ?5, updated_at = ?6 WHERE id = ?7";
constexpr std::string_view kInsert =
    "INSERT INTO local_connectors (id, connector_code, organization_id, tier, status, credential_value, "
    "configuration, source_device_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// Disabling blanks tier, configuration and the credential (an empty blob) instead of deleting the
// row, so the row and its id remain. When no row matches, the update changes nothing and the event
// is still recorded.
constexpr std::string_view kDisable =
    "UPDATE local_connectors\n"
    "         SET status = 'DISABLED',\n"
    "             tier = '',\n"
    "             credential_value = X'',\n"
    "             configuration = '',\n"
    "             source_device_id = ?1,\n"
    "             updated_at = ?2\n"
    "         WHERE organization_id = ?3 AND connector_code = ?4";

// Writes of a received connector event: the row also keeps the event's stamp (its winner columns).
constexpr std::string_view kReceivedLookup =
    "SELECT id, winning_logical_clock, winning_device_id, winning_sequence FROM local_connectors WHERE "
    "organization_id = ?1 AND connector_code = ?2";
// ?8 fills both created_at and updated_at with the event's time; status is written as a literal
// rather than bound.
constexpr std::string_view kReceivedEnableInsert =
    "INSERT INTO local_connectors (id, connector_code, organization_id, tier, status, credential_value, "
    "configuration, source_device_id, created_at, updated_at, winning_logical_clock, winning_device_id, "
    "winning_sequence) VALUES (?1, ?2, ?3, ?4, 'ENABLED', ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?11)";
constexpr std::string_view kReceivedEnableUpdate =
    "UPDATE local_connectors SET tier = ?1, status = 'ENABLED', credential_value = ?2, configuration = ?3, "
    "source_device_id = ?4, updated_at = ?5, winning_logical_clock = ?6, winning_device_id = ?7, "
    "winning_sequence = ?8 WHERE id = ?9";
// Same blanked values as kDisable, so a received disable leaves the row as a local disable would,
// plus the event's stamp.
constexpr std::string_view kReceivedDisableInsert =
    "INSERT INTO local_connectors (id, connector_code, organization_id, tier, status, credential_value, "
    "configuration, source_device_id, created_at, updated_at, winning_logical_clock, winning_device_id, "
    "winning_sequence) VALUES (?1, ?2, ?3, '', 'DISABLED', X'', '', ?4, ?5, ?5, ?6, ?7, ?8)";
constexpr std::string_view kReceivedDisableUpdate =
    "UPDATE local_connectors SET tier = '', status = 'DISABLED', credential_value = X'', configuration = '', "
    "source_device_id = ?1, updated_at = ?2, winning_logical_clock = ?3, winning_device_id = ?4, "
    "winning_sequence = ?5 WHERE id = ?6";

// Milliseconds since the Unix epoch, used only in event payloads; the row columns take RFC 3339
// text from rfc3339_now instead.
std::uint64_t now_ms() { return static_cast<std::uint64_t>(util::unix_millis_now()); }

}  // namespace

util::Status write_local_connector_credential(Connection& conn, std::string_view organization_id,
                                              std::string_view source_device,
                                              const LocalConnectorRecord& record) {
    // Encoded before the transaction from the record as given; record.status is not among the
    // encoded fields.
    auto payload = sync_events::encode_connector_enabled(record.connector_code, record.tier, record.credential_value,
                                                         record.configuration, now_ms());
    return util::sql::write_transaction(conn, [&]() -> util::Status {
        // The row is written first; a failed upsert returns before any event is recorded.
        if (auto s = upsert_local_connector(conn, organization_id, source_device, record); !s) return s;
        auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kConnectorEnabled,
                                                 sync_events::kEntityConnector, record.connector_code, payload, {});
        if (!ev) return std::unexpected(ev.error());
        return {};
    });
}

util::Status upsert_local_connector(Connection& tx, std::string_view organization_id,
                                    std::string_view source_device,
                                    const LocalConnectorRecord& record) {
    // One timestamp serves as updated_at, and as created_at too when inserting.
    std::string now = util::rfc3339_now();
    std::optional<std::string> existing;
    {
        auto st = tx.prepare_cached(kLookup);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        // No transaction is opened here; write_local_connector_credential calls this inside its
        // own, so the lookup and the write happen together there.
        if (!(s = st->bind(1, organization_id)) || !(s = st->bind(2, record.connector_code))) return s;
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (*has) {
            // A failed read of the id is returned as an error rather than treated as absent, which
            // would insert a second row for the same code.
            auto id = record_columns::text(*st, 0);
            if (!id) return std::unexpected(id.error());
            existing = std::move(*id);
        }
    }
    util::Status s;
    // The update keeps id and created_at and overwrites every other column from record, status
    // included.
    if (existing) {
        auto st = tx.prepare_cached(kUpdate);
        if (!st) return std::unexpected(st.error());
        if (!(s = st->bind(1, record.tier)) || !(s = st->bind(2, record.status)) ||
            !(s = st->bind_blob(3, record.credential_value)) || !(s = st->bind(4, record.configuration)) ||
            !(s = st->bind(5, source_device)) || !(s = st->bind(6, now)) || !(s = st->bind(7, *existing)))
            return s;
        return st->run();
    }
    // A new row gets a fresh random id, and both created_at and updated_at get now.
    std::string id = util::uuid_v4();
    auto st = tx.prepare_cached(kInsert);
    if (!st) return std::unexpected(st.error());
    if (!(s = st->bind(1, id)) || !(s = st->bind(2, record.connector_code)) || !(s = st->bind(3, organization_id)) ||
        !(s = st->bind(4, record.tier)) || !(s = st->bind(5, record.status)) ||
        !(s = st->bind_blob(6, record.credential_value)) || !(s = st->bind(7, record.configuration)) ||
        !(s = st->bind(8, source_device)) || !(s = st->bind(9, now)) || !(s = st->bind(10, now)))
        return s;
    return st->run();
}

util::Status disable_local_connector(Connection& conn, std::string_view organization_id,
                                     std::string_view source_device,
                                     std::string_view connector_code) {
    // Payload and time are both fixed before the transaction begins.
    auto payload = sync_events::encode_connector_disabled(connector_code, now_ms());
    std::string now = util::rfc3339_now();
    return util::sql::write_transaction(conn, [&]() -> util::Status {
        auto st = conn.prepare_cached(kDisable);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        if (!(s = st->bind(1, source_device)) || !(s = st->bind(2, now)) || !(s = st->bind(3, organization_id)) ||
            !(s = st->bind(4, connector_code)))
            return s;
        if (s = st->run(); !s) return s;
        auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kConnectorDisabled,
                                                 sync_events::kEntityConnector, connector_code, payload, {});
        if (!ev) return std::unexpected(ev.error());
        return {};
    });
}

util::Result<std::optional<ReceivedRow>> find_received_row(Connection& conn, std::string_view organization_id,
                                                           std::string_view connector_code) {
    auto st = conn.prepare_cached(kReceivedLookup);
    if (!st) return std::unexpected(st.error());
    // bind_all binds its arguments to ?1 and ?2 in order.
    if (auto b = util::sql::bind_all(*st, organization_id, connector_code); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<ReceivedRow>();
    // Columns 1 to 3 form the stamp in the order logical clock, device id (a blob), sequence,
    // matching kReceivedLookup.
    return ReceivedRow{st->column_text(0),
                       sync_events::EventStamp{st->column_int64(1), st->column_blob(2), st->column_int64(3)}};
}

util::Status write_received_connector(Connection& conn, const std::optional<std::string>& row_id,
                                      const ReceivedWrite& w) {
    const sync_events::EventStamp& s = w.stamp;
    using util::sql::run_cached;
    // A non-null enabled selects the enable statements and null the disable ones. In each, a
    // present row_id updates that row and a missing one inserts a row with a fresh uuid, so four
    // statements cover the cases.
    if (const ReceivedEnabled* e = w.enabled) {
        if (row_id)
            return run_cached(conn, kReceivedEnableUpdate, e->tier, e->credential_value, e->configuration,
                              w.source_device, w.time, s.logical_clock, s.device_id, s.sequence, *row_id);
        // Arguments follow the placeholders ?1 to ?11 in order; w.time is passed once and fills
        // both created_at and updated_at through ?8.
        return run_cached(conn, kReceivedEnableInsert, util::uuid_v4(), w.connector_code, w.organization_id, e->tier,
                          e->credential_value, e->configuration, w.source_device, w.time, s.logical_clock,
                          s.device_id, s.sequence);
    }
    if (row_id)
        return run_cached(conn, kReceivedDisableUpdate, w.source_device, w.time, s.logical_clock, s.device_id,
                          s.sequence, *row_id);
    // Only the columns not fixed by the statement are bound; ?5 is both created_at and updated_at.
    return run_cached(conn, kReceivedDisableInsert, util::uuid_v4(), w.connector_code, w.organization_id,
                      w.source_device, w.time, s.logical_clock, s.device_id, s.sequence);
}

}  // namespace connectors::local_record
