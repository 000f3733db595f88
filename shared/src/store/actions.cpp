/*
 * Reads and writes action rows in SQLite, always reaching the organisation through the owning
 * debtor row. get_actions lists a debtor's live actions. insert_action, update_action and
 * delete_action each do their row change, a sync event and an audit log row inside a single
 * write-transaction callback, so any failed step leaves the callback with an error and out unset.
 * insert_action_row is the bare insert with no debtor check, event or audit row. Each statement
 * comes from prepare_cached and is rebound on every call.
 */
#include "store/actions.hpp"

#include "store/db.hpp"
#include "store/entity_field_state.hpp"
#include "store/record_columns.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/payloads.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace actions {

namespace col = record_columns;
using util::sql::Connection;
using util::sql::Statement;

namespace {

// There is no deleted filter, so a soft-deleted action still counts as existing.
constexpr std::string_view kExists = "SELECT 1 FROM actions WHERE id = ?1";

// Both the action and its debtor must be live and the debtor must belong to the organisation; rows
// come back newest created_at first.
constexpr std::string_view kList =
    "SELECT a.id, a.debtor_id, a.type, a.status, a.assigned_to,\n"
    "                a.due_date, a.description, a.data, a.created_at, a.updated_at\n"
    "         FROM actions a\n"
    "         INNER JOIN debtors b ON b.id = a.debtor_id\n"
    "         WHERE a.debtor_id = ?1 AND b.organization_id = ?2\n"
    "           AND b.deleted != 'true'\n"
    "           AND a.deleted != 'true'\n"
    "         ORDER BY a.created_at DESC";
// COUNT(*) always yields one row, so callers must test the count as well as the step.
constexpr std::string_view kDebtorCheck =
    "SELECT COUNT(*) FROM debtors WHERE id = ?1 AND organization_id = ?2 AND deleted != 'true'";
// ?9 fills both created_at and updated_at, so a new row has them equal.
constexpr std::string_view kInsert =
    "INSERT INTO actions (id, debtor_id, type, status, assigned_to, due_date, description, data, created_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)";
constexpr std::string_view kUpdateLookup =
    "SELECT a.debtor_id FROM actions a\n"
    "         INNER JOIN debtors b ON b.id = a.debtor_id\n"
    "         WHERE a.id = ?1 AND b.organization_id = ?2";
// debtor_id and created_at are left untouched. The WHERE uses the id alone because the
// organisation was checked by kUpdateLookup earlier in the same transaction.
constexpr std::string_view kUpdate =
    "UPDATE actions\n"
    "         SET type = ?1, status = ?2, assigned_to = ?3, due_date = ?4,\n"
    "             description = ?5, data = ?6, updated_at = ?7\n"
    "         WHERE id = ?8";
// Already-deleted actions are excluded, so a second delete of the same id finds nothing and
// reports false.
constexpr std::string_view kDeleteLookup =
    "SELECT a.debtor_id FROM actions a\n"
    "         INNER JOIN debtors b ON b.id = a.debtor_id\n"
    "         WHERE a.id = ?1 AND b.organization_id = ?2 AND a.deleted != 'true'";
constexpr std::string_view kSoftDelete = "UPDATE actions SET deleted = 'true', updated_at = ?1 WHERE id = ?2";

constexpr std::string_view kDebtorNotFound = "Debtor not found or not in this organization";

// Owns the resolved status and data, so the views in ActionRow stay valid while the row is
// written.
struct Resolved {
    std::string status;
    nlohmann::json data;
    std::string data_text;
};

// A missing status becomes "PENDING". Missing or JSON-null data becomes an empty object, and
// data_text is that object serialised by col::data_text.
Resolved resolve(const ActionInput& in) {
    Resolved r;
    r.status = in.status.value_or("PENDING");
    r.data = (in.data && !in.data->is_null()) ? *in.data : nlohmann::json::object();
    r.data_text = col::data_text(r.data);
    return r;
}

// Reads the columns in kList order, 0 to 9, and returns the first column error it meets.
Result<Action> read_action_row(const Statement& row) {
    auto id = col::text(row, 0);
    if (!id) return std::unexpected(id.error());
    auto debtor = col::text(row, 1);
    if (!debtor) return std::unexpected(debtor.error());
    auto type = col::text(row, 2);
    if (!type) return std::unexpected(type.error());
    auto status = col::text(row, 3);
    if (!status) return std::unexpected(status.error());
    auto assigned = col::text_opt(row, 4);
    if (!assigned) return std::unexpected(assigned.error());
    // Read with kept_text_opt, to match the bind_kept_text used for due_date on every write.
    auto due = col::kept_text_opt(row, 5);
    if (!due) return std::unexpected(due.error());
    auto desc = col::text_opt(row, 6);
    if (!desc) return std::unexpected(desc.error());
    auto data = col::json(row, 7);
    if (!data) return std::unexpected(data.error());
    auto created = col::text(row, 8);
    if (!created) return std::unexpected(created.error());
    auto updated = col::text(row, 9);
    if (!updated) return std::unexpected(updated.error());
    return Action{std::move(*id),  std::move(*debtor), std::move(*type), std::move(*status),  std::move(*assigned),
                  std::move(*due), std::move(*desc),   std::move(*data), std::move(*created), std::move(*updated)};
}

// The owning debtor of an action of the organisation; any failure and no row give none.
std::optional<std::string> lookup_debtor(Connection& conn, std::string_view sql, std::string_view organization_id,
                                         std::string_view id) {
    // Any prepare, bind, step or column failure gives none, the same as no matching row.
    auto st = conn.prepare_cached(sql);
    if (!st) return std::nullopt;
    if (!st->bind(1, id) || !st->bind(2, organization_id)) return std::nullopt;
    auto has = st->step();
    if (!has || !*has) return std::nullopt;
    auto debtor = col::text(*st, 0);
    if (!debtor) return std::nullopt;
    return std::move(*debtor);
}

}  // namespace

