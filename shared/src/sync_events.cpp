/*
 * Builds the TLV payloads of change events and records each event locally in SQLite. Each builder
 * appends items in a fixed tag order: text as length-prefixed items, optional fields only when
 * present, and times as fixed-size u64 items. record_sync_event drives the recorder:
 * ensure_sync_state makes sure a device identity row exists, and read_counters_row reads the
 * counters that are then bumped. The event row is then inserted with the new sequence and clock,
 * and one entity_field_state row per named field is pointed at that event.
 */
#include "sync_events.hpp"

#include <algorithm>

#include "sync_payload_tags.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace sync_events {

namespace tags = sync_payload_tags;

namespace {

// Appends one item whose value is the length-prefixed form of `value`.
void put_lp_item(util::Bytes& out, std::uint16_t tag, std::span<const std::uint8_t> value) {
    util::put_u16(out, tag);
    // The item length counts the u32 prefix plus the bytes, so a 3-byte value gives length 3 +
    // kLengthPrefixSize; decoders check the inner prefix against this exactly.
    util::put_u32(out, static_cast<std::uint32_t>(value.size() + tags::kLengthPrefixSize));
    util::put_lp_bytes(out, value);
}
void put_text_item(util::Bytes& out, std::uint16_t tag, std::string_view text) {
    put_lp_item(out, tag, util::as_bytes(text));
}
void put_opt_text_item(util::Bytes& out, std::uint16_t tag, std::optional<std::string_view> text) {
    // An absent optional writes no item at all, which decoders read as a missing optional field.
    if (text) put_text_item(out, tag, *text);
}
void put_time_item(util::Bytes& out, std::uint16_t tag, std::uint64_t ms) {
    util::put_u16(out, tag);
    // A time value is a bare u64 of milliseconds with no length prefix inside the item.
    util::put_u32(out, static_cast<std::uint32_t>(tags::kTimeValueSize));
    util::put_u64(out, ms);
}

}  // namespace

util::Bytes encode_len_prefixed(std::span<const std::uint8_t> bytes) {
    util::Bytes out;
    out.reserve(bytes.size() + tags::kLengthPrefixSize);
    util::put_lp_bytes(out, bytes);
    return out;
}

util::Bytes encode_len_prefixed(std::string_view text) { return encode_len_prefixed(util::as_bytes(text)); }

util::Bytes encode_debtor_created(std::string_view name, std::string_view surname,
                                  std::optional<std::string_view> email, std::optional<std::string_view> phone,
                                  std::optional<std::string_view> data_json) {
    util::Bytes out;
    put_text_item(out, tags::kDebtorName, name);
    put_text_item(out, tags::kDebtorSurname, surname);
    put_opt_text_item(out, tags::kDebtorEmail, email);
    put_opt_text_item(out, tags::kDebtorPhone, phone);
    put_opt_text_item(out, tags::kDebtorDataJson, data_json);
    return out;
}

util::Bytes encode_action_created(std::string_view debtor_id, std::string_view action_type, std::string_view status,
                                  std::optional<std::string_view> assigned_to,
                                  std::optional<std::string_view> due_date,
                                  std::optional<std::string_view> description, std::string_view data_json) {
    util::Bytes out;
    put_text_item(out, tags::kActionDebtorId, debtor_id);
    put_text_item(out, tags::kActionType, action_type);
    put_text_item(out, tags::kActionStatus, status);
    put_opt_text_item(out, tags::kActionAssignedTo, assigned_to);
    put_opt_text_item(out, tags::kActionDueDate, due_date);
    put_opt_text_item(out, tags::kActionDescription, description);
    // Unlike the optional fields before it, data_json is always written, even when empty.
    put_text_item(out, tags::kActionDataJson, data_json);
    return out;
}

util::Bytes encode_communication_logged(std::string_view debtor_id, std::string_view communication_type,
                                        std::string_view direction, std::string_view content,
                                        std::optional<std::string_view> duration, std::string_view created_by) {
    util::Bytes out;
    put_text_item(out, tags::kCommDebtorId, debtor_id);
    put_text_item(out, tags::kCommType, communication_type);
    put_text_item(out, tags::kCommDirection, direction);
    put_text_item(out, tags::kCommContent, content);
    put_opt_text_item(out, tags::kCommDuration, duration);
    put_text_item(out, tags::kCommCreatedBy, created_by);
    return out;
}

