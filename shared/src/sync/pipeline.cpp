/*
 * Turns an encrypted sync message from a peer into one acknowledgement outcome per event record:
 * Accepted, AlreadyKnown or Rejected. A transient database failure fails the whole message
 * instead, so the peer sends it again. Each event is judged on its own content first. Then, inside
 * its own write transaction, the Lamport clock is raised, the event is stored, and the event is
 * either applied or recorded as pending until the record it depends on exists. A create inserts
 * the row, makes the event the winner of each created field and then applies the events waiting
 * for that row. An update merges each field against its recorded winner by stamp order (logical
 * clock, device id bytes, sequence), keeping the losing value in a history row; connectors are
 * merged as whole rows.
 */
#include "sync/pipeline.hpp"

#include "store/actions.hpp"
#include "store/communications.hpp"
#include "store/db.hpp"
#include "store/debtors.hpp"
#include "store/connectors/local_record.hpp"
#include "store/entity_field_state.hpp"
#include "store/history_records.hpp"
#include "store/record_columns.hpp"
#include "store/sync_events.hpp"
#include "sync/received_values.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/format.hpp"
#include "sync/wire/payloads.hpp"
#include "sync/wire/sync_message.hpp"
#include "sync/wire/tlv.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

namespace sync_pipeline {

namespace {

using util::sql::Connection;
using util::sql::Statement;

// Why an event could not be handled. A content failure (the event itself is unusable here) is
// answered Rejected and the message goes on; a transient one (busy, I/O, full, out of memory)
// ends the message without an acknowledgement so that the peer sends it again.
struct Failure {
    std::string text;
    // Defaults to transient, so a failure that is not marked otherwise makes the whole message
    // fail rather than being answered Rejected.
    bool transient = true;
    // Implicit so a bare string can be returned where a Failure is expected; such a string becomes
    // transient, which is why content failures go through content_failure.
    Failure(std::string t, bool tr = true) : text(std::move(t)), transient(tr) {}  // NOLINT: implicit
};
using Step = std::expected<void, Failure>;

// The only way to build a non-transient Failure besides db_failure; ingest_sync_message answers
// these Rejected and apply_waiting undoes them alone.
Failure content_failure(std::string text) { return Failure(std::move(text), false); }

// Classifies the failure the connection just reported. Constraint refusals (foreign key,
// UNIQUE, NOT NULL) and type/size refusals come from the event's content and repeat every time;
// everything else can pass on a later attempt.
Failure db_failure(Connection& conn, std::string text) {
    // Reads the connection's last error, so it must run right after the failing call, before any
    // other statement replaces it. The mask keeps the primary code: SQLITE_CONSTRAINT_FOREIGNKEY
    // is 787, and 787 & 0xff is 19, which is SQLITE_CONSTRAINT.
    int rc = sqlite3_errcode(conn.raw()) & 0xff;
    // Every other code, SQLITE_BUSY and SQLITE_FULL included, stays transient.
    bool deterministic = rc == SQLITE_CONSTRAINT || rc == SQLITE_MISMATCH || rc == SQLITE_TOOBIG || rc == SQLITE_RANGE;
    return Failure(std::move(text), !deterministic);
}

// Views over the object's own storage without copying, valid only while v lives and is not
// resized.
template <class T>
std::span<const std::uint8_t> bytes_of(const T& v) {
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()};
}
template <class T>
std::string_view text_of(const T& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// ---- entity and field tables --------------------------------------------------------------

struct EntityInfo {
    std::uint8_t code;
    std::string_view name;
};
// Positional: the apply functions take kEntities[0], [1] and [2] as debtor, action and
// communication, so the order must stay. Codes not listed here, such as 2, give nullptr from
// entity_by_code.
constexpr EntityInfo kEntities[] = {
    {1, sync_events::kEntityDebtor},
    {3, sync_events::kEntityAction},
    {4, sync_events::kEntityCommunication},
};
// Linear scan of the three entries; nullptr when no code matches.
const EntityInfo* entity_by_code(std::uint8_t code) {
    for (const auto& e : kEntities)
        if (e.code == code) return &e;
    return nullptr;
}
// Compares against the sync_events names; nullptr when none matches, which dependency_present
// treats as not present.
const EntityInfo* entity_by_name(std::string_view name) {
    for (const auto& e : kEntities)
        if (e.name == name) return &e;
    return nullptr;
}

// The same text serves as a content failure in merge_mapped and as the error of map_field_column
// and merge_field.
std::string unknown_mapping(std::string_view entity, std::string_view field) {
    return fmt::format("unknown field mapping: {}.{}", entity, field);
}

// Reinterprets as signed for the storage columns; a value above INT64_MAX comes out negative.
std::int64_t as_i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }
using record_columns::opt_view;

// ---- decoded payloads -----------------------------------------------------------------------

using Decoded = std::variant<sync_parse::DebtorCreatedPayload, std::vector<sync_parse::ChangeRecord>,
                             sync_parse::ActionCreatedPayload, sync_parse::CommunicationLoggedPayload,
                             sync_parse::ConnectorEnabledPayload, sync_parse::ConnectorDisabledPayload,
                             sync_parse::ConnectorCredentialReplacedPayload>;

// Lifts one decoder's result into the variant, passing its error text through unchanged.
template <class T>
util::Result<Decoded> wrap(util::Result<T> r) {
    if (!r) return std::unexpected(r.error());
    return Decoded(std::move(*r));
}

// The event type code alone picks the decoder, so the variant alternative always matches the type:
// 2 gives the change list, and 7 decodes although apply_decoded never applies it.
util::Result<Decoded> decode_payload(const EventRecord& e) {
    auto p = bytes_of(e.payload);
    switch (e.event_type) {
        case 1: return wrap(sync_parse::decode_debtor_created(p));
        case 2: return wrap(sync_parse::decode_entity_updated(p));
        case 3: return wrap(sync_parse::decode_action_created(p));
        case 4: return wrap(sync_parse::decode_communication_logged(p));
        case 5: return wrap(sync_parse::decode_connector_enabled(p));
        case 6: return wrap(sync_parse::decode_connector_disabled(p));
        case 7: return wrap(sync_parse::decode_connector_credential_replaced(p));
        default: return std::unexpected(std::string("unsupported event type"));
    }
}

// Exact, case-sensitive match against the listed values.
bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// Content checks of a decoded payload; the text says which check failed (never sent).
util::Status semantic_check(const Decoded& d) {
    using namespace sync_parse;
    // Produces the error that the caller turns into Rejected; only the success or failure is used
    // by ingest_sync_message.
    auto fail = [](const char* t) { return std::unexpected(std::string(t)); };
    if (auto* p = std::get_if<DebtorCreatedPayload>(&d)) {
        if (p->name.empty()) return fail("DEBTOR_CREATED: name is empty");
        if (p->surname.empty()) return fail("DEBTOR_CREATED: surname is empty");
    } else if (auto* c = std::get_if<std::vector<ChangeRecord>>(&d)) {
        // A "deleted" change may only set the field to the text "true"; a null value or any other
        // text, "false" included, fails the event.
        for (const auto& ch : *c)
            if (ch.field_name == "deleted" && (!ch.field_value || *ch.field_value != "true"))
                return fail("ENTITY_UPDATED: deleted must be set to true");
    } else if (auto* a = std::get_if<ActionCreatedPayload>(&d)) {
        if (a->debtor_id.empty()) return fail("ACTION_CREATED: debtor_id is empty");
        if (!received_values::is_listed(a->action_type, received_values::kActionTypes))
            return fail("ACTION_CREATED: invalid action_type");
        if (!received_values::is_listed(a->status, received_values::kActionStatuses))
            return fail("ACTION_CREATED: invalid status");
    } else if (auto* m = std::get_if<CommunicationLoggedPayload>(&d)) {
        if (!received_values::is_listed(m->communication_type, received_values::kCommunicationTypes))
            return fail("COMMUNICATION_LOGGED: invalid communication_type");
        if (!received_values::is_listed(m->direction, received_values::kDirections))
            return fail("COMMUNICATION_LOGGED: invalid direction");
    } else if (auto* en = std::get_if<ConnectorEnabledPayload>(&d)) {
        if (en->connector_code.empty()) return fail("CONNECTOR_ENABLED: connector_code is empty");
        // The tier must be exactly "TIER1" or "TIER2"; lowercase forms fail.
        if (!one_of(en->tier, {"TIER1", "TIER2"})) return fail("CONNECTOR_ENABLED: invalid tier");
        if (en->credential_value.empty()) return fail("CONNECTOR_ENABLED: credential_value is empty");
    } else if (auto* di = std::get_if<ConnectorDisabledPayload>(&d)) {
        if (di->connector_code.empty()) return fail("CONNECTOR_DISABLED: connector_code is empty");
    } else if (auto* cr = std::get_if<ConnectorCredentialReplacedPayload>(&d)) {
        if (cr->connector_code.empty()) return fail("CONNECTOR_CREDENTIAL_REPLACED: connector_code is empty");
        if (cr->credential_value.empty()) return fail("CONNECTOR_CREDENTIAL_REPLACED: credential_value is empty");
    }
    // Any alternative passing its branch's checks is accepted here.
    return {};
}

// Values the local commands could not have written or the readers could not take back, and
// clocks near their limit (received_values); the text says which check failed (never sent).
util::Status value_check(const EventRecord& e, const Decoded& d) {
    // The clock is checked for every event type before the payload-specific checks.
    if (auto c = received_values::clock(e.logical_clock); !c) return c;
    if (auto* p = std::get_if<sync_parse::DebtorCreatedPayload>(&d)) return received_values::debtor_created(*p);
    if (auto* a = std::get_if<sync_parse::ActionCreatedPayload>(&d)) return received_values::action_created(*a);
    if (auto* changes = std::get_if<std::vector<sync_parse::ChangeRecord>>(&d)) {
        // Changes of an entity type missing from kEntities are not checked here;
        // ingest_sync_message rejects such ENTITY_UPDATED events through its own entity_by_code
        // test.
        if (const EntityInfo* entity = entity_by_code(e.entity_type)) {
            for (const auto& ch : *changes)
                if (auto c = received_values::change(entity->name, ch); !c) return c;
        }
    }
    return {};
}

// Returns an empty view for a code the wire format does not know; ingest_sync_message uses the
// empty result of entity_type_name as its unknown-entity test.
std::string_view event_type_name(std::uint16_t code) {
    auto t = sync_wire::event_type_from_code(code);
    return t ? sync_wire::event_type_name(*t) : std::string_view();
}
// The reverse mapping, used to rebuild stored events; nullopt for a name the wire format does not
// know.
std::optional<std::uint16_t> event_type_code(std::string_view name) {
    auto t = sync_wire::event_type_from_name(name);
    if (!t) return std::nullopt;
    return static_cast<std::uint16_t>(*t);
}
std::string_view entity_type_name(std::uint8_t code) {
    auto t = sync_wire::entity_type_from_code(code);
    return t ? sync_wire::entity_type_name(*t) : std::string_view();
}
std::optional<std::uint8_t> entity_type_code(std::string_view name) {
    auto t = sync_wire::entity_type_from_name(name);
    if (!t) return std::nullopt;
    return static_cast<std::uint8_t>(*t);
}

// ---- field merge ------------------------------------------------------------------------------

// Everything about the incoming event that a merge needs, computed once per event.
struct Incoming {
    // A reference, so an Incoming must not outlive the EventRecord it was built from.
    const EventRecord& event;
    // The event id in UUID text form, which is the key used in the event, pending, winner and
    // history tables.
    std::string id_text;
    EventStamp stamp;
};

// Records a value that did not survive: the losing value and event and the event that beat it.
// merge_impl calls it both for an incoming loser and for a replaced current value.
Step write_history(Connection& conn, std::string_view entity, std::string_view entity_id, std::string_view field,
                   const std::optional<std::string>& losing_value, std::string_view losing_event,
                   std::string_view winning_event, const std::string& now) {
    const history_records::HistoryRow row{entity, entity_id, field, losing_value, losing_event, winning_event, now};
    if (auto r = history_records::write_history(conn, row); !r) return std::unexpected(db_failure(conn, r.error()));
    return {};
}

// Makes the incoming event the field's recorded winner, storing its id and full stamp for later
// comparisons.
Step write_winner(Connection& conn, std::string_view entity, std::string_view entity_id, std::string_view field,
                  const Incoming& in, const std::string& now) {
    const entity_field_state::WinnerRow row{entity,         entity_id,          field,              in.id_text,
                                            in.stamp.logical_clock, in.stamp.device_id, in.stamp.sequence, now};
    if (auto r = entity_field_state::write_winner(conn, row); !r) return std::unexpected(db_failure(conn, r.error()));
    return {};
}

// Per-field last-writer-wins. For example, with a recorded stamp (clock 5, device A, seq 2) and an
// incoming (clock 5, device B) where B sorts after A, the incoming wins: the current value is
// read, the new value written, a history row keeps the old value under the recorded id, and the
// winner moves. An incoming clock of 4 loses and only adds a history row with its own value.
Step merge_impl(Connection& conn, std::string_view entity, std::string_view entity_id, std::string_view field,
                const std::optional<std::string>& value, const Incoming& in,
                const entity_field_state::FieldColumn& column) {
    // Taken once so every row this merge writes carries the same time.
    const std::string now = util::rfc3339_now();

    // The recorded winner; any failure of the lookup counts as none.
    std::optional<EventStamp> recorded;
    std::string recorded_id;
    if (auto winner = entity_field_state::find_winner(conn, entity, entity_id, field)) {
        recorded_id = std::move(winner->event_id);
        recorded = std::move(winner->stamp);
    }

    // A losing event leaves the field untouched; its value survives only in history.
    if (!incoming_wins(in.stamp, recorded))
        return write_history(conn, entity, entity_id, field, value, in.id_text, recorded_id, now);

    std::optional<std::string> current;
    // The current value only decides the history row, which needs a recorded winner.
    if (recorded) current = entity_field_state::read_field_text(conn, column, entity_id);
    // The value is written before history and winner, so a failure here leaves the winner
    // unchanged.
    if (auto r = entity_field_state::write_field_value(conn, column, entity_id, value); !r)
        return std::unexpected(db_failure(conn, r.error()));
    // No history row when the value does not change, including when both are null.
    if (recorded && current != value) {
        if (auto r = write_history(conn, entity, entity_id, field, current, recorded_id, in.id_text, now); !r)
            return r;
    }
    // The winner moves only after every earlier write succeeded.
    return write_winner(conn, entity, entity_id, field, in, now);
}

// A field with no column mapping is a content failure, so the event is Rejected, or undone alone
// when it was waiting.
Step merge_mapped(Connection& conn, const EntityInfo& entity, std::string_view entity_id, std::string_view field,
                  const std::optional<std::string>& value, const Incoming& in) {
    const entity_field_state::FieldColumn* column = entity_field_state::find_field_column(entity.name, field);
    if (!column) return std::unexpected(content_failure(unknown_mapping(entity.name, field)));
    return merge_impl(conn, entity.name, entity_id, field, value, in, *column);
}

// No comparison and no history: used only for a record the same event just created, where no
// winner can be recorded yet.
Step init_impl(Connection& conn, std::string_view entity, std::string_view entity_id, std::string_view field,
               const Incoming& in) {
    return write_winner(conn, entity, entity_id, field, in, util::rfc3339_now());
}

// ---- apply ----------------------------------------------------------------------------------

Step apply_decoded(Connection& conn, std::string_view org, const Incoming& in, const Decoded& decoded);

// Applies, in stamp order, the deferred events that wait for the record just created, deleting
// their pending rows. Each runs under a savepoint: one that fails on its content is undone alone
// (its pending row stays deleted: it can never apply), a transient failure ends the whole event.
Step apply_waiting(Connection& conn, std::string_view org, std::string_view entity, std::string_view entity_id) {
    struct Waiting {
        EventRecord event;
        std::string id_text;
    };
    std::vector<Waiting> waiting;
    // A lookup failure is classified like any other database failure, so a busy database makes it
    // transient.
    auto stored = sync_events::events_waiting_for(conn, entity, entity_id);
    if (!stored) return std::unexpected(db_failure(conn, stored.error()));
    // Stored rows hold text and signed integers; they are converted back into the wire record
    // shape so that apply_decoded can take them unchanged.
    for (sync_events::StoredEvent& row : *stored) {
        Waiting w;
        w.id_text = std::move(row.id);
        auto id = util::parse_uuid(w.id_text);
        auto type = event_type_code(row.event_type);
        auto etype = entity_type_code(row.entity_type);
        if (!id || !type || !etype) continue;  // not an event this device could have stored
        w.event.event_id = *id;
        w.event.device_id = std::move(row.device_id);
        // The stored values were written through as_i64, so casting back restores the original
        // unsigned numbers.
        w.event.sequence = static_cast<std::uint64_t>(row.sequence);
        w.event.logical_clock = static_cast<std::uint64_t>(row.logical_clock);
        w.event.event_type = *type;
        w.event.entity_type = *etype;
        w.event.entity_id.assign(row.entity_id.begin(), row.entity_id.end());
        // Rebuilt to milliseconds from the stored text, dropping sub-millisecond digits:
        // ".500123Z" gives 500 ms. Unparsable text gives 0.
        std::uint64_t created = 0;
        if (auto t = util::parse_rfc3339(row.created_at))
            created = static_cast<std::uint64_t>(t->seconds * 1000 + t->nanos / 1'000'000);
        w.event.created_at = created;
        w.event.payload = std::move(row.payload);
        waiting.push_back(std::move(w));
    }
    for (const auto& w : waiting) {
        // The pending row is deleted before anything else, so an event that is skipped or fails on
        // its content is never tried again.
        if (auto r = sync_events::delete_pending(conn, w.id_text); !r) return std::unexpected(db_failure(conn, r.error()));
        // Checked when it arrived; one stored by an earlier build without the value checks is
        // dropped here if it fails them.
        auto decoded = decode_payload(w.event);
        if (!decoded || !value_check(w.event, *decoded)) continue;
        // apply_decoded can recurse here when a waiting create applies its own waiters, nesting
        // savepoints with the same name; SQLite's ROLLBACK TO and RELEASE act on the most recent
        // savepoint of that name, so each level handles its own.
        if (auto r = conn.exec("SAVEPOINT apply_waiting"); !r) return std::unexpected(db_failure(conn, r.error()));
        Incoming in{w.event, w.id_text, stamp_of(w.event)};
        auto applied = apply_decoded(conn, org, in, *decoded);
        if (!applied) {
            // Returns with the savepoint still open; the transient error ends the whole event.
            if (applied.error().transient) return applied;
            // ROLLBACK TO undoes the event's writes but leaves the savepoint open, which is why
            // RELEASE follows on both paths.
            if (auto r = conn.exec("ROLLBACK TO apply_waiting"); !r)
                return std::unexpected(db_failure(conn, r.error()));
        }
        if (auto r = conn.exec("RELEASE apply_waiting"); !r) return std::unexpected(db_failure(conn, r.error()));
    }
    return {};
}

// The sending device's id as hex text, stored as a connector row's origin.
std::string origin_text(const EventRecord& e) { return util::to_hex(bytes_of(e.device_id)); }

// A create event whose record was just inserted wins every field it sets; then the events
// waiting for the record apply.
Step init_created(Connection& conn, std::string_view org, const EntityInfo& entity, std::string_view id,
                  const Incoming& in) {
    // Winners are recorded before the waiting events apply, so their updates are compared against
    // the create's stamp rather than finding no winner.
    for (const std::string& f : entity_field_state::created_fields(entity.name))
        if (auto r = init_impl(conn, entity.name, id, f, in); !r) return r;
    return apply_waiting(conn, org, entity.name, id);
}

// A create event for a record that exists already: each value it carries (one per created field,
// in order) is settled against the field's recorded winner.
Step merge_created(Connection& conn, const EntityInfo& entity, std::string_view id,
                   std::span<const std::optional<std::string>> values, const Incoming& in) {
    // values[i] pairs with fields[i]; values must hold at least fields.size() entries in
    // created_fields order.
    const auto& fields = entity_field_state::created_fields(entity.name);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (auto r = merge_mapped(conn, entity, id, fields[i], values[i], in); !r) return r;
    return {};
}

// First arrival inserts the row with the event's creation time; a repeated create of an existing
// id is settled field by field instead.
Step apply_debtor_created(Connection& conn, std::string_view org, const Incoming& in, std::string_view id,
                          const sync_parse::DebtorCreatedPayload& p) {
    // Position 0 of kEntities is the debtor entry.
    static const EntityInfo& debtor = kEntities[0];
    // A missing data_json becomes "{}" both for the insert and for the merge, so an absent value
    // merges as "{}", not as null.
    std::string data = p.data_json.value_or("{}");
    if (!debtors::debtor_exists(conn, id)) {
        std::string time = event_time_text(in.event.created_at);
        const debtors::DebtorRow row{id, org, p.name, p.surname, opt_view(p.email), opt_view(p.phone), data, time};
        if (auto r = debtors::insert_debtor_row(conn, row); !r) return std::unexpected(db_failure(conn, r.error()));
        return init_created(conn, org, debtor, id, in);
    }
    // The order must follow created_fields for debtors; the static_assert ties only the count.
    const std::optional<std::string> values[] = {p.name, p.surname, p.email, p.phone, data};
    static_assert(std::extent_v<decltype(values)> == std::size(entity_field_state::kDebtorFields) - 1);
    return merge_created(conn, debtor, id, values, in);
}

// Same scheme as the debtor create: insert on first arrival, else per-field merge.
Step apply_action_created(Connection& conn, std::string_view org, const Incoming& in, std::string_view id,
                          const sync_parse::ActionCreatedPayload& p) {
    static const EntityInfo& action = kEntities[1];
    // A missing data_json becomes "{}" here as well.
    std::string data = p.data_json.value_or("{}");
    if (!actions::action_exists(conn, id)) {
        std::string time = event_time_text(in.event.created_at);
        const actions::ActionRow row{id,
                                     p.debtor_id,
                                     p.action_type,
                                     p.status,
                                     opt_view(p.assigned_to),
                                     opt_view(p.due_date),
                                     opt_view(p.description),
                                     data,
                                     time};
        if (auto r = actions::insert_action_row(conn, row); !r) return std::unexpected(db_failure(conn, r.error()));
        return init_created(conn, org, action, id, in);
    }
    // Listed in created_fields order for actions.
    const std::optional<std::string> values[] = {p.debtor_id, p.action_type, p.status,     p.assigned_to,
                                                 p.due_date,  p.description, data};
    static_assert(std::extent_v<decltype(values)> == std::size(entity_field_state::kActionFields) - 1);
    return merge_created(conn, action, id, values, in);
}

// Same scheme as the debtor create; the inserted data column is always "{}".
Step apply_communication_logged(Connection& conn, std::string_view org, const Incoming& in, std::string_view id,
                                const sync_parse::CommunicationLoggedPayload& p) {
    static const EntityInfo& communication = kEntities[2];
    if (!communications::communication_exists(conn, id)) {
        std::optional<std::int64_t> duration;
        // A duration that util::parse_i64 cannot read is stored as null without failing the event.
        if (p.duration) duration = parse_duration(*p.duration);
        std::string time = event_time_text(in.event.created_at);
        const communications::CommunicationRow row{
            id, p.debtor_id, p.communication_type, p.direction, p.content, duration, p.created_by, "{}", time, {}, {}};
        if (auto r = communications::insert_communication_row(conn, row); !r)
            return std::unexpected(db_failure(conn, r.error()));
        return init_created(conn, org, communication, id, in);
    }
    // Only these four values are merged for an existing communication; duration and created_by are
    // set only on insert.
    const std::optional<std::string> values[] = {p.debtor_id, p.communication_type, p.direction, p.content};
    static_assert(std::extent_v<decltype(values)> == std::size(entity_field_state::kCommunicationFields) - 1);
    return merge_created(conn, communication, id, values, in);
}

// The entity comes from the event's entity type and the id from its entity_id, so the changes
// merge into that record.
Step apply_entity_updated(Connection& conn, const Incoming& in, std::string_view id,
                          const std::vector<sync_parse::ChangeRecord>& changes) {
    const EntityInfo* entity = entity_by_code(in.event.entity_type);
    if (!entity)
        return std::unexpected(content_failure(fmt::format("unknown entity type 0x{:02x}", in.event.entity_type)));
    // Changes merge in payload order; the first failure ends the event without undoing earlier
    // merges of the same event here.
    for (const auto& ch : changes)
        if (auto r = merge_mapped(conn, *entity, id, ch.field_name, ch.field_value, in); !r) return r;
    return {};
}

// Whole-row merge of a connector: the row keeps the stamp of the event last applied to it.
Step apply_connector(Connection& conn, std::string_view org, const Incoming& in, std::string_view code,
                     const sync_parse::ConnectorEnabledPayload* enabled) {
    namespace local = connectors::local_record;
    std::optional<std::string> row_id;
    EventStamp row_stamp;
    {
        // A lookup failure ends the event as a database failure; an absent row leaves row_id
        // empty, and the incoming event always applies.
        auto row = local::find_received_row(conn, org, code);
        if (!row) return std::unexpected(db_failure(conn, row.error()));
        if (*row) {
            row_id = std::move((*row)->id);
            row_stamp = std::move((*row)->stamp);
        }
    }
    if (row_id) {
        // Local connector writes record their event but leave the winner columns as they were, so
        // the row's state is that of the newest stored connector event when it beats the columns.
        auto newest = sync_events::newest_connector_event(conn, org, code, in.id_text);
        if (!newest) return std::unexpected(db_failure(conn, newest.error()));
        // A stored connector event is only ever allowed to raise row_stamp, never lower it.
        if (*newest && compare_stamps(**newest, row_stamp) > 0) row_stamp = std::move(**newest);
        // A losing connector event succeeds with nothing written, neither row nor audit entry.
        if (!incoming_wins(in.stamp, row_stamp)) return {};
    }

    const std::string origin = origin_text(in.event);
    const std::string time = event_time_text(in.event.created_at);
    std::optional<local::ReceivedEnabled> values;
    // Only an enable carries tier, credential and configuration; a null pointer tells the write
    // that the connector is disabled.
    if (enabled) values = local::ReceivedEnabled{enabled->tier, bytes_of(enabled->credential_value), enabled->configuration};
    const local::ReceivedWrite write{org, code, origin, time, in.stamp, values ? &*values : nullptr};
    if (auto r = local::write_received_connector(conn, row_id, write); !r)
        return std::unexpected(db_failure(conn, r.error()));
    // One audit entry per applied connector event, named after its kind.
    auto audit = enabled ? db::insert_audit_log(conn, "SYNC_CONNECTOR_ENABLED", code, 1,
                                                "Applied CONNECTOR_ENABLED from sync")
                         : db::insert_audit_log(conn, "SYNC_CONNECTOR_DISABLED", code, 1,
                                                "Applied CONNECTOR_DISABLED from sync");
    if (!audit) return std::unexpected(db_failure(conn, audit.error()));
    return {};
}

// Picks the failure text by event type code; unlisted codes get the generic text.
const char* not_utf8_text(std::uint16_t type) {
    switch (type) {
        case 1: return "debtor entity_id not UTF-8";
        case 3: return "action entity_id not UTF-8";
        case 4: return "communication entity_id not UTF-8";
        case 5:
        case 6: return "connector entity_id not UTF-8";
        default: return "entity_id not UTF-8";
    }
}

Step apply_decoded(Connection& conn, std::string_view org, const Incoming& in, const Decoded& decoded) {
    const EventRecord& e = in.event;
    // Type 7 decodes but is refused here as a content failure.
    if (e.event_type < 1 || e.event_type > 6) return std::unexpected(content_failure("unsupported event type"));
    if (!sync_parse::is_valid_utf8(bytes_of(e.entity_id))) return std::unexpected(content_failure(not_utf8_text(e.event_type)));
    std::string_view id = text_of(e.entity_id);
    using namespace sync_parse;
    // Dispatch is by variant alternative, which decode_payload tied to the event type.
    if (auto* p = std::get_if<DebtorCreatedPayload>(&decoded)) return apply_debtor_created(conn, org, in, id, *p);
    if (auto* c = std::get_if<std::vector<ChangeRecord>>(&decoded)) return apply_entity_updated(conn, in, id, *c);
    if (auto* a = std::get_if<ActionCreatedPayload>(&decoded)) return apply_action_created(conn, org, in, id, *a);
    if (auto* m = std::get_if<CommunicationLoggedPayload>(&decoded))
        return apply_communication_logged(conn, org, in, id, *m);
    if (auto* en = std::get_if<ConnectorEnabledPayload>(&decoded)) return apply_connector(conn, org, in, id, en);
    if (std::get_if<ConnectorDisabledPayload>(&decoded)) return apply_connector(conn, org, in, id, nullptr);
    return std::unexpected(content_failure("unsupported event type"));
}

// What an ENTITY_UPDATED, ACTION_CREATED or COMMUNICATION_LOGGED waits for: (entity name, id).
std::optional<std::pair<std::string_view, std::string>> dependency_of(const EventRecord& e, const Decoded& d) {
    // Actions and communications wait for their debtor, updates for the record they change; debtor
    // creates and connector events never wait.
    if (auto* a = std::get_if<sync_parse::ActionCreatedPayload>(&d)) return std::pair{"debtor", a->debtor_id};
    if (auto* m = std::get_if<sync_parse::CommunicationLoggedPayload>(&d)) return std::pair{"debtor", m->debtor_id};
    if (std::get_if<std::vector<sync_parse::ChangeRecord>>(&d)) {
        if (auto* entity = entity_by_code(e.entity_type))
            return std::pair{entity->name, std::string(text_of(e.entity_id))};
    }
    return std::nullopt;
}

// An unknown entity name counts as absent, so its event pends.
bool dependency_present(Connection& conn, std::string_view entity, const std::string& id) {
    const EntityInfo* info = entity_by_name(entity);
    if (!info) return false;
    switch (info->code) {
        case 1: return debtors::debtor_exists(conn, id);
        case 3: return actions::action_exists(conn, id);
        // Any code other than 1 and 3 is checked as a communication.
        default: return communications::communication_exists(conn, id);
    }
}

// Records that the stored event waits for the record (entity, id).
Step pend(Connection& conn, std::string_view event_id, std::string_view entity, std::string_view entity_id,
          const std::string& now) {
    // The stored event is linked to the awaited record with the reason "ENTITY_NOT_YET_PRESENT";
    // apply_waiting later finds it by entity and id.
    if (auto r = sync_events::insert_pending(conn, event_id, "ENTITY_NOT_YET_PRESENT", entity, entity_id, now); !r)
        return std::unexpected(db_failure(conn, r.error()));
    return {};
}

// The event is stored before it is applied or pended, so a resend is found by event_exists and a
// deferred event can be reloaded by apply_waiting.
Step store_and_apply(Connection& conn, std::string_view org, const Incoming& in, const Decoded& decoded) {
    const EventRecord& e = in.event;
    const std::string now = util::rfc3339_now();
    // The Lamport clock is raised within the event's transaction (value_check refused clocks that
    // could bring it near its limit).
    if (auto r = sync_events::raise_logical_clock(conn, org, e.logical_clock, now); !r)
        return std::unexpected(db_failure(conn, r.error()));
    // Converted once and shared by the event row; apply functions convert again for their own
    // rows.
    const std::string created_at = event_time_text(e.created_at);
    const sync_events::EventRow row{in.id_text,
                                    org,
                                    bytes_of(e.device_id),
                                    event_type_name(e.event_type),
                                    entity_type_name(e.entity_type),
                                    text_of(e.entity_id),
                                    bytes_of(e.payload),
                                    as_i64(e.sequence),
                                    as_i64(e.logical_clock),
                                    created_at,
                                    now};
    if (auto r = sync_events::insert_event(conn, row); !r) return std::unexpected(db_failure(conn, r.error()));
    auto dep = dependency_of(e, decoded);
    // With no dependency, or one that is present, the event applies now; otherwise it pends.
    if (!dep || dependency_present(conn, dep->first, dep->second)) return apply_decoded(conn, org, in, decoded);
    return pend(conn, in.id_text, dep->first, dep->second, now);
}

// Drops the transient flag, keeping only the text, for the public functions' plain status.
util::Status plain(Step s) {
    if (!s) return std::unexpected(std::move(s.error().text));
    return {};
}

}  // namespace

