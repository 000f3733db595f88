/*
 * Decodes and encodes the TLV payloads of change events. Flat payloads go through one walker,
 * walk_flat, which reads items in any order against a per-event table of FieldSpec entries and
 * fills one Slot per table row; each decode_* function then moves the slots into its struct by
 * table index. ENTITY_UPDATED payloads are nested (a change record holding a name and a value
 * item) and have their own decoder, which also requires the names to be unique and in ascending
 * byte order. The encoders in sync_events write the same item layout that the decoders read.
 */
#include "sync/wire/payloads.hpp"

#include "sync/wire/failure.hpp"
#include "sync/wire/format.hpp"
#include "sync/wire/payload_tags.hpp"
#include "sync/wire/tlv.hpp"
#include "util/encoding.hpp"
#include "util/result.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace sync_parse {
namespace {

using sync_wire::fail;
using sync_wire::hex4;

// ---- Flat payload decoding, table driven ----

enum class Kind { Text, OptionalText, Bytes, U64 };

// One row of a decoding table: the tag it accepts, how the value is read, and the error text that
// marks the field as required.
struct FieldSpec {
    std::uint16_t tag;
    Kind kind;
    std::string_view missing;  // text when a required field is missing; empty for optional ones
};

// Result for one table row; present tells a field that was read apart from one never seen or sent
// as an empty optional item. Only the member matching the row's Kind is filled.
struct Slot {
    bool present = false;
    std::string text;
    util::Bytes bytes;
    std::uint64_t u64 = 0;
};

// Walks every item of a flat payload, rejecting the whole payload on the first bad, repeated or
// unknown item. Only after the walk does it check the required rows, so a structural error is
// reported before a missing field.
template <std::size_t N>
util::Result<std::array<Slot, N>> walk_flat(std::span<const std::uint8_t> payload,
                                            const std::array<FieldSpec, N>& specs,
                                            std::string_view event_name) {
    // Slot i belongs to specs[i]; callers rely on this index match when they build their structs.
    std::array<Slot, N> slots{};
    // Tags already read, searched linearly; payloads have only a few fields.
    std::vector<std::uint16_t> seen;
    Cursor cur{payload};
    while (cur.pos < payload.size()) {
        auto item = read_tlv(cur);
        if (!item) return fail(item.error());
        // The duplicate test comes before the table lookup and covers every tag, including an
        // empty optional item: two empty kDebtorEmail items fail as duplicates even though neither
        // sets the slot.
        if (std::find(seen.begin(), seen.end(), item->tag) != seen.end())
            return fail("duplicate field type " + hex4(item->tag));
        seen.push_back(item->tag);
        auto spec = std::find_if(specs.begin(), specs.end(), [&](const FieldSpec& s) { return s.tag == item->tag; });
        if (spec == specs.end()) return fail(fmt::format("unknown {} field type {}", event_name, hex4(item->tag)));
        // The offset of the matching row in the table is the slot index.
        Slot& slot = slots[static_cast<std::size_t>(spec - specs.begin())];
        switch (spec->kind) {
        case Kind::OptionalText:
            // Length 0 cannot be a real text value, since even "" carries a 4-byte prefix (item
            // length 4). An empty item therefore leaves the slot not present, and opt() later
            // yields nullopt.
            if (item->value.empty()) break;  // an empty item means the field is absent
            [[fallthrough]];
        case Kind::Text: {
            auto s = decode_string_value(item->value);
            if (!s) return fail(s.error());
            slot.text = std::move(*s);
            slot.present = true;
            break;
        }
        case Kind::Bytes: {
            auto b = decode_bytes_value(item->value);
            if (!b) return fail(b.error());
            slot.bytes = std::move(*b);
            slot.present = true;
            break;
        }
        case Kind::U64:
            // The tags header gives these time items as u64 BE with item length exactly 8; any
            // other length fails rather than being padded or cut.
            if (item->value.size() != 8) return fail("expected 8 bytes for u64");
            slot.u64 = util::get_u64(item->value.data());
            slot.present = true;
            break;
        }
    }
    // A row is required exactly when its missing text is non-empty; the first required row that is
    // absent, in table order, gives the error.
    for (std::size_t i = 0; i < N; ++i)
        if (!specs[i].missing.empty() && !slots[i].present) return fail(specs[i].missing);
    return slots;
}

// Turns a slot into an optional text and moves the text out, so each slot is read once.
std::optional<std::string> opt(Slot& s) {
    if (!s.present) return std::nullopt;
    return std::move(s.text);
}

}  // namespace