// An unknown debtor, or one in another organisation, gives an empty list rather than an error.
Result<std::vector<Action>> get_actions(Connection& conn, std::string_view organization_id, std::string_view debtor_id) {
    auto st = conn.prepare_cached(kList);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    // The || chain stops at the first failing bind, so s holds that bind's error.
    if (!(s = st->bind(1, debtor_id)) || !(s = st->bind(2, organization_id))) return std::unexpected(s.error());
    std::vector<Action> out;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        // A step returning false means the rows are exhausted.
        if (!*has) return out;
        auto a = read_action_row(*st);
        if (!a) return std::unexpected(a.error());
        out.push_back(std::move(*a));
    }
}

bool action_exists(Connection& conn, std::string_view id) { return util::sql::has_row(conn, kExists, id); }

// Performs no debtor or organisation check and records no event, so callers must do both. due_date
// and data_text go through bind_kept_text, so they read back with kept_text_opt.
util::Status insert_action_row(Connection& conn, const ActionRow& r) {
    auto st = conn.prepare_cached(kInsert);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    if (!(s = st->bind(1, r.id)) || !(s = st->bind(2, r.debtor_id)) || !(s = st->bind(3, r.type)) ||
        !(s = st->bind(4, r.status)) || !(s = st->bind(5, r.assigned_to)) ||
        !(s = col::bind_kept_text(*st, 6, r.due_date)) || !(s = st->bind(7, r.description)) ||
        !(s = col::bind_kept_text(*st, 8, r.data_text)) || !(s = st->bind(9, r.created_at)))
        return s;
    return st->run();
}

Result<Action> insert_action(Connection& conn, std::string_view organization_id, const ActionInput& input) {
    Action out;
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        auto check = conn.prepare_cached(kDebtorCheck);
        if (!check) return std::unexpected(check.error());
        util::Status s;
        if (!(s = check->bind(1, input.debtor_id)) || !(s = check->bind(2, organization_id))) return s;
        auto has = check->step();
        if (!has) return std::unexpected(has.error());
        // No row, or a count of zero, means the debtor is missing, deleted or in another
        // organisation.
        if (!*has || check->column_int64(0) == 0) return std::unexpected(std::string(kDebtorNotFound));
        // Reset so the cached check statement is ready for its next use before the insert runs.
        check->reset();

        std::string id = util::uuid_v4();
        std::string now = util::rfc3339_now();
        Resolved v = resolve(input);
        // The row's views point into id, now, v and input, all of which outlive insert_action_row.
        const ActionRow row{id,
                            input.debtor_id,
                            input.type,
                            v.status,
                            col::opt_view(input.assigned_to),
                            col::opt_view(input.due_date),
                            col::opt_view(input.description),
                            v.data_text,
                            now};
        if (s = insert_action_row(conn, row); !s) return s;

        // The payload carries the field values; the organisation and the new id go to
        // record_sync_event separately.
        auto payload = sync_events::encode_action_created(input.debtor_id, input.type, v.status,
                                                          col::opt_view(input.assigned_to),
                                                          col::opt_view(input.due_date),
                                                          col::opt_view(input.description), v.data_text);
        auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kActionCreated,
                                                 sync_events::kEntityAction, id, payload,
                                                 entity_field_state::created_fields(sync_events::kEntityAction));
        if (!ev) return std::unexpected(ev.error());
        // The audit row is keyed by the debtor id, not the action id.
        if (s = db::insert_audit_log(conn, "INSERT_ACTION", input.debtor_id, 1, "Inserted action"); !s) return s;
        // out is filled only after every step has succeeded, and id is moved only here because the
        // row and the event still needed it.
        out = Action{std::move(id),     input.debtor_id,   input.type,       std::move(v.status), input.assigned_to,
                     input.due_date,    input.description, std::move(v.data), now,                now};
        return {};
    });
    // An error from any step comes back here, and the default-built out is never returned.
    if (!r) return std::unexpected(r.error());
    return out;
}

