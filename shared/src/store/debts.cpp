/*
 * Stores the debts of debtors, reaching the organisation only through the owning debtor row. Every
 * debt write runs in one transaction that does its SQL and then calls finish_write. finish_write
 * first rebuilds a copy of all the debtor's debts under the "debts" key of that debtor's data JSON
 * with refresh_debtor_debts. It then records an update event on the debtor entity carrying the new
 * data_json, and adds an audit row under the debtor's id. No sync event is recorded for the debt
 * itself, so other replicas see debt changes only through the debtor's data.
 */
#include "store/debts.hpp"

#include <cmath>

#include "store/db.hpp"
#include "store/entity_field_state.hpp"
#include "store/record_columns.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/payloads.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace debts {

namespace col = record_columns;
using util::sql::Connection;
using util::sql::Statement;

namespace {

// The join keeps a debt only when its debtor is live and in the organisation. An unknown or
// soft-deleted debtor therefore gives an empty list rather than an error.
constexpr std::string_view kList =
    "SELECT d.id, d.debtor_id, d.amount, d.currency, d.status,\n"
    "                d.due_date, d.description, d.data, d.created_at, d.updated_at\n"
    "         FROM debts d\n"
    "         INNER JOIN debtors b ON b.id = d.debtor_id\n"
    "         WHERE d.debtor_id = ?1 AND b.organization_id = ?2\n"
    "           AND b.deleted != 'true'\n"
    "         ORDER BY d.created_at DESC";
// COUNT(*) always returns one row, and that row holds 0 when the debtor is missing, deleted or in
// another organisation.
constexpr std::string_view kDebtorCheck =
    "SELECT COUNT(*) FROM debtors WHERE id = ?1 AND organization_id = ?2 AND deleted != 'true'";
constexpr std::string_view kInsert =
    "INSERT INTO debts (id, debtor_id, amount, currency, status, due_date, description, data, created_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// With no deleted condition, a debt of a soft-deleted debtor can still be updated or deleted, and
// its debtor's mirror is then rebuilt.
constexpr std::string_view kLookup =
    "SELECT d.debtor_id FROM debts d\n"
    "         INNER JOIN debtors b ON b.id = d.debtor_id\n"
    "         WHERE d.id = ?1 AND b.organization_id = ?2";
// Only the id is filtered here, because the caller has already confirmed the organisation with
// kLookup in the same transaction. debtor_id is never changed, so an update cannot move a debt to
// another debtor.
constexpr std::string_view kUpdate =
    "UPDATE debts\n"
    "         SET amount = ?1, currency = ?2, status = ?3, due_date = ?4,\n"
    "             description = ?5, data = ?6, updated_at = ?7\n"
    "         WHERE id = ?8";
constexpr std::string_view kDelete = "DELETE FROM debts WHERE id = ?1";
// It has the same organisation scope as kLookup and no deleted condition.
constexpr std::string_view kMirrorData = "SELECT data FROM debtors WHERE id = ?1 AND organization_id = ?2";
// Every debt of the debtor is included, newest first, in the same order as kList.
constexpr std::string_view kMirrorRows =
    "SELECT id, amount, currency, status, due_date, description\n"
    "             FROM debts WHERE debtor_id = ?1\n"
    "             ORDER BY created_at DESC";
constexpr std::string_view kMirrorStore =
    "UPDATE debtors SET data = ?1, updated_at = ?2 WHERE id = ?3 AND organization_id = ?4";

constexpr std::string_view kDebtorNotFound = "Debtor not found or not in this organization";
// update_debt returns a separate "Debt not found" text when the lookup succeeded but the UPDATE
// changed no row.
constexpr std::string_view kDebtNotFound = "Debt not found or not in this organization";

// Input values after the defaults of insert and update.
struct Resolved {
    std::string currency;
    std::string status;
    nlohmann::json data;
    // This is the serialised data, bound to the column so that the stored text and the returned
    // Debt come from one value.
    std::string data_text;
};

// Defaults are applied here: currency "USD", status "ACTIVE", and an empty object for data when it
// is absent or JSON null. Any other data, an array for example, is kept as given.
Resolved resolve(const DebtInput& in) {
    Resolved r;
    r.currency = in.currency.value_or("USD");
    r.status = in.status.value_or("ACTIVE");
    r.data = (in.data && !in.data->is_null()) ? *in.data : nlohmann::json::object();
    r.data_text = col::data_text(r.data);
    return r;
}

// Column indexes follow kList's SELECT order, id through updated_at.
Result<Debt> read_debt_row(const Statement& row) {
    Debt d;
    auto id = col::text(row, 0);
    if (!id) return std::unexpected(id.error());
    auto debtor = col::text(row, 1);
    if (!debtor) return std::unexpected(debtor.error());
    auto amount = col::real(row, 2);
    if (!amount) return std::unexpected(amount.error());
    auto currency = col::text(row, 3);
    if (!currency) return std::unexpected(currency.error());
    auto status = col::text(row, 4);
    if (!status) return std::unexpected(status.error());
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
    return Debt{std::move(*id),     std::move(*debtor), *amount,           std::move(*currency), std::move(*status),
                std::move(*due),    std::move(*desc),   std::move(*data),  std::move(*created),  std::move(*updated)};
}

// The debtor that owns a debt of the organisation (deleted flags not looked at). Any failure
// and no row give none.
std::optional<std::string> lookup_debtor(Connection& conn, std::string_view organization_id, std::string_view id) {
    // Every failure turns into no value, so a database error during the lookup shows up as
    // kDebtNotFound in update_debt and as false in delete_debt.
    auto st = conn.prepare_cached(kLookup);
    if (!st) return std::nullopt;
    if (!st->bind(1, id) || !st->bind(2, organization_id)) return std::nullopt;
    auto has = st->step();
    if (!has || !*has) return std::nullopt;
    auto debtor = col::text(*st, 0);
    if (!debtor) return std::nullopt;
    return std::move(*debtor);
}

// Mirror rebuild, change event on the debtor's data_json and the audit row.
util::Status finish_write(Connection& conn, std::string_view organization_id, std::string_view debtor_id,
                          std::string_view action, std::string_view details) {
    // The mirror is rebuilt before the event, so the event payload is the exact text now stored in
    // the debtor's data column.
    auto text = refresh_debtor_debts(conn, organization_id, debtor_id);
    if (!text) return std::unexpected(text.error());
    auto payload = sync_events::encode_entity_updated({{"data_json", *text}});
    auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kEntityUpdated,
                                             sync_events::kEntityDebtor, debtor_id, payload,
                                             entity_field_state::data_json_field());
    if (!ev) return std::unexpected(ev.error());
    // The audit row is filed under the debtor's id with a count of 1, not under the debt's id.
    return db::insert_audit_log(conn, action, debtor_id, 1, details);
}

}  // namespace

