/*
 * Maps each synchronised field of the debtor, action and communication entities to its column and
 * keeps, in entity_field_state, the event whose value each (entity, id, field) holds.
 * find_field_column builds a static table once from synced_fields, holding a SELECT and an UPDATE
 * per column. read_field_text and write_field_value run those statements, and they take the
 * record_columns kept-text path for kept columns. find_winner reads one winner row. write_winner
 * upserts one: it binds all eight parameters, runs the statement and resets it, so a single
 * prepared upsert can serve many rows in turn.
 */
#include "store/entity_field_state.hpp"

#include "store/record_columns.hpp"
#include "util/result.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace entity_field_state {

namespace {

// The three placeholders match the binds in find_winner, and the four selected columns are
// type-checked there in this order, so reordering them here breaks that check.
constexpr std::string_view kSelectWinner =
    "SELECT winning_event_id, winning_logical_clock, winning_device_id, winning_sequence FROM entity_field_state "
    "WHERE entity_type = ?1 AND entity_id = ?2 AND field_name = ?3";
// The conflict target (entity_type, entity_id, field_name) means a later write for the same field
// replaces the winner and updated_at instead of adding a second row; SQLite accepts this target
// only when those three columns carry a uniqueness constraint.
constexpr std::string_view kUpsertWinner =
    "INSERT INTO entity_field_state (entity_type, entity_id, field_name, winning_event_id, winning_logical_clock, "
    "winning_device_id, winning_sequence, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "ON CONFLICT(entity_type, entity_id, field_name) DO UPDATE SET\n"
    "    winning_event_id = excluded.winning_event_id,\n"
    "    winning_logical_clock = excluded.winning_logical_clock,\n"
    "    winning_device_id = excluded.winning_device_id,\n"
    "    winning_sequence = excluded.winning_sequence,\n"
    "    updated_at = excluded.updated_at";

// The names of `fields` in order, leaving out those named in `skip`.
std::vector<std::string> names(std::span<const SyncedField> fields, std::initializer_list<std::string_view> skip) {
    // Matching is by string equality against skip. For example, kActionFields with skip
    // {"debtor_id", "deleted"} gives the six names action_type, status, assigned_to, due_date,
    // description and data_json, in table order.
    std::vector<std::string> out;
    for (const SyncedField& f : fields)
        if (std::find(skip.begin(), skip.end(), f.name) == skip.end()) out.emplace_back(f.name);
    return out;
}

// The table of an entity's records.
std::string_view entity_table(std::string_view entity) {
    // Every entity other than debtor or action falls through to communications; find_field_column
    // only passes the three known entities.
    if (entity == sync_events::kEntityDebtor) return "debtors";
    if (entity == sync_events::kEntityAction) return "actions";
    return "communications";
}

}  // namespace

const FieldColumn* find_field_column(std::string_view entity, std::string_view field) {
    // The table is built once, on the first call. Its views point into the constexpr field tables
    // and string literals, so they live for the whole program. Because the vector is never changed
    // afterwards, the returned pointers stay valid.
    static const std::vector<FieldColumn> all = [] {
        std::vector<FieldColumn> v;
        for (std::string_view e :
             {sync_events::kEntityDebtor, sync_events::kEntityAction, sync_events::kEntityCommunication}) {
            const std::string_view table = entity_table(e);
            // For the debtor's data_json this builds "SELECT data FROM debtors WHERE id = ?1" and
            // "UPDATE debtors SET data = ?1 WHERE id = ?2": the value goes to ?1 and the id to ?2,
            // the order write_field_value binds.
            for (const SyncedField& f : synced_fields(e))
                v.push_back({e, f.name, table, f.column, f.kept,
                             fmt::format("SELECT {} FROM {} WHERE id = ?1", f.column, table),
                             fmt::format("UPDATE {} SET {} = ?1 WHERE id = ?2", table, f.column)});
        }
        return v;
    }();
    // This is a linear search over 19 columns (6 + 8 + 5). The field is matched within its entity,
    // since data_json and debtor_id occur in more than one entity.
    for (const FieldColumn& c : all)
        if (c.entity == entity && c.field == field) return &c;
    return nullptr;
}

std::optional<std::string> read_field_text(util::sql::Connection& conn, const FieldColumn& column,
                                           std::string_view entity_id) {
    // A failed prepare or bind, a failed step and an id with no record all give nullopt, so a
    // missing record reads the same as a NULL value.
    auto st = conn.prepare_cached(column.select);
    if (!st || !st->bind(1, entity_id)) return std::nullopt;
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    // A kept column may hold TEXT, BLOB or a number from an older row. kept_text_opt turns each
    // into text, and its conversion error also collapses to nullopt here.
    if (column.kept) {
        auto v = record_columns::kept_text_opt(*st, 0);
        return v ? std::move(*v) : std::nullopt;
    }
    // A non-kept column must hold TEXT; any INTEGER or REAL in it gives nullopt rather than its
    // digits.
    if (st->column_type(0) != SQLITE_TEXT) return std::nullopt;
    return st->column_text(0);
}