// Every column in kUpdate is written from input, so the caller passes the full set of fields, not
// a patch: an absent status becomes "PENDING" and absent data becomes {}.
Result<Action> update_action(Connection& conn, std::string_view organization_id, std::string_view id,
                             const ActionInput& input) {
    Action out;
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        auto debtor_id = lookup_debtor(conn, kUpdateLookup, organization_id, id);
        // A missing id and an action of another organisation give the same message.
        if (!debtor_id) return std::unexpected(std::string("Action not found or not in this organization"));
        std::string now = util::rfc3339_now();
        Resolved v = resolve(input);
        auto st = conn.prepare_cached(kUpdate);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        if (!(s = st->bind(1, input.type)) || !(s = st->bind(2, v.status)) || !(s = st->bind(3, input.assigned_to)) ||
            !(s = col::bind_kept_text(*st, 4, input.due_date)) || !(s = st->bind(5, input.description)) ||
            !(s = col::bind_kept_text(*st, 6, v.data_text)) || !(s = st->bind(7, now)) || !(s = st->bind(8, id)))
            return s;
        if (s = st->run(); !s) return s;
        // No changed row after a successful lookup means the row was gone by the time of the
        // update.
        if (conn.changes() == 0) return std::unexpected(std::string("Action not found"));

        // The wire names differ from the columns: type travels as "action_type" and data as
        // "data_json".
        auto payload = sync_events::encode_entity_updated({
            {"action_type", input.type},
            {"status", v.status},
            {"assigned_to", input.assigned_to},
            {"due_date", input.due_date},
            {"description", input.description},
            {"data_json", v.data_text},
        });
        auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kEntityUpdated,
                                                 sync_events::kEntityAction, id, payload,
                                                 entity_field_state::action_updated_fields());
        if (!ev) return std::unexpected(ev.error());
        if (s = db::insert_audit_log(conn, "UPDATE_ACTION", *debtor_id, 1, "Updated action"); !s) return s;
        out = Action{std::string(id), *debtor_id,        input.type,       std::move(v.status), input.assigned_to,
                     input.due_date,  input.description, std::move(v.data), now,                now};
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

// Returns true when the action was soft-deleted. It returns false when no live action of the
// organisation has this id, or when the lookup fails. An error comes only from steps after the
// lookup.
Result<bool> delete_action(Connection& conn, std::string_view organization_id, std::string_view id) {
    auto r = col::write_or_abort<bool>(conn, [&]() -> Result<std::optional<bool>> {
        auto debtor_id = lookup_debtor(conn, kDeleteLookup, organization_id, id);
        // none from the callback tells write_or_abort that there was nothing to delete, so the
        // result is false rather than an error.
        if (!debtor_id) return std::nullopt;
        std::string now = util::rfc3339_now();
        auto st = conn.prepare_cached(kSoftDelete);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        if (!(s = st->bind(1, now)) || !(s = st->bind(2, id))) return std::unexpected(s.error());
        if (s = st->run(); !s) return std::unexpected(s.error());
        if (conn.changes() == 0) return std::nullopt;
        // Only the deleted flag goes into the event, the same payload that communications use.
        auto payload = sync_events::encode_entity_updated({{"deleted", std::string("true")}});
        auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kEntityUpdated,
                                                 sync_events::kEntityAction, id, payload,
                                                 entity_field_state::deleted_field());
        if (!ev) return std::unexpected(ev.error());
        if (s = db::insert_audit_log(conn, "DELETE_ACTION", *debtor_id, 1, "Deleted action (soft delete)"); !s)
            return std::unexpected(s.error());
        return true;
    });
    if (!r) return std::unexpected(r.error());
    // True only when the callback returned true; a none from the callback gives false.
    return r->has_value();
}

}  // namespace actions
