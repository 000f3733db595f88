/*
 * Stores communications, the calls, emails, SMS messages and notes logged against a debtor, scoped
 * by organisation through the debtor row and deleted softly. insert_communication opens a write
 * transaction and calls insert_communication_in_tx. A caller already inside a transaction calls
 * that function directly and can also supply connector_code and send_attempt_id. Each insert and
 * delete writes the row, a sync event and an audit row in the same transaction. Communications
 * have no update path, and the soft delete does not stamp a time.
 */
#include "store/communications.hpp"

#include "store/db.hpp"
#include "store/entity_field_state.hpp"
#include "store/record_columns.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/payloads.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace communications {

namespace col = record_columns;
using util::sql::Connection;
using util::sql::Statement;

namespace {

// There is no deleted filter, so soft-deleted communications still count as existing.
constexpr std::string_view kExists = "SELECT 1 FROM communications WHERE id = ?1";

// Both the communication and its debtor must be live and in the organisation; rows come back
// newest created_at first.
constexpr std::string_view kList =
    "SELECT c.id, c.debtor_id, c.type, c.direction, c.content,\n"
    "                c.duration, c.created_by, c.data, c.created_at\n"
    "         FROM communications c\n"
    "         INNER JOIN debtors b ON b.id = c.debtor_id\n"
    "         WHERE c.debtor_id = ?1 AND b.organization_id = ?2\n"
    "           AND b.deleted != 'true'\n"
    "           AND c.deleted != 'true'\n"
    "         ORDER BY c.created_at DESC";
constexpr std::string_view kDebtorCheck =
    "SELECT COUNT(*) FROM debtors WHERE id = ?1 AND organization_id = ?2 AND deleted != 'true'";
// connector_code and send_attempt_id are stored here but are not read back by kList.
constexpr std::string_view kInsert =
    "INSERT INTO communications (id, debtor_id, type, direction, content, duration, created_by, data, created_at, "
    "connector_code, send_attempt_id)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kDeleteLookup =
    "SELECT c.debtor_id FROM communications c\n"
    "         INNER JOIN debtors b ON b.id = c.debtor_id\n"
    "         WHERE c.id = ?1 AND b.organization_id = ?2 AND c.deleted != 'true'";
// Only the deleted flag changes; unlike actions, no timestamp is written.
constexpr std::string_view kSoftDelete = "UPDATE communications SET deleted = 'true' WHERE id = ?1";

// The match is exact and case-sensitive, so "call" is rejected.
bool valid_type(std::string_view t) { return t == "CALL" || t == "EMAIL" || t == "SMS" || t == "NOTE"; }
bool valid_direction(std::string_view d) { return d == "INBOUND" || d == "OUTBOUND"; }

// Reads the columns in kList order, 0 to 8, and returns the first column error it meets.
Result<Communication> read_communication_row(const Statement& row) {
    auto id = col::text(row, 0);
    if (!id) return std::unexpected(id.error());
    auto debtor = col::text(row, 1);
    if (!debtor) return std::unexpected(debtor.error());
    auto type = col::text(row, 2);
    if (!type) return std::unexpected(type.error());
    auto direction = col::text(row, 3);
    if (!direction) return std::unexpected(direction.error());
    auto content = col::text_opt(row, 4);
    if (!content) return std::unexpected(content.error());
    // duration is an optional integer, so a NULL column reads as none.
    auto duration = col::int64_opt(row, 5);
    if (!duration) return std::unexpected(duration.error());
    auto created_by = col::text_opt(row, 6);
    if (!created_by) return std::unexpected(created_by.error());
    auto data = col::json(row, 7);
    if (!data) return std::unexpected(data.error());
    auto created = col::text(row, 8);
    if (!created) return std::unexpected(created.error());
    return Communication{std::move(*id),       std::move(*debtor),     std::move(*type), std::move(*direction),
                         std::move(*content),  *duration,              std::move(*created_by),
                         std::move(*data),     std::move(*created)};
}

}  // namespace

// An unknown debtor, or one in another organisation, gives an empty list rather than an error.
Result<std::vector<Communication>> get_communications(Connection& conn, std::string_view organization_id,
                                                      std::string_view debtor_id) {
    auto st = conn.prepare_cached(kList);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    if (!(s = st->bind(1, debtor_id)) || !(s = st->bind(2, organization_id))) return std::unexpected(s.error());
    std::vector<Communication> out;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(has.error());
        if (!*has) return out;
        auto c = read_communication_row(*st);
        if (!c) return std::unexpected(c.error());
        out.push_back(std::move(*c));
    }
}

// The public insert, with connector_code and send_attempt_id left absent.
Result<Communication> insert_communication(Connection& conn, std::string_view organization_id,
                                           const CommunicationInput& input, std::string_view author_id) {
    Communication out;
    auto r = util::sql::write_transaction(conn, [&]() -> util::Status {
        auto c = insert_communication_in_tx(conn, organization_id, input, author_id, std::nullopt, std::nullopt);
        if (!c) return std::unexpected(c.error());
        out = std::move(*c);
        return {};
    });
    if (!r) return std::unexpected(r.error());
    return out;
}

bool communication_exists(Connection& conn, std::string_view id) { return util::sql::has_row(conn, kExists, id); }