// ---- public ---------------------------------------------------------------------------------

std::strong_ordering compare_stamps(const EventStamp& a, const EventStamp& b) {
    // Logical clock first, then device id bytes compared one by one, then a shorter id sorts
    // first, then sequence. With clocks equal at 7, id {01 02} beats {01}. Every device orders the
    // same stamps the same way.
    if (auto c = a.logical_clock <=> b.logical_clock; c != 0) return c;
    std::size_t n = std::min(a.device_id.size(), b.device_id.size());
    for (std::size_t i = 0; i < n; ++i)
        if (auto c = a.device_id[i] <=> b.device_id[i]; c != 0) return c;
    if (auto c = a.device_id.size() <=> b.device_id.size(); c != 0) return c;
    return a.sequence <=> b.sequence;
}

// Strictly greater: an equal stamp, such as the recorded event itself, does not win; with no
// recorded winner the incoming event always wins.
bool incoming_wins(const EventStamp& incoming, const std::optional<EventStamp>& recorded) {
    return !recorded || compare_stamps(incoming, *recorded) > 0;
}

// Copies the device id so the stamp owns it independently of the record.
EventStamp stamp_of(const EventRecord& event) {
    auto dev = bytes_of(event.device_id);
    return {as_i64(event.logical_clock), std::vector<std::uint8_t>(dev.begin(), dev.end()), as_i64(event.sequence)};
}

