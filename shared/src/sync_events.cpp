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

// ---- recorder (stubs until the implementation lands) ----

Result<DeviceId> ensure_sync_state(Connection&, std::string_view) {
    return std::unexpected(std::string("not implemented"));
}
Result<Counters> read_counters_row(Connection&) { return std::unexpected(std::string("not implemented")); }
Result<std::string> record_sync_event(Connection&, std::string_view, std::string_view, std::string_view,
                                      std::string_view, std::span<const std::uint8_t>,
                                      const std::vector<std::string>&) {
    return std::unexpected(std::string("not implemented"));
}

}  // namespace sync_events