util::Result<DebtorCreatedPayload> decode_debtor_created(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // Rows 0 and 1 are required; rows 2 to 4 are optional and map to the three optional members in
    // this order.
    static constexpr std::array<FieldSpec, 5> specs{{
        {t::kDebtorName, Kind::Text, "missing required DEBTOR_CREATED field: name"},
        {t::kDebtorSurname, Kind::Text, "missing required DEBTOR_CREATED field: surname"},
        {t::kDebtorEmail, Kind::OptionalText, {}},
        {t::kDebtorPhone, Kind::OptionalText, {}},
        {t::kDebtorDataJson, Kind::OptionalText, {}},
    }};
    auto s = walk_flat(payload, specs, "DEBTOR_CREATED");
    if (!s) return fail(s.error());
    auto& f = *s;
    // Table order and struct member order match, so f[i] fills the i-th member.
    return DebtorCreatedPayload{std::move(f[0].text), std::move(f[1].text), opt(f[2]), opt(f[3]), opt(f[4])};
}

util::Result<ActionCreatedPayload> decode_action_created(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // Three required texts, then four optional ones; the encoder always writes data_json, but the
    // decoder still accepts it missing.
    static constexpr std::array<FieldSpec, 7> specs{{
        {t::kActionDebtorId, Kind::Text, "missing required ACTION_CREATED field: debtor_id"},
        {t::kActionType, Kind::Text, "missing required ACTION_CREATED field: action_type"},
        {t::kActionStatus, Kind::Text, "missing required ACTION_CREATED field: status"},
        {t::kActionAssignedTo, Kind::OptionalText, {}},
        {t::kActionDueDate, Kind::OptionalText, {}},
        {t::kActionDescription, Kind::OptionalText, {}},
        {t::kActionDataJson, Kind::OptionalText, {}},
    }};
    auto s = walk_flat(payload, specs, "ACTION_CREATED");
    if (!s) return fail(s.error());
    auto& f = *s;
    // f[0..2] are the required texts; f[3..6] become the optionals through opt().
    return ActionCreatedPayload{std::move(f[0].text), std::move(f[1].text), std::move(f[2].text),
                                opt(f[3]), opt(f[4]), opt(f[5]), opt(f[6])};
}

util::Result<CommunicationLoggedPayload> decode_communication_logged(
    std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // created_by comes after the optional duration in the table, so slot 5 is required although
    // slot 4 is not.
    static constexpr std::array<FieldSpec, 6> specs{{
        {t::kCommDebtorId, Kind::Text, "missing required field: debtor_id"},
        {t::kCommType, Kind::Text, "missing required field: communication_type"},
        {t::kCommDirection, Kind::Text, "missing required field: direction"},
        {t::kCommContent, Kind::Text, "missing required field: content"},
        {t::kCommDuration, Kind::OptionalText, {}},
        {t::kCommCreatedBy, Kind::Text, "missing required field: created_by"},
    }};
    auto s = walk_flat(payload, specs, "COMMUNICATION_LOGGED");
    if (!s) return fail(s.error());
    auto& f = *s;
    // Members are filled in table order; only f[4] may be absent.
    return CommunicationLoggedPayload{std::move(f[0].text), std::move(f[1].text), std::move(f[2].text),
                                      std::move(f[3].text), opt(f[4]),            std::move(f[5].text)};
}

util::Result<ConnectorEnabledPayload> decode_connector_enabled(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // Every row here is required, and the row kinds mix text, bytes and u64.
    static constexpr std::array<FieldSpec, 5> specs{{
        {t::kConnectorCode, Kind::Text, "missing required field: connector_code"},
        {t::kConnectorTier, Kind::Text, "missing required field: tier"},
        {t::kConnectorCredential, Kind::Bytes, "missing required field: credential_value"},
        {t::kConnectorConfiguration, Kind::Text, "missing required field: configuration"},
        {t::kConnectorEnabledAt, Kind::U64, "missing required field: enabled_at"},
    }};
    auto s = walk_flat(payload, specs, "CONNECTOR_ENABLED");
    if (!s) return fail(s.error());
    auto& f = *s;
    // Slot 2 is read as Bytes, so its content sits in bytes, not text.
    return ConnectorEnabledPayload{std::move(f[0].text), std::move(f[1].text), std::move(f[2].bytes),
                                   std::move(f[3].text), f[4].u64};
}

