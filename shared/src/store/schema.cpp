// The schema of the case database and the ladder of migration steps that brings a file from
// version 0 to kSchemaVersion. Each step runs in its own write transaction and ends by setting
// "PRAGMA user_version"; a failed step rolls back whole and stops the ladder.
#include <fmt/format.h>

#include <array>
#include <vector>

#include "store/db.hpp"

namespace db {

namespace {

using util::sql::write_transaction;

// ---- step 1 ----
constexpr std::string_view kCreateDebtors = R"(CREATE TABLE IF NOT EXISTS debtors (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL,
    name TEXT NOT NULL,
    surname TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    data JSON NOT NULL DEFAULT '{}',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

// Debts hang off a debtor; while SQLite enforces foreign keys, deleting the debtor deletes its
// debts through the cascade, which finds them by debtor_id (indexed only by the lookup index
// further down).
constexpr std::string_view kCreateDebts = R"(CREATE TABLE IF NOT EXISTS debts (
    id TEXT PRIMARY KEY,
    debtor_id TEXT NOT NULL,
    amount REAL,
    currency TEXT DEFAULT 'USD',
    status TEXT DEFAULT 'ACTIVE',
    due_date DATETIME,
    description TEXT,
    data JSON DEFAULT '{}',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (debtor_id) REFERENCES debtors(id) ON DELETE CASCADE
))";

// The foreign key ties entity_id to debtors whatever entity_type holds, so the cascade removes a
// debtor's documents with the debtor.
constexpr std::string_view kCreateDocuments = R"(CREATE TABLE IF NOT EXISTS documents (
    id TEXT PRIMARY KEY,
    entity_id TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    file_name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    file_type TEXT NOT NULL,
    file_size INTEGER,
    category TEXT NOT NULL,
    description TEXT,
    uploaded_by TEXT,
    is_primary BOOLEAN DEFAULT 0,
    data JSON DEFAULT '{}',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (entity_id) REFERENCES debtors(id) ON DELETE CASCADE
))";

// Each communication belongs to one debtor and goes with it on delete; columns for sending are
// added in step 8 (deleted) and step 12 (connector_code, send_attempt_id).
constexpr std::string_view kCreateCommunications = R"(CREATE TABLE IF NOT EXISTS communications (
    id TEXT PRIMARY KEY,
    debtor_id TEXT NOT NULL,
    type TEXT NOT NULL,
    direction TEXT NOT NULL,
    content TEXT,
    duration INTEGER,
    created_by TEXT,
    data JSON DEFAULT '{}',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (debtor_id) REFERENCES debtors(id) ON DELETE CASCADE
))";

// No foreign key here, so audit entries keep their debtor_id after that debtor is deleted.
constexpr std::string_view kCreateAuditLog = R"(CREATE TABLE IF NOT EXISTS audit_log (
    id TEXT PRIMARY KEY,
    action TEXT NOT NULL,
    details TEXT,
    debtor_id TEXT,
    record_count INTEGER,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
))";

// ---- step 3 ----
constexpr std::string_view kCreateActions = R"(CREATE TABLE IF NOT EXISTS actions (
    id TEXT PRIMARY KEY,
    debtor_id TEXT NOT NULL,
    type TEXT NOT NULL,
    status TEXT DEFAULT 'PENDING',
    assigned_to TEXT,
    due_date DATETIME,
    description TEXT,
    data JSON DEFAULT '{}',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (debtor_id) REFERENCES debtors(id) ON DELETE CASCADE
))";

// ---- step 4 ----
constexpr std::string_view kCreateOrganizationKeys = R"(CREATE TABLE IF NOT EXISTS organization_keys (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    organization_id TEXT NOT NULL,
    key_material BLOB NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME
))";

