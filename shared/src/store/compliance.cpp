/*
 * Edits the opt_out object inside a debtor's data JSON, and reads or writes the single compliance
 * disclosure row. set_debtor_opt_out runs inside one write transaction. It reads the data text
 * through read_data, parses it, sets one channel key and writes the text back. It then records an
 * entity-updated sync event carrying that same text, so any failing step returns an error before
 * the transaction finishes. The disclosure functions work only on the fixed row id 1: the getter
 * reads it, and the setter updates it when present or inserts it with the caller's organisation
 * id.
 */
#include "store/compliance.hpp"

#include <nlohmann/json.hpp>

#include "store/entity_field_state.hpp"
#include "store/record_columns.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/payloads.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace compliance {

namespace col = record_columns;
using util::sql::Connection;

namespace {

// Soft-deleted debtors (deleted stored as the text 'true') and debtors of other organisations both
// yield no row, which read_data reports as not found.
constexpr std::string_view kSelectData =
    "SELECT data FROM debtors\n"
    "             WHERE id = ?1 AND organization_id = ?2 AND deleted != 'true'";
// The organisation is matched again on write; conn.changes() below turns a write that matched
// nothing into kNotFound.
constexpr std::string_view kUpdateData =
    "UPDATE debtors SET data = ?1, updated_at = ?2\n"
    "             WHERE id = ?3 AND organization_id = ?4";
// Every disclosure statement names row id 1 and none filters by organisation, so all callers share
// that one row.
constexpr std::string_view kSelectDisclosure = "SELECT disclosure_text FROM compliance_rules WHERE id = 1";
constexpr std::string_view kRuleExists = "SELECT 1 FROM compliance_rules WHERE id = 1";
constexpr std::string_view kUpdateDisclosure =
    "UPDATE compliance_rules\n"
    "             SET disclosure_text = ?1, updated_at = ?2\n"
    "             WHERE id = 1";
constexpr std::string_view kInsertDisclosure =
    "INSERT INTO compliance_rules\n"
    "                (id, organization_id, disclosure_text, updated_at)\n"
    "             VALUES (1, ?1, ?2, ?3)";

// Returned for every failure of read_data and for an update that changed no row, so callers cannot
// tell a database error from a missing debtor.
constexpr std::string_view kNotFound = "Debtor not found or not in this organization";

// The debtor's data text; any failure (no row included) reads as "not found".
util::Result<std::string> read_data(Connection& conn, std::string_view organization_id,
                                    std::string_view debtor_id) {
    auto st = conn.prepare_cached(kSelectData);
    if (!st) return std::unexpected(std::string(kNotFound));
    if (!st->bind(1, debtor_id) || !st->bind(2, organization_id)) return std::unexpected(std::string(kNotFound));
    auto has = st->step();
    if (!has || !*has) return std::unexpected(std::string(kNotFound));
    // kept_text reads column 0 as the stored data text; a failed read here is also reported as not
    // found.
    auto text = col::kept_text(*st, 0);
    if (!text) return std::unexpected(std::string(kNotFound));
    return std::move(*text);
}

}  // namespace

// Each enumerator has a case; the trailing return is reached only by a value outside the enum, for
// example one cast from an integer, and maps it to "email".
std::string_view channel_key(OptOutChannel channel) {
    switch (channel) {
        case OptOutChannel::Email: return "email";
        case OptOutChannel::Sms: return "sms";
        case OptOutChannel::Voice: return "voice";
    }
    return "email";
}

// Inverse of channel_key for the three keys, so parsing channel_key(c) gives c back for each
// channel.
util::Result<OptOutChannel> parse_opt_out_channel(std::string_view text) {
    if (text == "email") return OptOutChannel::Email;
    if (text == "sms") return OptOutChannel::Sms;
    if (text == "voice") return OptOutChannel::Voice;
    return std::unexpected("unknown channel: " + std::string(text));
}

util::Status set_debtor_opt_out(Connection& conn, std::string_view organization_id,
                                std::string_view debtor_id, OptOutChannel channel, bool value) {
    // Taken once, before the transaction starts, and bound below as updated_at.
    std::string now = util::rfc3339_now();
    return util::sql::write_transaction(conn, [&]() -> util::Status {
        auto text = read_data(conn, organization_id, debtor_id);
        if (!text) return std::unexpected(text.error());
        nlohmann::json data;
        try {
            // parse throws on malformed text; catching it turns the failure into an error value,
            // like every other failure in this lambda.
            data = nlohmann::json::parse(*text);
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(std::string("data is not valid JSON: ") + e.what());
        }
        if (!data.is_object()) return std::unexpected(std::string("debtor.data is not a JSON object"));
        // A missing opt_out is created as an empty object, while one of another JSON type is
        // refused rather than replaced. Example: {"opt_out":{"sms":true}} with Email and false
        // becomes {"opt_out":{"email":false,"sms":true}}.
        auto it = data.find("opt_out");
        if (it == data.end()) {
            it = data.emplace("opt_out", nlohmann::json::object()).first;
        } else if (!it->is_object()) {
            return std::unexpected(std::string("debtor.data.opt_out is not an object"));
        }
        (*it)[std::string(channel_key(channel))] = value;
        // The same serialised text is stored in the row and sent as data_json in the event, so the
        // event carries exactly what was written.
        std::string new_text = col::data_text(data);

        auto up = conn.prepare_cached(kUpdateData);
        if (!up) return std::unexpected(up.error());
        util::Status s;
        if (!(s = col::bind_kept_text(*up, 1, new_text)) || !(s = up->bind(2, now)) || !(s = up->bind(3, debtor_id)) ||
            !(s = up->bind(4, organization_id)))
            return s;
        if (s = up->run(); !s) return s;
        // Zero changed rows aborts with kNotFound before any event is recorded.
        if (conn.changes() == 0) return std::unexpected(std::string(kNotFound));

        auto payload = sync_events::encode_entity_updated({{"data_json", new_text}});
        auto ev = sync_events::record_sync_event(conn, organization_id, sync_events::kEntityUpdated,
                                                 sync_events::kEntityDebtor, debtor_id, payload,
                                                 entity_field_state::data_json_field());
        if (!ev) return std::unexpected(ev.error());
        return {};
    });
}

util::Result<std::optional<std::string>> get_disclosure_text(Connection& conn) {
    auto st = conn.prepare_cached(kSelectDisclosure);
    if (!st) return std::unexpected(st.error());
    auto has = st->step();
    if (!has) return std::unexpected(has.error());
    // No row yet is a success with no value, distinct from a failed step.
    if (!*has) return std::optional<std::string>();
    return col::text_opt(*st, 0);
}

util::Status set_disclosure_text(Connection& conn, std::string_view organization_id,
                                 const std::optional<std::string>& text) {
    std::string now = util::rfc3339_now();
    return util::sql::write_transaction(conn, [&]() -> util::Status {
        bool present = false;
        // A failure to prepare or step leaves present false, which leads to the insert path.
        if (auto st = conn.prepare_cached(kRuleExists)) {
            auto has = st->step();
            present = has && *has;
        }
        util::Status s;
        if (present) {
            auto st = conn.prepare_cached(kUpdateDisclosure);
            if (!st) return std::unexpected(st.error());
            if (!(s = st->bind(1, text)) || !(s = st->bind(2, now))) return s;
            return st->run();
        }
        auto st = conn.prepare_cached(kInsertDisclosure);
        if (!st) return std::unexpected(st.error());
        if (!(s = st->bind(1, organization_id)) || !(s = st->bind(2, text)) || !(s = st->bind(3, now))) return s;
        return st->run();
    });
}

}  // namespace compliance
