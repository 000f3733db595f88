#include "store/sync_events.hpp"

#include <algorithm>

#include "sync/wire/payload_tags.hpp"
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
    util::put_u32(out, static_cast<std::uint32_t>(value.size() + tags::kLengthPrefixSize));
    util::put_lp_bytes(out, value);
}
void put_text_item(util::Bytes& out, std::uint16_t tag, std::string_view text) {
    put_lp_item(out, tag, util::as_bytes(text));
}
void put_opt_text_item(util::Bytes& out, std::uint16_t tag, std::optional<std::string_view> text) {
    if (text) put_text_item(out, tag, *text);
}
void put_time_item(util::Bytes& out, std::uint16_t tag, std::uint64_t ms) {
    util::put_u16(out, tag);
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
constexpr std::string_view kInsertSyncState =
    "INSERT INTO sync_state (device_id, organization_id, sequence_counter, logical_clock, updated_at)\n"
    "VALUES (?1, ?2, 0, 0, ?3)";
constexpr std::string_view kSelectCounters = "SELECT sequence_counter, logical_clock FROM sync_state LIMIT 1";
constexpr std::string_view kUpdateCounters =
    "UPDATE sync_state SET sequence_counter = ?1, logical_clock = ?2, updated_at = ?3";
constexpr std::string_view kInsertEvent =
    "INSERT INTO sync_events (id, organization_id, device_id, event_type, entity_type, entity_id, payload, "
    "sequence, logical_clock, created_at, local_received_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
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
    if (!*row) return std::unexpected(std::string(util::sql::kNoRows));
    return Counters{st->column_int64(0), st->column_int64(1)};
}

namespace {

// The numbers of the event after `c`; an error when either counter is at its maximum.
Result<Counters> next_counters(const Counters& c) {
    if (c.sequence_counter == INT64_MAX || c.logical_clock == INT64_MAX)
        return std::unexpected(std::string("sync_state counters are exhausted"));
    return Counters{c.sequence_counter + 1, c.logical_clock + 1};
}

std::expected<void, std::string> store_counters(Connection& conn, const Counters& c, std::string_view now) {
    auto st = conn.prepare_cached(kUpdateCounters);
    if (!st) return std::unexpected(st.error());
    if (auto b = first_error(st->bind(1, c.sequence_counter), st->bind(2, c.logical_clock), st->bind(3, now)); !b)
        return b;
    return st->run();
}

// One local event as stored: its sync_events row and the values of its field states.
struct EventRow {
    std::string_view id;
    std::string_view organization_id;
    const DeviceId& device;
    std::string_view event_type;
    std::string_view entity_type;
    std::string_view entity_id;
    std::span<const std::uint8_t> payload;
    Counters counters;
    std::string_view now;
};

// Runs the event insert (kInsertEvent), then the field-state upsert (kUpsertFieldState) once per
// field name, in order (upsert_field is not touched when there are none); both statements are
// left reset for their next use.
std::expected<void, std::string> write_event(util::sql::Statement& insert_event, util::sql::Statement& upsert_field,
                                             const EventRow& e, const std::vector<std::string>& field_names) {
    {
        auto& st = insert_event;
        if (auto b = first_error(st.bind(1, e.id), st.bind(2, e.organization_id), st.bind_blob(3, e.device),
                                 st.bind(4, e.event_type), st.bind(5, e.entity_type), st.bind(6, e.entity_id),
                                 st.bind_blob(7, e.payload), st.bind(8, e.counters.sequence_counter),
                                 st.bind(9, e.counters.logical_clock), st.bind(10, e.now), st.bind(11, e.now));
            !b)
            return b;
        auto r = st.run();
        st.reset();
        if (!r) return r;
    }
    for (const std::string& field : field_names) {
        auto& st = upsert_field;
        if (auto b = first_error(st.bind(1, e.entity_type), st.bind(2, e.entity_id), st.bind(3, field),
                                 st.bind(4, e.id), st.bind(5, e.counters.logical_clock), st.bind_blob(6, e.device),
                                 st.bind(7, e.counters.sequence_counter), st.bind(8, e.now));
            !b)
            return b;
        auto r = st.run();
        st.reset();
        if (!r) return r;
    }
    return {};
}

}  // namespace

Result<std::string> record_sync_event(Connection& conn, std::string_view organization_id,
                                      std::string_view event_type, std::string_view entity_type,
                                      std::string_view entity_id, std::span<const std::uint8_t> payload,
                                      const std::vector<std::string>& field_names) {
    auto device = ensure_sync_state(conn, organization_id);
    if (!device) return std::unexpected(device.error());
    auto counters = read_counters_row(conn);
    if (!counters) return std::unexpected(counters.error());
    auto next = next_counters(*counters);
    if (!next) return std::unexpected(next.error());
    const std::string now = util::rfc3339_now();
    if (auto s = store_counters(conn, *next, now); !s) return std::unexpected(s.error());

    std::string event_id = util::uuid_v4();
    auto insert_event = conn.prepare_cached(kInsertEvent);
    if (!insert_event) return std::unexpected(insert_event.error());
    util::sql::Statement upsert_field;
    if (!field_names.empty()) {
        auto st = conn.prepare_cached(kUpsertFieldState);
        if (!st) return std::unexpected(st.error());
        upsert_field = std::move(*st);
    }
    const EventRow row{event_id, organization_id, *device, event_type, entity_type, entity_id, payload, *next, now};
    if (auto s = write_event(*insert_event, upsert_field, row, field_names); !s) return std::unexpected(s.error());
    return event_id;
}

EventBatch::EventBatch(Connection& conn, std::string_view organization_id, std::size_t expected_events)
    : conn_(conn), organization_id_(organization_id), expected_events_(expected_events) {}

std::expected<void, std::string> EventBatch::start() {
    auto device = ensure_sync_state(conn_, organization_id_);
    if (!device) return std::unexpected(device.error());
    auto counters = read_counters_row(conn_);
    if (!counters) return std::unexpected(counters.error());
    auto insert_event = conn_.prepare_cached(kInsertEvent);
    if (!insert_event) return std::unexpected(insert_event.error());
    auto upsert_field = conn_.prepare_cached(kUpsertFieldState);
    if (!upsert_field) return std::unexpected(upsert_field.error());
    device_ = *device;
    counters_ = *counters;
    now_ = util::rfc3339_now();
    insert_event_ = std::move(*insert_event);
    upsert_field_ = std::move(*upsert_field);
    started_ = true;
    return {};
}

Result<std::string> EventBatch::record(std::string_view event_type, std::string_view entity_type,
                                       std::string_view entity_id, std::span<const std::uint8_t> payload,
                                       const std::vector<std::string>& field_names) {
    // The identity and counters are read at the first event, as record_sync_event would read them.
    if (!started_)
        if (auto s = start(); !s) return std::unexpected(s.error());
    auto next = next_counters(counters_);
    if (!next) return std::unexpected(next.error());
    if (event_ids_.empty())
        event_ids_ = util::uuid_v4_many(expected_events_ > recorded_ ? expected_events_ - recorded_ : 1);
    std::string event_id = std::move(event_ids_.back());
    event_ids_.pop_back();
    const EventRow row{event_id, organization_id_, device_, event_type, entity_type, entity_id, payload, *next, now_};
    if (auto s = write_event(insert_event_, upsert_field_, row, field_names); !s) return std::unexpected(s.error());
    counters_ = *next;
    ++recorded_;
    return event_id;
}

std::expected<void, std::string> EventBatch::finish() {
    if (recorded_ == 0) return {};
    return store_counters(conn_, counters_, now_);
}

}  // namespace sync_events