// ---- step 6 ----
constexpr std::string_view kCreateCalendarEvents = R"(CREATE TABLE IF NOT EXISTS calendar_events (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    start_date DATETIME NOT NULL,
    end_date DATETIME NOT NULL,
    all_day BOOLEAN DEFAULT 0,
    event_type TEXT NOT NULL DEFAULT 'MANUAL',
    debtor_id TEXT,
    data JSON DEFAULT '{}',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (debtor_id) REFERENCES debtors(id) ON DELETE SET NULL
))";

// ---- step 7 ----
constexpr std::string_view kCreateDebtorRelations = R"(CREATE TABLE IF NOT EXISTS debtor_relations (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL,
    debtor_id TEXT NOT NULL,
    related_debtor_id TEXT NOT NULL,
    relation_type TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (debtor_id) REFERENCES debtors(id) ON DELETE CASCADE,
    FOREIGN KEY (related_debtor_id) REFERENCES debtors(id) ON DELETE CASCADE
))";

// ---- step 8 ----
constexpr std::string_view kCreateSyncEvents = R"(CREATE TABLE IF NOT EXISTS sync_events (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL,
    device_id BLOB NOT NULL,
    event_type TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    entity_id TEXT,
    payload BLOB NOT NULL,
    sequence INTEGER NOT NULL,
    logical_clock INTEGER NOT NULL,
    created_at DATETIME NOT NULL,
    local_received_at DATETIME NOT NULL,
    UNIQUE (device_id, sequence)
))";

// One row per device; both counters start at 0, so next_counters gives that device's first event
// sequence 1 and logical clock 1.
constexpr std::string_view kCreateSyncState = R"(CREATE TABLE IF NOT EXISTS sync_state (
    device_id BLOB PRIMARY KEY,
    organization_id TEXT NOT NULL,
    sequence_counter INTEGER NOT NULL DEFAULT 0,
    logical_clock INTEGER NOT NULL DEFAULT 0,
    updated_at DATETIME
))";

// One delivery row per (local device, peer device, origin device) triple, with watermark 0 and an
// empty gap_set until written.
constexpr std::string_view kCreateSyncDelivery = R"(CREATE TABLE IF NOT EXISTS sync_delivery (
    local_device_id BLOB NOT NULL,
    peer_device_id BLOB NOT NULL,
    origin_device_id BLOB NOT NULL,
    organization_id TEXT NOT NULL,
    watermark INTEGER NOT NULL DEFAULT 0,
    gap_set TEXT NOT NULL DEFAULT '',
    updated_at DATETIME,
    PRIMARY KEY (local_device_id, peer_device_id, origin_device_id)
))";

constexpr std::string_view kCreateSyncPeers = R"(CREATE TABLE IF NOT EXISTS sync_peers (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL,
    peer_name TEXT,
    peer_type TEXT,
    role TEXT,
    status TEXT,
    last_seen_at DATETIME,
    last_successful_sync DATETIME,
    last_endpoint TEXT,
    is_trusted BOOLEAN DEFAULT 1,
    created_at DATETIME,
    updated_at DATETIME
))";

// The primary key keeps at most one history row per entity field, so a later record for the same
// field has to replace the earlier one rather than add to it.
constexpr std::string_view kCreateHistoryRecords = R"(CREATE TABLE IF NOT EXISTS history_records (
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    field_name TEXT NOT NULL,
    losing_value TEXT,
    losing_event_id TEXT NOT NULL,
    winning_event_id TEXT NOT NULL,
    reconciled_at DATETIME NOT NULL,
    PRIMARY KEY (entity_type, entity_id, field_name)
))";

// Keyed by event_id, so an event waits on at most one entity at a time; idx_pending_events_depends
// serves the lookup by depended-on entity in sync_events.cpp.
constexpr std::string_view kCreatePendingEvents = R"(CREATE TABLE IF NOT EXISTS pending_events (
    event_id TEXT PRIMARY KEY,
    reason TEXT NOT NULL,
    depends_on_entity_type TEXT NOT NULL,
    depends_on_entity_id TEXT NOT NULL,
    added_at DATETIME NOT NULL
))";