util::Result<ConnectorDisabledPayload> decode_connector_disabled(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // Both fields are required.
    static constexpr std::array<FieldSpec, 2> specs{{
        {t::kConnectorCode, Kind::Text, "missing required field: connector_code"},
        {t::kConnectorDisabledAt, Kind::U64, "missing required field: disabled_at"},
    }};
    auto s = walk_flat(payload, specs, "CONNECTOR_DISABLED");
    if (!s) return fail(s.error());
    auto& f = *s;
    return ConnectorDisabledPayload{std::move(f[0].text), f[1].u64};
}

util::Result<ConnectorCredentialReplacedPayload> decode_connector_credential_replaced(
    std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // The time row uses a tag from sync_wire instead of sync_payload_tags.
    static constexpr std::array<FieldSpec, 4> specs{{
        {t::kConnectorCode, Kind::Text, "missing required field: connector_code"},
        {t::kConnectorCredential, Kind::Bytes, "missing required field: credential_value"},
        {t::kConnectorConfiguration, Kind::Text, "missing required field: configuration"},
        {sync_wire::kConnectorReplacedAtTag, Kind::U64, "missing required field: replaced_at"},
    }};
    auto s = walk_flat(payload, specs, "CONNECTOR_CREDENTIAL_REPLACED");
    if (!s) return fail(s.error());
    auto& f = *s;
    return ConnectorCredentialReplacedPayload{std::move(f[0].text), std::move(f[1].bytes), std::move(f[2].text),
                                              f[3].u64};
}

// Each top-level item must be a kChangeRecord; its value is a second TLV stream that holds one
// kFieldName and at most one kFieldValue, in either order.
util::Result<std::vector<ChangeRecord>> decode_entity_updated(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    std::vector<ChangeRecord> changes;
    Cursor outer{payload};
    while (outer.pos < payload.size()) {
        auto item = read_tlv(outer);
        if (!item) return fail(item.error());
        // No other top-level tag is allowed, so unknown items are never skipped.
        if (item->tag != t::kChangeRecord) return fail("unknown ENTITY_UPDATED field type " + hex4(item->tag));
        std::optional<std::string> name;
        std::optional<std::string> value;
        // Tracked apart from value, because an empty kFieldValue leaves value empty yet still
        // counts as seen for the duplicate check.
        bool value_seen = false;
        Cursor inner{item->value};
        while (inner.pos < item->value.size()) {
            auto in = read_tlv(inner);
            if (!in) return fail(in.error());
            if (in->tag == t::kFieldName) {
                if (name) return fail("duplicate field_name in change");
                auto s = decode_string_value(in->value);
                if (!s) return fail(s.error());
                name = std::move(*s);
            } else if (in->tag == t::kFieldValue) {
                if (value_seen) return fail("duplicate field_value in change");
                value_seen = true;
                // Length 0 means absent; any other length must be a valid length-prefixed UTF-8
                // string, so a 4-byte item holding prefix 0 decodes to "".
                if (!in->value.empty()) {
                    auto s = decode_string_value(in->value);
                    if (!s) return fail(s.error());
                    value = std::move(*s);
                }
            } else {
                return fail("unknown change record field type " + hex4(in->tag));
            }
        }
        // A change with only a value item, or an empty change item, is rejected here.
        if (!name) return fail("missing field_name in change");
        // Earlier names ascend strictly, so a binary search finds any earlier equal name.
        auto same = std::lower_bound(changes.begin(), changes.end(), *name,
                                     [](const ChangeRecord& c, const std::string& n) { return c.field_name < n; });
        // Example: after "a", "c", a name "c" is found by lower_bound and fails as a duplicate. A
        // name "b" is not found, so it goes on to the order check.
        if (same != changes.end() && same->field_name == *name)
            return fail("duplicate field_name in ENTITY_UPDATED: " + *name);
        // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
        if (!changes.empty() && changes.back().field_name.compare(*name) > 0)
            return fail("ENTITY_UPDATED change records out of order");
        // Records come out in ascending name order, the same order encode_entity_updated writes.
        changes.push_back(ChangeRecord{std::move(*name), std::move(value)});
    }
    // An empty payload, or one with no change items, fails here, after all items have been read.
    if (changes.empty()) return fail("ENTITY_UPDATED must carry at least one change");
    return changes;
}

}  // namespace sync_parse