// Performs no validation, debtor check or event, so callers must supply them. data_text goes
// through bind_kept_text.
util::Status insert_communication_row(Connection& conn, const CommunicationRow& r) {
    auto st = conn.prepare_cached(kInsert);
    if (!st) return std::unexpected(st.error());
    util::Status s;
    if (!(s = st->bind(1, r.id)) || !(s = st->bind(2, r.debtor_id)) || !(s = st->bind(3, r.type)) ||
        !(s = st->bind(4, r.direction)) || !(s = st->bind(5, r.content)) || !(s = st->bind(6, r.duration)) ||
        !(s = st->bind(7, r.created_by)) || !(s = col::bind_kept_text(*st, 8, r.data_text)) ||
        !(s = st->bind(9, r.created_at)) || !(s = st->bind(10, r.connector_code)) ||
        !(s = st->bind(11, r.send_attempt_id)))
        return s;
    return st->run();
}

// The caller must already hold a write transaction on tx. The checks run in order: debtor, then
// type, then direction. So a bad type on a missing debtor reports the debtor error.
Result<Communication> insert_communication_in_tx(Connection& tx, std::string_view organization_id,
                                                 const CommunicationInput& input, std::string_view author_id,
                                                 const std::optional<std::string>& connector_code,
                                                 const std::optional<std::string>& send_attempt_id) {
    {
        // Scoped in a block so that check and s end before the insert reuses the names.
        auto check = tx.prepare_cached(kDebtorCheck);
        if (!check) return std::unexpected(check.error());
        util::Status s;
        if (!(s = check->bind(1, input.debtor_id)) || !(s = check->bind(2, organization_id)))
            return std::unexpected(s.error());
        auto has = check->step();
        if (!has) return std::unexpected(has.error());
        if (!*has || check->column_int64(0) == 0)
            return std::unexpected(std::string("Debtor not found or not in this organization"));
    }
    if (!valid_type(input.type)) return std::unexpected(std::string("Invalid communication type"));
    if (!valid_direction(input.direction)) return std::unexpected(std::string("Invalid communication direction"));

    std::string id = util::uuid_v4();
    // Missing or JSON-null data becomes an empty object before it is serialised.
    nlohmann::json data = (input.data && !input.data->is_null()) ? *input.data : nlohmann::json::object();
    std::string data_text = col::data_text(data);
    std::string now = util::rfc3339_now();

    // The views point into id, data_text, now, input, connector_code and send_attempt_id, all
    // alive through insert_communication_row.
    const CommunicationRow row{id,
                               input.debtor_id,
                               input.type,
                               input.direction,
                               col::opt_view(input.content),
                               input.duration,
                               author_id,
                               data_text,
                               now,
                               col::opt_view(connector_code),
                               col::opt_view(send_attempt_id)};
    util::Status s;
    if (s = insert_communication_row(tx, row); !s) return std::unexpected(s.error());

    std::optional<std::string> duration_text;
    // Only a CALL puts its duration into the event: CALL with 125 sends "125", while SMS with 30
    // stores 30 in the row but sends no duration.
    if (input.type == "CALL" && input.duration) duration_text = std::to_string(*input.duration);
    // A missing content is sent as an empty string, while the row keeps it absent.
    auto payload = sync_events::encode_communication_logged(input.debtor_id, input.type, input.direction,
                                                            input.content ? std::string_view(*input.content) : "",
                                                            col::opt_view(duration_text), author_id);
    auto ev = sync_events::record_sync_event(tx, organization_id, sync_events::kCommunicationLogged,
                                             sync_events::kEntityCommunication, id, payload,
                                             entity_field_state::created_fields(sync_events::kEntityCommunication));
    if (!ev) return std::unexpected(ev.error());
    // The audit row is keyed by the debtor id, not the communication id.
    if (s = db::insert_audit_log(tx, "INSERT_COMM", input.debtor_id, 1, "Inserted communication"); !s)
        return std::unexpected(s.error());
    // created_by is author_id, and created_at is the same now that was stored.
    return Communication{std::move(id),   input.debtor_id,         input.type,      input.direction, input.content,
                         input.duration,  std::string(author_id),  std::move(data), std::move(now)};
}

// Returns true when the communication was soft-deleted. It returns false when no live
// communication of the organisation has this id, or when the lookup fails. An error comes only
// from steps after the lookup.
Result<bool> delete_communication(Connection& conn, std::string_view organization_id, std::string_view id) {
    auto r = col::write_or_abort<bool>(conn, [&]() -> Result<std::optional<bool>> {
        std::string debtor_id;
        {
            // Any prepare, bind, step or column failure here gives false instead of an error.
            auto st = conn.prepare_cached(kDeleteLookup);
            if (!st) return std::nullopt;
            if (!st->bind(1, id) || !st->bind(2, organization_id)) return std::nullopt;
            auto has = st->step();
            if (!has || !*has) return std::nullopt;
            auto d = col::text(*st, 0);
            if (!d) return std::nullopt;
            debtor_id = std::move(*d);
        }
        auto st = conn.prepare_cached(kSoftDelete);
        if (!st) return std::unexpected(st.error());
        util::Status s;
        if (s = st->bind(1, id); !s) return std::unexpected(s.error());
        if (s = st->run(); !s) return std::unexpected(s.error());
        // No changed row means nothing was deleted, so the callback returns none and the result is
        // false.
        if (conn.changes() == 0) return std::nullopt;
        auto payload = sync_events::encode_entity_updated({{"deleted", std::string("true")}});
        auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kEntityUpdated,
                                                 sync_events::kEntityCommunication, id, payload,
                                                 entity_field_state::deleted_field());
        if (!ev) return std::unexpected(ev.error());
        if (s = db::insert_audit_log(conn, "DELETE_COMM", debtor_id, 1, "Deleted communication (soft delete)"); !s)
            return std::unexpected(s.error());
        return true;
    });
    if (!r) return std::unexpected(r.error());
    // True only when the callback returned true.
    return r->has_value();
}

}  // namespace communications