// Holds the current winner of each entity field with the stamp (logical clock, device, sequence)
// that write_event copies from the event row.
constexpr std::string_view kCreateEntityFieldState = R"(CREATE TABLE IF NOT EXISTS entity_field_state (
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    field_name TEXT NOT NULL,
    winning_event_id TEXT NOT NULL,
    winning_logical_clock INTEGER NOT NULL,
    winning_device_id BLOB NOT NULL,
    winning_sequence INTEGER NOT NULL,
    updated_at DATETIME,
    PRIMARY KEY (entity_type, entity_id, field_name)
))";

// ---- step 9 ----
constexpr std::string_view kCreateLocalConnectors = R"(CREATE TABLE IF NOT EXISTS local_connectors (
    id TEXT PRIMARY KEY,
    connector_code TEXT NOT NULL,
    organization_id TEXT NOT NULL,
    tier TEXT NOT NULL,
    status TEXT NOT NULL,
    credential_value BLOB NOT NULL,
    configuration TEXT NOT NULL,
    source_device_id TEXT NOT NULL,
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL
))";

// SET NULL on both keys lets usage rows outlive the debtor or communication they name.
constexpr std::string_view kCreateLocalConnectorUsage = R"(CREATE TABLE IF NOT EXISTS local_connector_usage (
    id TEXT PRIMARY KEY,
    connector_code TEXT NOT NULL,
    operation_type TEXT NOT NULL,
    debtor_id TEXT,
    message_log_id TEXT,
    units_used INTEGER,
    unit_type TEXT,
    cost_estimate REAL,
    created_at DATETIME,
    FOREIGN KEY (debtor_id) REFERENCES debtors(id) ON DELETE SET NULL,
    FOREIGN KEY (message_log_id) REFERENCES communications(id) ON DELETE SET NULL
))";

// connector_code is UNIQUE, so there is one sync state row per connector code.
constexpr std::string_view kCreateConnectorSyncState = R"(CREATE TABLE IF NOT EXISTS connector_sync_state (
    id TEXT PRIMARY KEY,
    connector_code TEXT NOT NULL UNIQUE,
    last_synced_at DATETIME,
    last_synced_usage_id TEXT,
    pending_count INTEGER
))";

// CHECK (id = 1) admits a single row, as in organization_keys: the table holds one rule set rather
// than one per organisation.
constexpr std::string_view kCreateComplianceRules = R"(CREATE TABLE IF NOT EXISTS compliance_rules (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    organization_id TEXT NOT NULL,
    quiet_hours_enabled BOOLEAN NOT NULL DEFAULT 0,
    quiet_hours_timezone TEXT,
    quiet_hours_start TEXT,
    quiet_hours_end TEXT,
    quiet_hours_days JSON NOT NULL DEFAULT '[]',
    quiet_hours_action TEXT NOT NULL DEFAULT 'BLOCK',
    contact_limit_enabled BOOLEAN NOT NULL DEFAULT 0,
    contact_limit_count INTEGER,
    contact_limit_period TEXT,
    disclosure_text TEXT,
    updated_at DATETIME NOT NULL
))";

// ---- step 10 ----
// A matching event of a local_connectors row (aliased as `lc` or the table itself): a connector
// event of the same organisation naming the row's connector code. The newest is the first in
// this order.
#define QUILD_CONNECTOR_MATCH(row)                                                                 \
    "se.organization_id = " row ".organization_id AND se.entity_type = 'connector' AND "           \
    "se.event_type IN ('CONNECTOR_ENABLED', 'CONNECTOR_DISABLED') AND se.entity_id = " row         \
    ".connector_code"
// Newest means highest logical clock, then highest device_id, then highest sequence; UNIQUE
// (device_id, sequence) on sync_events makes this order total, so LIMIT 1 always names one event
// when any match.
#define QUILD_NEWEST_ORDER " ORDER BY se.logical_clock DESC, se.device_id DESC, se.sequence DESC LIMIT 1"

