/*
 * Stores debtor rows and pairs every change with a sync event and an audit row. The SQL is held in
 * constants and run through the connection's statement cache. Reads turn rows into Debtor values
 * with read_debtor_row, in the column order the SELECT statements share. Each public write does
 * its statement, then sync_events::record_sync_event or an EventBatch, then db::insert_audit_log,
 * all on one connection inside util::sql::write_transaction or record_columns::write_or_abort. A
 * Debtor returned from a write is built from the caller's input and the write's timestamp, not
 * read back from the table.
 */
#include "store/debtors.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "store/db.hpp"
#include "store/entity_field_state.hpp"
#include "store/record_columns.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/payloads.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace debtors {

namespace col = record_columns;
using util::sql::Connection;
using util::sql::Statement;

namespace {

// There is no organisation or deleted condition, so a soft-deleted row or another organisation's
// row still counts as existing.
constexpr std::string_view kExists = "SELECT 1 FROM debtors WHERE id = ?1";

// A row whose deleted column is NULL is also left out, because a comparison with NULL is never
// true in SQL.
constexpr std::string_view kSelectOne =
    "SELECT id, organization_id, name, surname, email, phone, data, created_at, updated_at\n"
    "         FROM debtors WHERE id = ?1 AND organization_id = ?2 AND deleted != 'true'";
// Results are sorted by surname, then by name within the same surname.
constexpr std::string_view kSelectAll =
    "SELECT id, organization_id, name, surname, email, phone, data, created_at, updated_at\n"
    "         FROM debtors WHERE organization_id = ?1 AND deleted != 'true'\n"
    "         ORDER BY surname, name";
constexpr std::string_view kCount = "SELECT COUNT(*) FROM debtors WHERE organization_id = ?1 AND deleted != 'true'";
// ?8 fills both timestamp columns, so a new row always has created_at equal to updated_at.
constexpr std::string_view kInsert =
    "INSERT INTO debtors (id, organization_id, name, surname, email, phone, data, created_at, updated_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)";
// There is no deleted condition, so a soft-deleted row still counts as a match in conn.changes()
// after this runs.
constexpr std::string_view kUpdate =
    "UPDATE debtors\n"
    "         SET name = ?1, surname = ?2, email = ?3, phone = ?4, data = ?5, updated_at = ?6\n"
    "         WHERE id = ?7 AND organization_id = ?8";
// Only a live row matches, so deleting the same debtor twice changes no row the second time, and
// delete_debtor then returns false.
constexpr std::string_view kSoftDelete =
    "UPDATE debtors SET deleted = 'true', updated_at = ?1\n"
    "         WHERE id = ?2 AND organization_id = ?3 AND deleted != 'true'";

// The same text covers an unknown id and an id that belongs to another organisation, so callers
// cannot tell the two apart.
constexpr std::string_view kNotFound = "Debtor not found or not in this organization";

// Create and update both write every debtor field but "deleted".
const std::vector<std::string>& written_fields() {
    return entity_field_state::created_fields(sync_events::kEntityDebtor);
}

// Steps the statement until it runs out of rows. No rows gives an empty vector, and the first step
// or row-read error discards everything gathered so far.
Result<std::vector<Debtor>> read_all(Statement& st) {
    std::vector<Debtor> out;
    for (;;) {
        auto has = st.step();
        if (!has) return std::unexpected(has.error());
        if (!*has) return out;
        auto d = read_debtor_row(st);
        if (!d) return std::unexpected(d.error());
        out.push_back(std::move(*d));
    }
}

// The DebtorRow only holds views into id, in, data_text and now, so it must be used while those
// strings are still alive; callers pass it straight on in the same expression.
DebtorRow row_of(std::string_view id, std::string_view organization_id, const DebtorInput& in,
                 std::string_view data_text, std::string_view now) {
    return DebtorRow{id, organization_id, in.name, in.surname, col::opt_view(in.email), col::opt_view(in.phone),
                     data_text, now};
}

// Binds ?1..?8 of the insert statement and runs it.
util::Status insert_row(Statement& st, const DebtorRow& r) {
    util::Status s;
    // Short-circuiting stops at the first bind that fails, and s keeps that bind's error for the
    // return.
    if (!(s = st.bind(1, r.id)) || !(s = st.bind(2, r.organization_id)) || !(s = st.bind(3, r.name)) ||
        !(s = st.bind(4, r.surname)) || !(s = st.bind(5, r.email)) || !(s = st.bind(6, r.phone)) ||
        !(s = col::bind_kept_text(st, 7, r.data_text)) || !(s = st.bind(8, r.created_at)))
        return s;
    s = st.run();
    // Resetting after the run, whether it succeeded or not, lets the same cached statement be
    // bound and run again; bulk_insert_debtors relies on this in its loop.
    st.reset();
    return s;
}

util::Bytes created_payload(const DebtorInput& in, std::string_view data_text) {
    // It takes the same already serialised data_text as the row, so the event payload and the
    // stored data column hold identical text.
    return sync_events::encode_debtor_created(in.name, in.surname, col::opt_view(in.email), col::opt_view(in.phone),
                                              data_text);
}

// The DEBTOR_CREATED event of one new debtor.
util::Status record_created(Connection& conn, std::string_view organization_id, std::string_view id,
                            const DebtorInput& in, std::string_view data_text) {
    auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kDebtorCreated,
                                             sync_events::kEntityDebtor, id, created_payload(in, data_text),
                                             written_fields());
    // Only a failure matters here; the value record_sync_event returns is not used.
    if (!ev) return std::unexpected(ev.error());
    return {};
}