// Copies the 16 id bytes into a UUID buffer to format them.
std::string event_id_text(std::span<const std::uint8_t, 16> id) {
    util::UuidBytes b;
    std::copy(id.begin(), id.end(), b.begin());
    return util::uuid_text(b);
}

// Converts milliseconds since the epoch to RFC 3339 text with milliseconds. Division is floored
// for negative values: ms = -1 gives secs -1 and days -1, which is 1969-12-31.
std::string event_time_text(std::uint64_t created_at_ms) {
    const std::int64_t ms = as_i64(created_at_ms);
    std::int64_t secs = ms / 1000;
    if (ms % 1000 < 0) --secs;
    std::int64_t days = secs / 86400;
    if (secs % 86400 < 0) --days;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    util::civil_from_days(days, year, month, day);
    // A year outside -262143..262142 is not formatted; the current time is returned instead.
    if (year < -262143 || year > 262142) return util::rfc3339_now();
    return util::format_rfc3339_millis(ms);
}

// Returns whatever util::parse_i64 yields for the text.
std::optional<std::int64_t> parse_duration(std::string_view s) { return util::parse_i64(s); }

// Returns the column name of a synchronised field, or the unknown-mapping text.
util::Result<std::string_view> map_field_column(std::string_view entity, std::string_view field) {
    if (const auto* mapped = entity_field_state::find_field_column(entity, field)) return mapped->column;
    return std::unexpected(unknown_mapping(entity, field));
}