// Each of the three correlated subqueries picks the same newest matching event and copies one part
// of its stamp into the row; the WHERE EXISTS leaves rows without a matching event at the column
// defaults (-1, X'', -1), and kCountWithoutEvent counts exactly those rows.
constexpr std::string_view kBackfillWinners =
    "UPDATE local_connectors SET\n"
    "    winning_logical_clock = (SELECT se.logical_clock FROM sync_events se WHERE "
    QUILD_CONNECTOR_MATCH("local_connectors") QUILD_NEWEST_ORDER "),\n"
    "    winning_device_id = (SELECT se.device_id FROM sync_events se WHERE "
    QUILD_CONNECTOR_MATCH("local_connectors") QUILD_NEWEST_ORDER "),\n"
    "    winning_sequence = (SELECT se.sequence FROM sync_events se WHERE "
    QUILD_CONNECTOR_MATCH("local_connectors") QUILD_NEWEST_ORDER ")\n"
    "WHERE EXISTS (SELECT 1 FROM sync_events se WHERE " QUILD_CONNECTOR_MATCH("local_connectors") ")";

// Counts connector rows with no matching event; step_10 rejects the migration if the result is
// above zero.
constexpr std::string_view kCountWithoutEvent =
    "SELECT COUNT(*) FROM local_connectors lc\n"
    "WHERE NOT EXISTS (SELECT 1 FROM sync_events se WHERE " QUILD_CONNECTOR_MATCH("lc") ")";

// Compares each row's status with the status its newest event implies; for a row with no event the
// subquery is NULL, the comparison is NULL and the row is not counted, which is why
// kCountWithoutEvent runs first.
constexpr std::string_view kCountStatusMismatch =
    "SELECT COUNT(*) FROM local_connectors lc\n"
    "WHERE lc.status <> (SELECT CASE se.event_type WHEN 'CONNECTOR_ENABLED' THEN 'ENABLED' "
    "WHEN 'CONNECTOR_DISABLED' THEN 'DISABLED' ELSE 'UNKNOWN' END FROM sync_events se WHERE "
    QUILD_CONNECTOR_MATCH("lc") QUILD_NEWEST_ORDER ")";

#undef QUILD_CONNECTOR_MATCH
#undef QUILD_NEWEST_ORDER

// ---- step 11 ----
constexpr std::string_view kCreateRecommendations = R"(CREATE TABLE IF NOT EXISTS recommendations (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL,
    debtor_id TEXT NOT NULL,
    ai_connector_code TEXT NOT NULL,
    created_by TEXT NOT NULL,
    source TEXT NOT NULL,
    channel TEXT NOT NULL,
    priority TEXT NOT NULL,
    tone TEXT NOT NULL,
    timing TEXT NOT NULL,
    draft_subject TEXT,
    draft_body TEXT NOT NULL,
    rationale TEXT,
    risk_flags TEXT NOT NULL DEFAULT '[]',
    prompt_version TEXT NOT NULL,
    status TEXT NOT NULL,
    created_at DATETIME NOT NULL,
    decided_at DATETIME,
    superseded_by TEXT,
    snapshot_hash TEXT NOT NULL,
    FOREIGN KEY (debtor_id) REFERENCES debtors(id) ON DELETE CASCADE
))";

// ---- step 12 ----
constexpr std::string_view kCreateSendReservations = R"(CREATE TABLE IF NOT EXISTS send_reservations (
    id TEXT PRIMARY KEY,
    organization_id TEXT NOT NULL,
    debtor_id TEXT NOT NULL,
    connector_code TEXT NOT NULL,
    channel TEXT NOT NULL,
    reserved_at DATETIME NOT NULL,
    released_at DATETIME,
    release_reason TEXT
))";