util::Bytes encode_entity_updated(const std::vector<ChangeRecord>& changes) {
    // Byte order of the names: std::string compares through char_traits<char>, which compares
    // as unsigned char, and a prefix sorts first.
    std::vector<const ChangeRecord*> sorted;
    sorted.reserve(changes.size());
    for (const auto& c : changes) sorted.push_back(&c);
    // Sorting pointers leaves the caller's vector untouched, and stable_sort keeps records with
    // equal names in their input order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ChangeRecord* a, const ChangeRecord* b) { return a->field_name < b->field_name; });
    util::Bytes out;
    for (const ChangeRecord* c : sorted) {
        util::Bytes inner;
        put_text_item(inner, tags::kFieldName, c->field_name);
        if (c->field_value) {
            put_text_item(inner, tags::kFieldValue, *c->field_value);
        } else {
            util::put_u16(inner, tags::kFieldValue);
            util::put_u32(inner, 0);
        }
        // Each change is wrapped as its own item. For name "a" with no value, the name item is 6 +
        // 4 + 1 = 11 bytes and the value item is 6, so inner is 17 bytes and the wrapped record is
        // 23.
        util::put_u16(out, tags::kChangeRecord);
        util::put_u32(out, static_cast<std::uint32_t>(inner.size()));
        util::put_bytes(out, inner);
    }
    return out;
}

util::Bytes encode_connector_enabled(std::string_view connector_code, std::string_view tier,
                                     std::span<const std::uint8_t> credential_value, std::string_view configuration,
                                     std::uint64_t enabled_at_ms) {
    util::Bytes out;
    put_text_item(out, tags::kConnectorCode, connector_code);
    put_text_item(out, tags::kConnectorTier, tier);
    put_lp_item(out, tags::kConnectorCredential, credential_value);
    put_text_item(out, tags::kConnectorConfiguration, configuration);
    put_time_item(out, tags::kConnectorEnabledAt, enabled_at_ms);
    return out;
}

util::Bytes encode_connector_disabled(std::string_view connector_code, std::uint64_t disabled_at_ms) {
    util::Bytes out;
    put_text_item(out, tags::kConnectorCode, connector_code);
    put_time_item(out, tags::kConnectorDisabledAt, disabled_at_ms);
    return out;
}

// ---- recorder ----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kSelectDeviceId = "SELECT device_id FROM sync_state LIMIT 1";
// A new identity starts both counters at 0, so the first recorded event gets sequence 1 and clock
// 1.
constexpr std::string_view kInsertSyncState =
    "INSERT INTO sync_state (device_id, organization_id, sequence_counter, logical_clock, updated_at)\n"
    "VALUES (?1, ?2, 0, 0, ?3)";
constexpr std::string_view kSelectCounters = "SELECT sequence_counter, logical_clock FROM sync_state LIMIT 1";
// There is no WHERE clause, so the counters are set on every sync_state row.
constexpr std::string_view kUpdateCounters =
    "UPDATE sync_state SET sequence_counter = ?1, logical_clock = ?2, updated_at = ?3";
constexpr std::string_view kInsertEvent =
    "INSERT INTO sync_events (id, organization_id, device_id, event_type, entity_type, entity_id, payload, "
    "sequence, logical_clock, created_at, local_received_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
// On a conflict for the same entity and field, the row is overwritten with the new event as
// winner; no clock comparison is made in this statement.
constexpr std::string_view kUpsertFieldState =
    "INSERT INTO entity_field_state (entity_type, entity_id, field_name, winning_event_id, winning_logical_clock, "
    "winning_device_id, winning_sequence, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "ON CONFLICT(entity_type, entity_id, field_name) DO UPDATE SET\n"
    "    winning_event_id = excluded.winning_event_id,\n"
    "    winning_logical_clock = excluded.winning_logical_clock,\n"
    "    winning_device_id = excluded.winning_device_id,\n"
    "    winning_sequence = excluded.winning_sequence,\n"
    "    updated_at = excluded.updated_at";

// The first failure among the given bind results, or success.
template <class... Binds>
std::expected<void, std::string> first_error(Binds&&... results) {
    std::expected<void, std::string> out;
    ((out && !results ? (out = results, 0) : 0), ...);
    return out;
}

}  // namespace