Result<std::vector<Debt>> get_debts(Connection& conn, std::string_view organization_id, std::string_view debtor_id) {
    auto st = conn.prepare_cached(kList);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    if (!(s = st->bind(1, debtor_id)) || !(s = st->bind(2, organization_id))) return std::unexpected(s.error());
    std::vector<Debt> out;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (!*has) return out;
        auto d = read_debt_row(*st);
        if (!d) return std::unexpected(d.error());
        out.push_back(std::move(*d));
    }
}

Result<Debt> insert_debt(Connection& conn, std::string_view organization_id, const DebtInput& input) {
    // The amount is checked before any transaction opens, so a refused amount writes nothing.
    if (!valid_amount(input.amount)) return std::unexpected(std::string(kAmountRefused));
    Debt out;
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        auto check = conn.prepare_cached(kDebtorCheck);
        if (!check) return std::unexpected(check.error());
        util::Status s;
        if (!(s = check->bind(1, input.debtor_id)) || !(s = check->bind(2, organization_id))) return s;
        auto has = check->step();
        if (!has) return std::unexpected(has.error());
        // A count of 0 means the debtor is missing, deleted or outside the organisation, and the
        // debt is refused.
        if (!*has || check->column_int64(0) == 0) return std::unexpected(std::string(kDebtorNotFound));
        // The check statement stopped after one step, and resetting returns the cached statement
        // to its start for its next use.
        check->reset();

        std::string id = util::uuid_v4();
        std::string now = util::rfc3339_now();
        Resolved v = resolve(input);
        auto st = conn.prepare_cached(kInsert);
        if (!st) return std::unexpected(st.error());
        if (!(s = st->bind(1, id)) || !(s = st->bind(2, input.debtor_id)) || !(s = st->bind(3, input.amount)) ||
            !(s = st->bind(4, v.currency)) || !(s = st->bind(5, v.status)) ||
            !(s = col::bind_kept_text(*st, 6, input.due_date)) || !(s = st->bind(7, input.description)) ||
            !(s = col::bind_kept_text(*st, 8, v.data_text)) || !(s = st->bind(9, now)) || !(s = st->bind(10, now)))
            return s;
        if (s = st->run(); !s) return s;
        if (s = finish_write(conn, organization_id, input.debtor_id, "INSERT_DEBT", "Inserted debt"); !s) return s;
        // The returned Debt takes its values from the input and the resolved defaults, with now in
        // both created_at and updated_at.
        out = Debt{std::move(id), input.debtor_id,    input.amount, std::move(v.currency), std::move(v.status),
                   input.due_date, input.description, std::move(v.data), now,              now};
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

Result<Debt> update_debt(Connection& conn, std::string_view organization_id, std::string_view id,
                         const DebtInput& input) {
    if (!valid_amount(input.amount)) return std::unexpected(std::string(kAmountRefused));
    Debt out;
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        // The owning debtor comes from the stored debt, not from input.debtor_id, and the returned
        // Debt uses it too.
        auto debtor_id = lookup_debtor(conn, organization_id, id);
        if (!debtor_id) return std::unexpected(std::string(kDebtNotFound));
        std::string now = util::rfc3339_now();
        Resolved v = resolve(input);
        auto st = conn.prepare_cached(kUpdate);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        if (!(s = st->bind(1, input.amount)) || !(s = st->bind(2, v.currency)) || !(s = st->bind(3, v.status)) ||
            !(s = col::bind_kept_text(*st, 4, input.due_date)) || !(s = st->bind(5, input.description)) ||
            !(s = col::bind_kept_text(*st, 6, v.data_text)) || !(s = st->bind(7, now)) || !(s = st->bind(8, id)))
            return s;
        if (s = st->run(); !s) return s;
        // The lookup matched but the UPDATE changed nothing, which gives the shorter "Debt not
        // found" text.
        if (conn.changes() == 0) return std::unexpected(std::string("Debt not found"));
        if (s = finish_write(conn, organization_id, *debtor_id, "UPDATE_DEBT", "Updated debt"); !s) return s;
        out = Debt{std::string(id),  *debtor_id,        input.amount,     std::move(v.currency), std::move(v.status),
                   input.due_date,   input.description, std::move(v.data), now,                  now};
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

Result<bool> delete_debt(Connection& conn, std::string_view organization_id, std::string_view id) {
    auto r = col::write_or_abort<bool>(conn, [&]() -> Result<std::optional<bool>> {
        auto debtor_id = lookup_debtor(conn, organization_id, id);
        // An unknown debt or one in another organisation gives no value, so delete_debt returns
        // false and writes nothing.
        if (!debtor_id) return std::nullopt;
        auto st = conn.prepare_cached(kDelete);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        if (s = st->bind(1, id); !s) return std::unexpected(s.error());
        if (s = st->run(); !s) return std::unexpected(s.error());
        // No row deleted means no value, and the mirror is not rebuilt.
        if (conn.changes() == 0) return std::nullopt;
        if (s = finish_write(conn, organization_id, *debtor_id, "DELETE_DEBT", "Deleted debt"); !s)
            return std::unexpected(s.error());
        return true;
    });
    if (!r) return std::unexpected(r.error());
    return r->has_value();
}

// It opens no transaction itself and runs three steps on tx: read the debtor's data, build the
// debts array, then write the data back with a new updated_at. The written text is returned so
// finish_write can put it in the event.
Result<std::string> refresh_debtor_debts(Connection& tx, std::string_view organization_id, std::string_view debtor_id) {
    nlohmann::json data;
    {
        auto st = tx.prepare_cached(kMirrorData);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        if (!(s = st->bind(1, debtor_id)) || !(s = st->bind(2, organization_id))) return std::unexpected(s.error());
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        // A debtor that is not in this organisation gives kNoRows, which fails the whole debt
        // write.
        if (!*has) return std::unexpected(std::string(util::sql::kNoRows));
        auto stored = col::json(*st, 0);
        if (!stored) return std::unexpected(stored.error());
        data = std::move(*stored);
        // The mirror needs an object to live in; any other stored value is refused rather than
        // replaced, so the debtor's data is never lost.
        if (!data.is_object()) return std::unexpected(std::string("debtor.data is not a JSON object"));
    }
    // The array starts empty, so removing a debtor's last debt leaves "debts" as [] rather than
    // keeping the old entries.
    nlohmann::json mirror = nlohmann::json::array();
    {
        auto st = tx.prepare_cached(kMirrorRows);
        if (!st) return std::unexpected(st.error());
        if (auto s = st->bind(1, debtor_id); !s) return std::unexpected(s.error());
        for (;;) {
            auto has = st->step();
            if (!has) return std::unexpected(has.error());
            if (!*has) break;
            auto id = col::text(*st, 0);
            if (!id) return std::unexpected(id.error());
            auto amount = col::real(*st, 1);
            if (!amount) return std::unexpected(amount.error());
            nlohmann::json item = nlohmann::json::object();
            item["id"] = std::move(*id);
            // JSON has no NaN or infinity, so a non-finite amount is written as null, while a
            // finite one such as 12.5 is copied as is.
            item["amount"] = std::isfinite(*amount) ? nlohmann::json(*amount) : nlohmann::json(nullptr);
            // A NULL or non-text column leaves its key out; the due date is read as given.
            static constexpr std::pair<int, const char*> kOptional[] = {
                {2, "currency"}, {3, "status"}, {5, "description"}};
            for (auto [i, key] : kOptional)
                if (st->column_type(i) == SQLITE_TEXT) item[key] = st->column_text(i);
            // The due_date key is left out when the read fails as well as when the value is
            // absent.
            if (auto due = col::kept_text_opt(*st, 4); due && *due) item["due_date"] = std::move(**due);
            mirror.push_back(std::move(item));
        }
    }
    // Only the "debts" key is replaced, and every other key of the debtor's data stays unchanged.
    data["debts"] = std::move(mirror);
    // The text is serialised once and used both for the stored column and for the return value.
    std::string text = col::data_text(data);
    std::string now = util::rfc3339_now();
    // The write is scoped by organisation as well as by id, matching the read in kMirrorData.
    auto st = tx.prepare_cached(kMirrorStore);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    if (!(s = col::bind_kept_text(*st, 1, text)) || !(s = st->bind(2, now)) || !(s = st->bind(3, debtor_id)) ||
        !(s = st->bind(4, organization_id)))
        return std::unexpected(s.error());
    if (s = st->run(); !s) return std::unexpected(s.error());
    return text;
}

}  // namespace debts