// ON DELETE RESTRICT refuses to delete a recommendation or reservation while an attempt still
// names it (when foreign keys are enforced).
constexpr std::string_view kCreateSendAttempts = R"(CREATE TABLE IF NOT EXISTS send_attempts (
    id TEXT PRIMARY KEY,
    recommendation_id TEXT NOT NULL,
    reservation_id TEXT NOT NULL,
    debtor_id TEXT NOT NULL,
    organization_id TEXT NOT NULL,
    connector_code TEXT NOT NULL,
    attempted_at DATETIME NOT NULL,
    state TEXT NOT NULL,
    finalized_at DATETIME,
    payload_snapshot BLOB,
    FOREIGN KEY (recommendation_id) REFERENCES recommendations(id) ON DELETE RESTRICT,
    FOREIGN KEY (reservation_id) REFERENCES send_reservations(id) ON DELETE RESTRICT
))";

// Runs the statements in order and returns the first failure unchanged; statements already run are
// undone only by the write transaction around the step, and an empty list succeeds.
Status exec_all(Connection& conn, std::initializer_list<std::string_view> statements) {
    for (std::string_view sql : statements) {
        if (auto r = conn.exec(sql); !r) return r;
    }
    return {};
}

// Creates the base tables before their indexes, since each CREATE INDEX needs its table to exist.
Status step_1(Connection& c) {
    return exec_all(c, {kCreateDebtors, kCreateDebts, kCreateDocuments, kCreateCommunications, kCreateAuditLog,
                        "CREATE INDEX IF NOT EXISTS idx_debtors_org ON debtors(organization_id)",
                        "CREATE INDEX IF NOT EXISTS idx_debtors_name ON debtors(name)",
                        "CREATE INDEX IF NOT EXISTS idx_debtors_surname ON debtors(surname)",
                        "CREATE INDEX IF NOT EXISTS idx_documents_entity_id ON documents(entity_id)",
                        "CREATE INDEX IF NOT EXISTS idx_documents_category ON documents(category)",
                        "CREATE INDEX IF NOT EXISTS idx_communications_debtor_id ON communications(debtor_id)"});
}

// Makes no schema change, but run_migrations_up_to still sets user_version to 2 for it, so every
// later step keeps its number.
Status step_2(Connection&) { return {}; }

// Relies on debtors from step 1 for its foreign key.
Status step_3(Connection& c) {
    return exec_all(c, {kCreateActions, "CREATE INDEX IF NOT EXISTS idx_actions_debtor_id ON actions(debtor_id)",
                        "CREATE INDEX IF NOT EXISTS idx_actions_status ON actions(status)"});
}

// Creates the single-row organization key table.
Status step_4(Connection& c) { return exec_all(c, {kCreateOrganizationKeys}); }

// ALTER TABLE ADD COLUMN has no IF NOT EXISTS form; this runs only once because
// run_migrations_up_to skips steps at or below the stored version.
Status step_5(Connection& c) { return exec_all(c, {"ALTER TABLE debtors ADD COLUMN photo_path TEXT"}); }

// The date index is on (start_date, end_date), so it serves queries that bound start_date first.
Status step_6(Connection& c) {
    return exec_all(
        c, {kCreateCalendarEvents,
            "CREATE INDEX IF NOT EXISTS idx_calendar_events_dates ON calendar_events(start_date, end_date)",
            "CREATE INDEX IF NOT EXISTS idx_calendar_events_debtor_id ON calendar_events(debtor_id)"});
}