util::Status merge_field(Connection& conn, std::string_view entity, std::string_view entity_id,
                         std::string_view field, const std::optional<std::string>& value,
                         const EventRecord& event, std::string_view table,
                         std::string_view column) {
    // Only a synchronised field's own column can be written.
    const entity_field_state::FieldColumn* mapped = entity_field_state::find_field_column(entity, field);
    // The named table and column must both equal the mapping, so a caller cannot direct a merge at
    // any other column.
    if (!mapped || mapped->table != table || mapped->column != column)
        return std::unexpected(unknown_mapping(entity, field));
    Incoming in{event, event_id_text(event.event_id), stamp_of(event)};
    return plain(merge_impl(conn, entity, entity_id, field, value, in, *mapped));
}

util::Status init_field_state(Connection& conn, std::string_view entity,
                              std::string_view entity_id, std::string_view field,
                              const EventRecord& event) {
    // Records the event as the field's winner with no comparison, as for a newly created record.
    Incoming in{event, event_id_text(event.event_id), stamp_of(event)};
    return plain(init_impl(conn, entity, entity_id, field, in));
}

// Applies an event without storing it, pending it or running the semantic and value checks;
// callers must have done whatever they need of those.
util::Status apply_event(Connection& conn, std::string_view organization_id,
                         const EventRecord& event) {
    if (event.event_type < 1 || event.event_type > 6) return std::unexpected(std::string("unsupported event type"));
    if (!sync_parse::is_valid_utf8(bytes_of(event.entity_id))) return std::unexpected(std::string(not_utf8_text(event.event_type)));
    auto decoded = decode_payload(event);
    if (!decoded) return std::unexpected(decoded.error());
    Incoming in{event, event_id_text(event.event_id), stamp_of(event)};
    return plain(apply_decoded(conn, organization_id, in, *decoded));
}