Debtor built(std::string id, std::string_view organization_id, const DebtorInput& in, const std::string& now) {
    // created_at and updated_at are both set to now, and data is the caller's JSON value rather
    // than its serialised text.
    return Debtor{std::move(id), std::string(organization_id), in.name, in.surname, in.email, in.phone,
                  in.data, now, now};
}

}  // namespace

// All nine columns are read before any is moved into d, so an error in a later column returns no
// partly filled Debtor.
Result<Debtor> read_debtor_row(const Statement& row) {
    Debtor d;
    auto id = col::text(row, 0);
    if (!id) return std::unexpected(id.error());
    auto org = col::text(row, 1);
    if (!org) return std::unexpected(org.error());
    auto name = col::text(row, 2);
    if (!name) return std::unexpected(name.error());
    auto surname = col::text(row, 3);
    if (!surname) return std::unexpected(surname.error());
    auto email = col::text_opt(row, 4);
    if (!email) return std::unexpected(email.error());
    auto phone = col::text_opt(row, 5);
    if (!phone) return std::unexpected(phone.error());
    auto data = col::json(row, 6);
    if (!data) return std::unexpected(data.error());
    auto created = col::text(row, 7);
    if (!created) return std::unexpected(created.error());
    auto updated = col::text(row, 8);
    if (!updated) return std::unexpected(updated.error());
    d.id = std::move(*id);
    d.organization_id = std::move(*org);
    d.name = std::move(*name);
    d.surname = std::move(*surname);
    d.email = std::move(*email);
    d.phone = std::move(*phone);
    d.data = std::move(*data);
    d.created_at = std::move(*created);
    d.updated_at = std::move(*updated);
    return d;
}

Result<std::vector<Debtor>> get_debtors(Connection& conn, std::string_view organization_id) {
    auto st = conn.prepare_cached(kSelectAll);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, organization_id); !b) return std::unexpected(b.error());
    return read_all(*st);
}