// The new role column gets 'DEBTOR' on every existing row through its default; the unique index
// stops the same (debtor, related debtor, type) relation from being stored twice.
Status step_7(Connection& c) {
    return exec_all(
        c, {"ALTER TABLE debtors ADD COLUMN role TEXT NOT NULL DEFAULT 'DEBTOR'", kCreateDebtorRelations,
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_debtor_relations_unique ON debtor_relations(debtor_id, "
            "related_debtor_id, relation_type)",
            "CREATE INDEX IF NOT EXISTS idx_debtor_relations_debtor ON debtor_relations(debtor_id)",
            "CREATE INDEX IF NOT EXISTS idx_debtor_relations_related ON debtor_relations(related_debtor_id)"});
}

// The three ALTERs need debtors, actions and communications from steps 1 and 3; each existing row
// gets deleted = 'false' as text, not a boolean.
Status step_8(Connection& c) {
    return exec_all(
        c, {"ALTER TABLE debtors ADD COLUMN deleted TEXT NOT NULL DEFAULT 'false'",
            "ALTER TABLE actions ADD COLUMN deleted TEXT NOT NULL DEFAULT 'false'",
            "ALTER TABLE communications ADD COLUMN deleted TEXT NOT NULL DEFAULT 'false'", kCreateSyncEvents,
            "CREATE INDEX IF NOT EXISTS idx_sync_events_org ON sync_events(organization_id)",
            "CREATE INDEX IF NOT EXISTS idx_sync_events_device ON sync_events(device_id)",
            "CREATE INDEX IF NOT EXISTS idx_sync_events_created ON sync_events(created_at)", kCreateSyncState,
            kCreateSyncDelivery,
            "CREATE INDEX IF NOT EXISTS idx_sync_delivery_pair ON sync_delivery(local_device_id, peer_device_id)",
            kCreateSyncPeers, "CREATE INDEX IF NOT EXISTS idx_sync_peers_org ON sync_peers(organization_id)",
            "CREATE INDEX IF NOT EXISTS idx_sync_peers_status ON sync_peers(status)", kCreateHistoryRecords,
            kCreatePendingEvents,
            "CREATE INDEX IF NOT EXISTS idx_pending_events_depends ON pending_events(depends_on_entity_type, "
            "depends_on_entity_id)",
            kCreateEntityFieldState});
}

// The unique index allows one connector row per (organisation, connector code).
Status step_9(Connection& c) {
    return exec_all(
        c, {kCreateLocalConnectors,
            "CREATE UNIQUE INDEX IF NOT EXISTS idx_local_connectors_org_code ON local_connectors(organization_id, "
            "connector_code)",
            "CREATE INDEX IF NOT EXISTS idx_local_connectors_status ON local_connectors(status)",
            kCreateLocalConnectorUsage, kCreateConnectorSyncState, kCreateComplianceRules});
}

// Adds the winner stamp columns, fills them from the newest connector event, then verifies the
// data. For example, a row with status 'ENABLED' whose newest event is CONNECTOR_DISABLED counts
// as one mismatch, the step returns an error, the transaction rolls back and the file stays at
// version 9.
Status step_10(Connection& c) {
    if (auto r = exec_all(
            c, {"ALTER TABLE local_connectors ADD COLUMN winning_logical_clock INTEGER NOT NULL DEFAULT -1",
                "ALTER TABLE local_connectors ADD COLUMN winning_device_id BLOB NOT NULL DEFAULT X''",
                "ALTER TABLE local_connectors ADD COLUMN winning_sequence INTEGER NOT NULL DEFAULT -1",
                kBackfillWinners});
        !r)
        return r;
    // The checks run inside the step's transaction, so they see the backfill just written.
    auto without = count_connectors_without_event(c);
    // A failed count query is returned as is and aborts the step like a failed check.
    if (!without) return std::unexpected(without.error());
    // Any row left without an event keeps its -1 defaults, so the step refuses to finish rather
    // than commit such rows.
    if (*without > 0)
        return std::unexpected(fmt::format("migration 10 failed: {} local_connectors rows have no matching event. "
                                           "Rollback. See CONNECTOR-EVENT-ORDER-SPEC §5.5.",
                                           *without));
    // Checks the status only after every row is known to have an event, since the mismatch count
    // skips rows without one.
    auto mismatch = count_connectors_status_mismatch(c);
    if (!mismatch) return std::unexpected(mismatch.error());
    if (*mismatch > 0)
        return std::unexpected(fmt::format("migration 10 failed: {} local_connectors rows have status inconsistent "
                                           "with their latest matching event. Rollback. See §5.5.",
                                           *mismatch));
    // Success here lets run_migrations_up_to set user_version to 10 in the same transaction.
    return {};
}

// The debtor index ends in created_at DESC, matching a newest-first listing of one debtor's
// recommendations within an organisation.
Status step_11(Connection& c) {
    return exec_all(c, {kCreateRecommendations,
                        "CREATE INDEX IF NOT EXISTS idx_recommendations_debtor ON recommendations(organization_id, "
                        "debtor_id, created_at DESC)",
                        "CREATE INDEX IF NOT EXISTS idx_recommendations_org_status ON "
                        "recommendations(organization_id, status)"});
}

// Creates the reservation and attempt tables and their indexes, then adds two columns to
// communications only where they are missing, then indexes one of them.
Status step_12(Connection& c) {
    if (auto r = exec_all(c, {kCreateSendReservations,
                              "CREATE INDEX IF NOT EXISTS idx_send_reservations_window ON "
                              "send_reservations(organization_id, debtor_id, channel, reserved_at)",
                              "CREATE INDEX IF NOT EXISTS idx_send_reservations_active ON "
                              "send_reservations(organization_id, debtor_id, channel, released_at)",
                              kCreateSendAttempts,
                              "CREATE INDEX IF NOT EXISTS idx_send_attempts_state ON send_attempts(organization_id, "
                              "state, attempted_at)",
                              "CREATE INDEX IF NOT EXISTS idx_send_attempts_recommendation ON "
                              "send_attempts(organization_id, recommendation_id)"});
        !r)
        return r;
    // ALTER TABLE ADD COLUMN fails on a column that already exists, so each column is checked
    // first; when both are present the loop adds nothing.
    for (std::string_view column : {"connector_code", "send_attempt_id"}) {
        // A failed table_info read aborts the step, which rolls back everything created above.
        auto exists = column_exists(c, column);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) {
            if (auto r = c.exec(fmt::format("ALTER TABLE communications ADD COLUMN {} TEXT", column)); !r) return r;
        }
    }
    // Runs last because send_attempt_id exists only after the loop.
    return c.exec("CREATE INDEX IF NOT EXISTS idx_communications_send_attempt ON communications(send_attempt_id)");
}