namespace sync_events {

namespace tags = sync_payload_tags;

namespace {

// Appends one item whose value is the length-prefixed form of `value`.
void put_lp_item(util::Bytes& out, std::uint16_t tag, std::span<const std::uint8_t> value) {
    // Item length counts the 4-byte prefix as well. Example: text "Ann" gives tag, length 7,
    // prefix 3, then 3 bytes, 13 bytes in all.
    util::put_u16(out, tag);
    util::put_u32(out, static_cast<std::uint32_t>(value.size() + tags::kLengthPrefixSize));
    util::put_lp_bytes(out, value);
}
// Text is written as its raw bytes, with no UTF-8 check here; the decoder runs that check on
// receipt.
void put_text_item(util::Bytes& out, std::uint16_t tag, std::string_view text) {
    put_lp_item(out, tag, util::as_bytes(text));
}
// nullopt writes no item at all, while an empty string_view writes a 4-byte item that decodes as a
// present "".
void put_opt_text_item(util::Bytes& out, std::uint16_t tag, std::optional<std::string_view> text) {
    if (text) put_text_item(out, tag, *text);
}
// Value length is fixed at 8, which the decoder's U64 row requires.
void put_time_item(util::Bytes& out, std::uint16_t tag, std::uint64_t ms) {
    util::put_u16(out, tag);
    util::put_u32(out, static_cast<std::uint32_t>(tags::kTimeValueSize));
    util::put_u64(out, ms);
}

}  // namespace

// Gives the same u32-prefixed form that decode_bytes_value and decode_string_value take apart.
util::Bytes encode_len_prefixed(std::span<const std::uint8_t> bytes) {
    util::Bytes out;
    out.reserve(bytes.size() + tags::kLengthPrefixSize);
    util::put_lp_bytes(out, bytes);
    return out;
}

// Text form of the function above, over the same bytes.
util::Bytes encode_len_prefixed(std::string_view text) { return encode_len_prefixed(util::as_bytes(text)); }

// Items are written in table order, which the decoder does not require; optional fields that are
// nullopt are left out.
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

// data_json is taken as plain text and always written, even though the decoder treats it as
// optional.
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

// duration, when given, is written as is; its numeric form is not checked here.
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

// Sorts pointers, so the caller's vector is left in place; stable_sort keeps equal names in input
// order.
util::Bytes encode_entity_updated(const std::vector<ChangeRecord>& changes) {
    // Byte order of the names: std::string compares through char_traits<char>, which compares
    // as unsigned char, and a prefix sorts first.
    std::vector<const ChangeRecord*> sorted;
    sorted.reserve(changes.size());
    for (const auto& c : changes) sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ChangeRecord* a, const ChangeRecord* b) { return a->field_name < b->field_name; });
    util::Bytes out;
    // Each change is built in its own buffer first, so the outer item length is known before the
    // outer header is written.
    for (const ChangeRecord* c : sorted) {
        util::Bytes inner;
        put_text_item(inner, tags::kFieldName, c->field_name);
        // A present value, even "", is written with a length prefix (item length at least 4). An
        // absent value gets an empty item, which the decoder reads back as nullopt.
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

// Fields go out in the decoder's table order; the credential uses the length-prefixed bytes form,
// the time uses the fixed 8-byte form.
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

// The two required CONNECTOR_DISABLED fields are the code as text and the time as a fixed 8-byte
// item.
util::Bytes encode_connector_disabled(std::string_view connector_code, std::uint64_t disabled_at_ms) {
    util::Bytes out;
    put_text_item(out, tags::kConnectorCode, connector_code);
    put_time_item(out, tags::kConnectorDisabledAt, disabled_at_ms);
    return out;
}

}  // namespace sync_events