// A debtor that is missing, in another organisation or soft-deleted gives util::sql::kNoRows as
// the error, not kNotFound.
Result<Debtor> get_debtor(Connection& conn, std::string_view organization_id, std::string_view id) {
    auto st = conn.prepare_cached(kSelectOne);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    if (!(s = st->bind(1, id)) || !(s = st->bind(2, organization_id))) return std::unexpected(s.error());
    auto has = st->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) return std::unexpected(std::string(util::sql::kNoRows));
    return read_debtor_row(*st);
}

Result<std::int64_t> get_debtor_count(Connection& conn, std::string_view organization_id) {
    auto st = conn.prepare_cached(kCount);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, organization_id); !b) return std::unexpected(b.error());
    auto has = st->step();
    if (!has) return std::unexpected(has.error());
    // COUNT(*) always yields one row, so this branch is only a guard.
    if (!*has) return std::unexpected(std::string(util::sql::kNoRows));
    return col::int64(*st, 0);
}

Result<std::vector<Debtor>> search_debtors(Connection& conn, std::string_view organization_id, std::string_view query) {
    std::string pattern;
    // The query is wrapped in % on both sides. For example "ann" becomes "%ann%", and an empty
    // query becomes "%%", which matches any non-NULL name.
    pattern.reserve(query.size() + 2);
    pattern += '%';
    pattern += query;
    pattern += '%';
    auto st = conn.prepare_cached(kSearchSql);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    if (!(s = st->bind(1, organization_id)) || !(s = st->bind(2, pattern))) return std::unexpected(s.error());
    return read_all(*st);
}

bool debtor_exists(Connection& conn, std::string_view id) { return util::sql::has_row(conn, kExists, id); }

// It opens no transaction and records no event or audit row, so the row lands in whatever
// transaction the caller has open.
util::Status insert_debtor_row(Connection& conn, const DebtorRow& row) {
    auto st = conn.prepare_cached(kInsert);
    if (!st) return std::unexpected(st.error());
    return insert_row(*st, row);
}

Result<Debtor> insert_debtor(Connection& conn, std::string_view organization_id, const DebtorInput& input) {
    // The id, timestamp and data text are fixed before the transaction starts, so the row, the
    // event payload and the returned Debtor all share the same values.
    std::string id = util::uuid_v4();
    std::string now = util::rfc3339_now();
    std::string data_text = col::data_text(input.data);
    // The steps run in order (row, then DEBTOR_CREATED event, then audit row), and the lambda
    // returns the first failing status as r.
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        if (auto s = insert_debtor_row(conn, row_of(id, organization_id, input, data_text, now)); !s) return s;
        if (auto s = record_created(conn, organization_id, id, input, data_text); !s) return s;
        return db::insert_audit_log(conn, "INSERT", id, 1, "Inserted debtor");
    });
    if (!r) return std::unexpected(r.error());
    return built(std::move(id), organization_id, input, now);
}