// ---- lookup indexes ----
// Indexes that serve lookups without being part of the version-12 schema. They are added to a
// file at version 12 that lacks them, whichever build made it, outside the ladder, so the version
// stays 12; a build that does not know them reads and writes the file as before (an index changes
// no result, and the ladder's CREATE statements pass over existing objects).
//
// idx_debts_debtor_id: the debt mirror reads a debtor's debts by debtor_id on every debt write,
// and deleting a debtor cascades to its debts by debtor_id; without it each scans all debts.
struct LookupIndex {
    // name is looked up in sqlite_master; sql is the statement that creates the index.
    std::string_view name, sql;
};
// One entry today; add_lookup_indexes walks every entry in order.
constexpr LookupIndex kLookupIndexes[] = {
    {"idx_debts_debtor_id", "CREATE INDEX IF NOT EXISTS idx_debts_debtor_id ON debts(debtor_id)"},
};

using StepFn = Status (*)(Connection&);
// Step n sits at index n - 1; run_migrations_up_to calls entries 0 through kSchemaVersion - 1.
constexpr std::array<StepFn, kSchemaVersion> kSteps = {step_1, step_2, step_3, step_4,  step_5,  step_6,
                                                        step_7, step_8, step_9, step_10, step_11, step_12};

// "PRAGMA user_version" as a 32-bit signed integer; any failure counts as version 0.
int read_user_version(Connection& conn) {
    // A failed query gives 0 here, and run_migrations_up_to then treats the file as needing every
    // step.
    auto v = conn.query_int64("PRAGMA user_version");
    if (!v) return 0;
    // The cast keeps the value in 32-bit range; a stored value above kSchemaVersion makes every
    // step skip.
    return static_cast<std::int32_t>(*v);
}