// Records that an already stored event waits for its record; types other than 2, 3 and 4 pend
// nothing and succeed.
util::Status defer_event(Connection& conn, std::string_view event_id, const EventRecord& event) {
    std::pair<std::string_view, std::string> dep;
    if (event.event_type == 2) {
        // The entity comes from the wire format's table here, not from kEntities.
        if (!sync_parse::is_valid_utf8(bytes_of(event.entity_id))) return std::unexpected(std::string("entity_id not UTF-8"));
        auto name = entity_type_name(event.entity_type);
        if (name.empty()) return std::unexpected(fmt::format("unknown entity type 0x{:02x}", event.entity_type));
        dep = {name, std::string(text_of(event.entity_id))};
    } else if (event.event_type == 3 || event.event_type == 4) {
        auto decoded = decode_payload(event);
        if (!decoded) return std::unexpected(decoded.error());
        auto d = dependency_of(event, *decoded);
        // A decoded payload with no dependency succeeds without a pending row.
        if (!d) return {};
        dep = std::move(*d);
    } else {
        return {};
    }
    return plain(pend(conn, event_id, dep.first, dep.second, util::rfc3339_now()));
}

util::Result<IngestResult> ingest_sync_message(Connection& conn, std::string_view organization_id,
                                               std::span<const std::uint8_t> session_key,
                                               std::span<const std::uint8_t> frame) {
    // The frame is opened with the session key before decoding; a failure of either ends the whole
    // message with no outcomes.
    auto plaintext = sync_handshake::open_sync_message(session_key, frame);
    if (!plaintext) return std::unexpected(plaintext.error());
    auto message = sync_parse::decode_sync_message(*plaintext);
    if (!message) return std::unexpected(message.error());

    // Outcomes follow the records' order, one each, under the message's id.
    IngestResult result;
    result.message_id = message->message_id;
    result.outcomes.reserve(message->records.size());

    for (const EventRecord& e : message->records) {
        AckOutcome outcome;
        outcome.event_id = e.event_id;
        auto answer = [&](OutcomeCode c) {
            outcome.outcome = c;
            result.outcomes.push_back(outcome);
        };
        // Type 7 passes this first filter and is rejected after decoding below.
        const bool known_type = e.event_type >= 1 && e.event_type <= 7;
        const bool known_entity = !entity_type_name(e.entity_type).empty();
        if (!known_type || !known_entity) {
            answer(OutcomeCode::Rejected);
            continue;
        }
        Incoming in{e, event_id_text(e.event_id), stamp_of(e)};
        // The duplicate check runs outside the write transaction and answers before any decoding.
        if (sync_events::event_exists(conn, in.id_text)) {
            answer(OutcomeCode::AlreadyKnown);
            continue;
        }
        // Everything decided by the event alone is judged before the write transaction.
        auto decoded = decode_payload(e);
        // Any decode, semantic, type 7, UTF-8, entity or value failure is answered Rejected
        // without opening a transaction.
        if (!decoded || !semantic_check(*decoded) || e.event_type == 7 || !sync_parse::is_valid_utf8(bytes_of(e.entity_id)) ||
            (e.event_type == 2 && !entity_by_code(e.entity_type)) || !value_check(e, *decoded)) {
            answer(OutcomeCode::Rejected);
            continue;
        }
        // One transaction per event, so each accepted event is written independently of the others
        // in the message.
        auto done = util::sql::write_transaction(conn, [&]() { return store_and_apply(conn, organization_id, in, *decoded); });
        if (done) {
            answer(OutcomeCode::Accepted);
        } else if (!done.error().transient) {
            answer(OutcomeCode::Rejected);
        } else {
            // A transient failure discards all outcomes of this message; events already written
            // earlier in it are then answered AlreadyKnown when the peer sends the message again.
            return std::unexpected(std::move(done.error().text));
        }
    }
    return result;
}

}  // namespace sync_pipeline