Result<std::vector<Debtor>> bulk_insert_debtors(Connection& conn, std::string_view organization_id,
                                                const std::vector<DebtorInput>& inputs) {
    // One timestamp serves every row of the batch, and one id is generated per input ahead of the
    // transaction.
    std::string now = util::rfc3339_now();
    std::vector<std::string> ids = util::uuid_v4_many(inputs.size());
    std::vector<Debtor> out;
    out.reserve(inputs.size());
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        // The insert statement is prepared once and reused for every row; insert_row resets it
        // after each run.
        auto st = conn.prepare_cached(kInsert);
        if (!st) return std::unexpected(st.error());
        // The events get the numbers one record_sync_event call per debtor would give them, with
        // the counters read and written once for the whole call.
        sync_events::EventBatch events(conn, organization_id, inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const DebtorInput& in = inputs[i];
            // This is a reference into ids. It is moved into the result only after the row and the
            // event have used it, so the move must stay last in the loop body.
            std::string& id = ids[i];
            std::string data_text = col::data_text(in.data);
            if (auto s = insert_row(*st, row_of(id, organization_id, in, data_text, now)); !s) return s;
            auto ev = events.record(sync_events::kDebtorCreated, sync_events::kEntityDebtor, id,
                                    created_payload(in, data_text), written_fields());
            if (!ev) return std::unexpected(ev.error());
            out.push_back(built(std::move(id), organization_id, in, now));
        }
        // finish writes the batch's counters back once, and it must come after the last record
        // call.
        if (auto s = events.finish(); !s) return s;
        auto n = static_cast<std::int64_t>(out.size());
        // The audit row has no debtor id and counts every inserted debtor. With an empty input
        // list the loop does nothing, and the audit row reads "Inserted 0 debtors".
        return db::insert_audit_log(conn, "BULK_INSERT", std::nullopt, n, fmt::format("Inserted {} debtors", n));
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

Result<Debtor> update_debtor(Connection& conn, std::string_view organization_id, std::string_view id,
                             const DebtorInput& input) {
    std::string now = util::rfc3339_now();
    std::string data_text = col::data_text(input.data);
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        auto st = conn.prepare_cached(kUpdate);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        // The binds follow kUpdate's placeholders: ?1 to ?6 are the new values and timestamp, ?7
        // is the id and ?8 is the organisation.
        if (!(s = st->bind(1, input.name)) || !(s = st->bind(2, input.surname)) || !(s = st->bind(3, input.email)) ||
            !(s = st->bind(4, input.phone)) || !(s = col::bind_kept_text(*st, 5, data_text)) ||
            !(s = st->bind(6, now)) || !(s = st->bind(7, id)) || !(s = st->bind(8, organization_id)))
            return s;
        if (s = st->run(); !s) return s;
        // No matching row returns kNotFound before any event or audit row is written.
        if (conn.changes() == 0) return std::unexpected(std::string(kNotFound));
        // Every written field goes into the payload, with the data stored under the key
        // "data_json" as the same text written to the column.
        auto payload = sync_events::encode_entity_updated({
            {"name", input.name},
            {"surname", input.surname},
            {"email", input.email},
            {"phone", input.phone},
            {"data_json", data_text},
        });
        auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kEntityUpdated,
                                                 sync_events::kEntityDebtor, id, payload, written_fields());
        if (!ev) return std::unexpected(ev.error());
        return db::insert_audit_log(conn, "UPDATE", id, 1, "Updated debtor");
    });
    if (!r) return std::unexpected(r.error());
    return built(std::string(id), organization_id, input, now);
}

Result<bool> delete_debtor(Connection& conn, std::string_view organization_id, std::string_view id) {
    std::string now = util::rfc3339_now();
    // The lambda returns no value when nothing matched and true after a completed delete.
    auto r = col::write_or_abort<bool>(conn, [&]() -> Result<std::optional<bool>> {
        auto st = conn.prepare_cached(kSoftDelete);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        if (!(s = st->bind(1, now)) || !(s = st->bind(2, id)) || !(s = st->bind(3, organization_id)))
            return std::unexpected(s.error());
        if (s = st->run(); !s) return std::unexpected(s.error());
        // An id that is missing, in another organisation or already deleted ends here, so no event
        // or audit row is recorded for it.
        if (conn.changes() == 0) return std::nullopt;
        // Only the deleted field is sent, as the text "true" that the column now holds, with
        // entity_field_state::deleted_field() as its field list.
        auto payload = sync_events::encode_entity_updated({{"deleted", std::string("true")}});
        auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kEntityUpdated,
                                                 sync_events::kEntityDebtor, id, payload, entity_field_state::deleted_field());
        if (!ev) return std::unexpected(ev.error());
        if (s = db::insert_audit_log(conn, "DELETE", id, 1, "Deleted debtor (soft delete)"); !s)
            return std::unexpected(s.error());
        return true;
    });
    if (!r) return std::unexpected(r.error());
    // The optional held in r becomes a plain bool: true when the lambda returned a value, false
    // when it returned none.
    return r->has_value();
}

}  // namespace debtors