// Creates the lookup indexes that a file at version 12 lacks; leaves a file at another version
// as it is.
Status add_lookup_indexes(Connection& conn) {
    // A file below 12 or above it is left untouched, so these indexes are added only once the full
    // ladder has run.
    if (read_user_version(conn) != kSchemaVersion) return {};
    for (const auto& [name, sql] : kLookupIndexes) {
        // The name goes into the SQL text directly; it comes only from kLookupIndexes.
        auto present = conn.query_int64(
            fmt::format("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '{}'", name));
        // A failed presence check stops the loop and later indexes are not tried.
        if (!present) return std::unexpected(present.error());
        if (*present) continue;  // the usual case: nothing written, no lock taken
        // Each missing index is created in its own write transaction and committed on its own,
        // with user_version unchanged.
        if (auto r = write_transaction(conn, [&] { return conn.exec(sql); }); !r) return r;
    }
    return {};
}

}  // namespace

// Reports whether communications has the named column; it always reads that table whatever the
// caller needs.
Result<bool> column_exists(Connection& conn, std::string_view column) {
    // table_info yields one row per column; a missing table yields no rows, so the answer is
    // false.
    auto st = conn.prepare("PRAGMA table_info(communications)");
    if (!st) return std::unexpected(st.error());
    for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // The rows ran out without a match, so the column is absent.
        if (!*row) return false;
        // Column 1 of each table_info row is the column name; comparison is exact and
        // case-sensitive.
        if (st->column_text(1) == column) return true;
    }
}

// Runs the same count step_10 uses, so it can also be used on a file already at version 10 or
// later.
Result<std::int64_t> count_connectors_without_event(Connection& conn) { return conn.query_int64(kCountWithoutEvent); }

// Runs the same status check step_10 uses; rows without any matching event are not counted here.
Result<std::int64_t> count_connectors_status_mismatch(Connection& conn) {
    return conn.query_int64(kCountStatusMismatch);
}

// Applies, in order, every step above the stored version up to target_version, capped at
// kSchemaVersion. For example, a file at 9 with target 12 runs steps 10, 11 and 12; if step 11
// fails, step 10 has already committed and the file stays at 10.
Status run_migrations_up_to(Connection& conn, int target_version) {
    // The version is read once; later steps are chosen from this value, not from what earlier
    // steps wrote.
    const int version = read_user_version(conn);
    // A target of 0 or below runs nothing; a target above kSchemaVersion stops at kSchemaVersion.
    for (int n = 1; n <= kSchemaVersion && n <= target_version; ++n) {
        // Steps already recorded in the file are skipped.
        if (version >= n) continue;
        // One write transaction per step, so a failed step rolls back whole and earlier steps stay
        // committed.
        auto r = write_transaction(conn, [&]() -> Status {
            // A failing step returns before the version is written, so user_version keeps its old
            // value.
            if (auto s = kSteps[static_cast<std::size_t>(n - 1)](conn); !s) return s;
            // Setting the version inside the same transaction commits the schema change and its
            // number together.
            return conn.exec(fmt::format("PRAGMA user_version = {}", n));
        });
        // The first failure ends the ladder; no later step runs.
        if (!r) return r;
    }
    return {};
}

// Brings the file to kSchemaVersion and then adds any missing lookup indexes.
Status run_migrations(Connection& conn) {
    // Lookup indexes are tried only when every step succeeded.
    if (auto r = run_migrations_up_to(conn, kSchemaVersion); !r) return r;
    // add_lookup_indexes itself checks that the file reached kSchemaVersion before writing
    // anything.
    return add_lookup_indexes(conn);
}


}  // namespace db