Result<DeviceId> ensure_sync_state(Connection& conn, std::string_view organization_id) {
    {
        auto st = conn.prepare_cached(kSelectDeviceId);
        if (!st) return std::unexpected(st.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        // An existing id is kept only when it is a blob of exactly kDeviceIdSize bytes.
        if (*row) {
            if (st->column_type(0) == SQLITE_BLOB) {
                auto blob = st->column_blob(0);
                if (blob.size() == kDeviceIdSize) {
                    DeviceId id{};
                    std::copy(blob.begin(), blob.end(), id.begin());
                    return id;
                }
            }
            // A device id that is not a 16-byte blob: the identity is unusable; start anew.
            st->reset();
            if (auto d = conn.exec("DELETE FROM sync_state"); !d) return std::unexpected(d.error());
        }
    }
    DeviceId id{};
    // A fresh random device id is made both when no row exists and when the old one was discarded;
    // a deleted row's counters go with it.
    util::random_fill(id.data(), id.size());
    const std::string now = util::rfc3339_now();
    auto st = conn.prepare_cached(kInsertSyncState);
    if (!st) return std::unexpected(st.error());
    if (auto b = first_error(st->bind_blob(1, id), st->bind(2, organization_id), st->bind(3, now)); !b)
        return std::unexpected(b.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    return id;
}

Result<Counters> read_counters_row(Connection& conn) {
    auto st = conn.prepare_cached(kSelectCounters);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // With no sync_state row this fails with util::sql::kNoRows rather than returning zero
    // counters.
    if (!*row) return std::unexpected(std::string(util::sql::kNoRows));
    return Counters{st->column_int64(0), st->column_int64(1)};
}

Result<std::string> record_sync_event(Connection& conn, std::string_view organization_id,
                                      std::string_view event_type, std::string_view entity_type,
                                      std::string_view entity_id, std::span<const std::uint8_t> payload,
                                      const std::vector<std::string>& field_names) {
    // Called first so that read_counters_row finds a row; it may create one with zeroed counters.
    auto device = ensure_sync_state(conn, organization_id);
    if (!device) return std::unexpected(device.error());
    auto counters = read_counters_row(conn);
    if (!counters) return std::unexpected(counters.error());
    // Refuses to increment past INT64_MAX, so the +1 below cannot overflow.
    if (counters->sequence_counter == INT64_MAX || counters->logical_clock == INT64_MAX)
        return std::unexpected(std::string("sync_state counters are exhausted"));
    const std::int64_t sequence = counters->sequence_counter + 1;
    const std::int64_t clock = counters->logical_clock + 1;
    const std::string now = util::rfc3339_now();

    {
        // Counters are written before the event is inserted; if a later step fails, this function
        // does not undo the update.
        auto st = conn.prepare_cached(kUpdateCounters);
        if (!st) return std::unexpected(st.error());
        if (auto b = first_error(st->bind(1, sequence), st->bind(2, clock), st->bind(3, now)); !b)
            return std::unexpected(b.error());
        if (auto r = st->run(); !r) return std::unexpected(r.error());
    }

    // The event id is random UUID text, whereas the device id is bound as a blob.
    std::string event_id = util::uuid_v4();
    {
        auto st = conn.prepare_cached(kInsertEvent);
        if (!st) return std::unexpected(st.error());
        // created_at and local_received_at get the same timestamp for a locally recorded event.
        if (auto b = first_error(st->bind(1, event_id), st->bind(2, organization_id), st->bind_blob(3, *device),
                                 st->bind(4, event_type), st->bind(5, entity_type), st->bind(6, entity_id),
                                 st->bind_blob(7, payload), st->bind(8, sequence), st->bind(9, clock),
                                 st->bind(10, now), st->bind(11, now));
            !b)
            return std::unexpected(b.error());
        if (auto r = st->run(); !r) return std::unexpected(r.error());
    }

    // An empty field_names list writes no field-state rows, and a repeated name upserts the same
    // row twice with the same values.
    for (const std::string& field : field_names) {
        auto st = conn.prepare_cached(kUpsertFieldState);
        if (!st) return std::unexpected(st.error());
        // Every named field records this event's clock, device and sequence as its winner.
        if (auto b = first_error(st->bind(1, entity_type), st->bind(2, entity_id), st->bind(3, field),
                                 st->bind(4, event_id), st->bind(5, clock), st->bind_blob(6, *device),
                                 st->bind(7, sequence), st->bind(8, now));
            !b)
            return std::unexpected(b.error());
        if (auto r = st->run(); !r) return std::unexpected(r.error());
    }
    return event_id;
}

}  // namespace sync_events