util::Status write_field_value(util::sql::Connection& conn, const FieldColumn& column, std::string_view entity_id,
                               const std::optional<std::string>& value) {
    // A non-kept column binds the optional directly, value first and id second, matching the
    // UPDATE text.
    if (!column.kept) return util::sql::run_cached(conn, column.update, value, entity_id);
    auto st = conn.prepare_cached(column.update);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    // bind_kept_text binds number-like text as a BLOB so the column's affinity keeps it as given.
    // The first failing bind returns its status and the statement is not run.
    if (!(s = record_columns::bind_kept_text(*st, 1, value)) || !(s = st->bind(2, entity_id))) return s;
    return st->run();
}

// An unknown entity gives an empty span, so a loop over it does nothing.
std::span<const SyncedField> synced_fields(std::string_view entity) {
    if (entity == sync_events::kEntityDebtor) return kDebtorFields;
    if (entity == sync_events::kEntityAction) return kActionFields;
    if (entity == sync_events::kEntityCommunication) return kCommunicationFields;
    return {};
}

// Each list is built once, on first use; an unknown entity gets the shared empty list rather than
// an error.
const std::vector<std::string>& created_fields(std::string_view entity) {
    static const std::vector<std::string> debtor = names(kDebtorFields, {"deleted"});
    static const std::vector<std::string> action = names(kActionFields, {"deleted"});
    static const std::vector<std::string> communication = names(kCommunicationFields, {"deleted"});
    static const std::vector<std::string> none;
    if (entity == sync_events::kEntityDebtor) return debtor;
    if (entity == sync_events::kEntityAction) return action;
    if (entity == sync_events::kEntityCommunication) return communication;
    return none;
}

const std::vector<std::string>& action_updated_fields() {
    static const std::vector<std::string> f = names(kActionFields, {"debtor_id", "deleted"});
    return f;
}

const std::vector<std::string>& data_json_field() {
    static const std::vector<std::string> f{"data_json"};
    return f;
}

const std::vector<std::string>& deleted_field() {
    static const std::vector<std::string> f{"deleted"};
    return f;
}

std::optional<Winner> find_winner(util::sql::Connection& conn, std::string_view entity_type,
                                  std::string_view entity_id, std::string_view field_name) {
    auto st = conn.prepare_cached(kSelectWinner);
    if (!st || !st->bind(1, entity_type) || !st->bind(2, entity_id) || !st->bind(3, field_name)) return std::nullopt;
    auto row = st->step();
    // Each column must have the type write_winner binds: text, integer, blob, integer. A device id
    // stored as text, for instance, makes the whole row count as absent.
    if (!row || !*row || st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_INTEGER ||
        st->column_type(2) != SQLITE_BLOB || st->column_type(3) != SQLITE_INTEGER)
        return std::nullopt;
    return Winner{st->column_text(0), sync_events::EventStamp{st->column_int64(1), st->column_blob(2), st->column_int64(3)}};
}

util::Result<util::sql::Statement> prepare_write_winner(util::sql::Connection& conn) {
    return conn.prepare_cached(kUpsertWinner);
}

util::Status write_winner(util::sql::Statement& st, const WinnerRow& r) {
    util::Status s;
    // The chain stops at the first failing bind and returns that status without running the
    // upsert.
    if (!(s = st.bind(1, r.entity_type)) || !(s = st.bind(2, r.entity_id)) || !(s = st.bind(3, r.field_name)) ||
        !(s = st.bind(4, r.event_id)) || !(s = st.bind(5, r.logical_clock)) || !(s = st.bind_blob(6, r.device_id)) ||
        !(s = st.bind(7, r.sequence)) || !(s = st.bind(8, r.now)))
        return s;
    // The reset follows the run whether the run succeeded or not, so the statement is ready for
    // the next row. The run's status is the one returned.
    s = st.run();
    st.reset();
    return s;
}

util::Status write_winner(util::sql::Connection& conn, const WinnerRow& row) {
    // This is the cached upsert, so single-row writes share the one prepared statement.
    auto st = prepare_write_winner(conn);
    if (!st) return std::unexpected(st.error());
    return write_winner(*st, row);
}

}  // namespace entity_field_state
