/*
 * Decodes the plaintext sync formats built from TLV items (u16 tag, u32 length, value): a
 * SYNC_MESSAGE, each event record inside it, and the payloads of the event types. read_tlv walks
 * every level. Text and bytes values inside items carry their own u32 length prefix, checked by
 * length_prefixed, and text also goes through is_valid_utf8. Flat payloads are described by a
 * FieldSpec table, and walk_flat decodes them into Slots whose indexes follow that table.
 * ENTITY_UPDATED is a sorted list of nested change records. Decoders stop at the first problem
 * with a text error, and unknown tags are refused at every level.
 */
#include "sync/wire/parse.hpp"

#include "sync/wire/payload_tags.hpp"
#include "sync/wire/format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace sync_parse {
namespace {

// Builds the error side of std::expected from any string-like text, so each error path can return
// it directly.
template <typename T>
std::unexpected<std::string> fail(T&& text) {
    return std::unexpected<std::string>(std::string(std::forward<T>(text)));
}

// Formats tags for error texts: 258 becomes "0x0102".
std::string hex4(std::uint16_t v) { return fmt::format("0x{:04x}", v); }

// Copies the bytes with no UTF-8 check; decode_string_value checks them before calling it.
std::string as_string(std::span<const std::uint8_t> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Shared by the bytes and the text kinds: checks the prefix, returns the n bytes after it.
std::expected<std::span<const std::uint8_t>, std::string> length_prefixed(std::span<const std::uint8_t> value,
                                                                         const char* kind) {
    // The prefix must equal the bytes that follow it exactly. A 7-byte value with prefix 3 returns
    // its last 3 bytes, while prefix 2 or 4 gives "length prefix mismatch".
    if (value.size() < 4) return fail(fmt::format("{} value too short for length prefix", kind));
    std::uint32_t n = util::get_u32(value.data());
    if (value.size() - 4 != n) return fail(fmt::format("{} value length prefix mismatch", kind));
    return value.subspan(4);
}

// ---- Flat payload decoding, table driven ----

enum class Kind { Text, OptionalText, Bytes, U64 };

// One row per accepted tag. A row's position in the table is also its Slot's index in walk_flat's
// result.
struct FieldSpec {
    std::uint16_t tag;
    Kind kind;
    std::string_view missing;  // text when a required field is missing; empty for optional ones
};

// present stays false for a field that never appeared and for an OptionalText item that was empty.
struct Slot {
    bool present = false;
    std::string text;
    util::Bytes bytes;
    std::uint64_t u64 = 0;
};

template <std::size_t N>
std::expected<std::array<Slot, N>, std::string> walk_flat(std::span<const std::uint8_t> payload,
                                                         const std::array<FieldSpec, N>& specs,
                                                         std::string_view event_name) {
    // seen keeps every tag met so far; a linear search suffices because a table holds at most
    // seven tags.
    std::array<Slot, N> slots{};
    std::vector<std::uint16_t> seen;
    Cursor cur{payload};
    while (cur.pos < payload.size()) {
        auto item = read_tlv(cur);
        if (!item) return fail(item.error());
        // The duplicate test runs before the lookup, and an empty OptionalText item is still
        // recorded, so a second item with that tag fails.
        if (std::find(seen.begin(), seen.end(), item->tag) != seen.end())
            return fail("duplicate field type " + hex4(item->tag));
        seen.push_back(item->tag);
        auto spec = std::find_if(specs.begin(), specs.end(), [&](const FieldSpec& s) { return s.tag == item->tag; });
        if (spec == specs.end()) return fail(fmt::format("unknown {} field type {}", event_name, hex4(item->tag)));
        // The slot is picked by the spec's position, so the decoders read f[i] in the order of
        // their tables.
        Slot& slot = slots[static_cast<std::size_t>(spec - specs.begin())];
        switch (spec->kind) {
        case Kind::OptionalText:
            if (item->value.empty()) break;  // an empty item means the field is absent
            [[fallthrough]];
        case Kind::Text: {
            // A Text item must hold a length-prefixed string, so an empty Text item fails with
            // "string value too short for length prefix".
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
            // U64 values are bare 8-byte big-endian numbers with no length prefix.
            if (item->value.size() != 8) return fail("expected 8 bytes for u64");
            slot.u64 = util::get_u64(item->value.data());
            slot.present = true;
            break;
        }
    }
    // Required fields are checked only after the whole payload is read, in table order. An empty
    // DEBTOR_CREATED payload therefore reports the name field first.
    for (std::size_t i = 0; i < N; ++i)
        if (!specs[i].missing.empty() && !slots[i].present) return fail(specs[i].missing);
    return slots;
}

// Moves the text out, so each slot must be read only once.
std::optional<std::string> opt(Slot& s) {
    if (!s.present) return std::nullopt;
    return std::move(s.text);
}

}  // namespace

// Checks the UTF-8 rules, with no overlong forms, no surrogates and nothing above U+10FFFF. For
// example, C3 A9 passes as one two-byte sequence.
bool is_valid_utf8(std::span<const std::uint8_t> b) {
    std::size_t i = 0;
    const std::size_t n = b.size();
    while (i < n) {
        std::uint8_t c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // Lead bytes C0, C1 and F5 to FF, and stray continuation bytes 80 to BF, all reach the
        // final else and fail.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;        // no overlong forms
            else if (c == 0xED) hi = 0x9F;   // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;        // no overlong forms
            else if (c == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
        } else {
            return false;
        }
        // The whole sequence must fit before any of it is read, so a lone trailing C3 fails here.
        if (n - i < len) return false;
        // Only the second byte's range depends on the lead byte: E0 80 80 fails (80 < A0), ED A0
        // 80 fails (A0 > 9F) and F4 90 80 80 fails (90 > 8F).
        if (b[i + 1] < lo || b[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((b[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::expected<Tlv, std::string> read_tlv(Cursor& cur) {
    const std::size_t size = cur.data.size();
    // pos > size is tested first, so size - pos cannot wrap.
    if (cur.pos > size || size - cur.pos < 6) return fail("truncated TLV header");
    std::uint16_t tag = util::get_u16(cur.data.data() + cur.pos);
    std::uint32_t len = util::get_u32(cur.data.data() + cur.pos + 2);
    // After the header check this subtraction cannot wrap, and a length of up to 2^32-1 is
    // compared with the bytes left.
    if (size - cur.pos - 6 < len) return fail("truncated TLV value");
    // The value is a view into cur.data, valid only while the caller's buffer lives.
    Tlv item{tag, cur.data.subspan(cur.pos + 6, len)};
    // The sum is taken in std::size_t, so 6 plus a length near 2^32 does not wrap in 32 bits.
    cur.pos += 6 + std::size_t{len};
    return item;
}

std::expected<util::Bytes, std::string> decode_bytes_value(std::span<const std::uint8_t> value) {
    auto body = length_prefixed(value, "bytes");
    if (!body) return fail(body.error());
    return util::Bytes(body->begin(), body->end());
}

std::expected<std::string, std::string> decode_string_value(std::span<const std::uint8_t> value) {
    auto body = length_prefixed(value, "string");
    if (!body) return fail(body.error());
    if (!is_valid_utf8(*body)) return fail("string value is not valid UTF-8");
    return as_string(*body);
}

std::expected<EventRecord, std::string> decode_event_record(std::span<const std::uint8_t> bytes) {
    namespace t = sync_wire::record_tag;
    EventRecord rec;
    // Nine tags, so nine bits of a u16 suffice.
    std::uint16_t seen = 0;  // bit (tag - 0x1101) for each of the nine tags
    Cursor cur{bytes};
    while (cur.pos < bytes.size()) {
        auto item = read_tlv(cur);
        if (!item) return fail(item.error());
        const std::uint16_t tag = item->tag;
        const bool known = tag >= t::kEventId && tag <= t::kPayload;
        // Tags outside the range get bit 0, so they never mark seen; the default case refuses
        // them.
        const std::uint16_t bit = known ? static_cast<std::uint16_t>(1u << (tag - t::kEventId)) : 0;
        // Only a known tag can be seen twice: an unknown one fails at its first occurrence.
        if (known && (seen & bit)) return fail("duplicate event record field type " + hex4(tag));
        const auto v = item->value;
        switch (tag) {
        case t::kEventId:
            // event_id must be exactly 16 bytes. device_id, entity_id and payload below take any
            // length, even zero, as raw bytes with no inner prefix.
            if (v.size() != 16) return fail(fmt::format("expected {} bytes, got {}", 16, v.size()));
            std::memcpy(rec.event_id.data(), v.data(), 16);
            break;
        case t::kDeviceId: rec.device_id.assign(v.begin(), v.end()); break;
        case t::kEntityId: rec.entity_id.assign(v.begin(), v.end()); break;
        case t::kPayload: rec.payload.assign(v.begin(), v.end()); break;
        case t::kSequence:
        case t::kLogicalClock:
        case t::kCreatedAt: {
            if (v.size() != 8) return fail("expected 8 bytes for u64");
            std::uint64_t x = util::get_u64(v.data());
            (tag == t::kSequence ? rec.sequence : tag == t::kLogicalClock ? rec.logical_clock : rec.created_at) = x;
            break;
        }
        case t::kEventType:
            if (v.size() != 2) return fail("expected 2 bytes for u16");
            rec.event_type = util::get_u16(v.data());
            break;
        case t::kEntityType:
            if (v.size() != 1) return fail("expected 1 byte for u8");
            rec.entity_type = v[0];
            break;
        default: return fail("unknown event record field type " + hex4(tag));
        }
        // The bit is set only after the value decoded, so a failed field never counts as seen.
        seen |= bit;
    }
    // Entry i names the field whose tag is kEventId + i, so this list must follow record_tag's
    // numbering. The first absent field is reported.
    static constexpr const char* kMissing[] = {"missing event_id",      "missing device_id",  "missing sequence",
                                               "missing logical_clock", "missing event_type", "missing entity_type",
                                               "missing entity_id",     "missing created_at", "missing payload"};
    for (unsigned i = 0; i < 9; ++i)
        if (!(seen & (1u << i))) return fail(kMissing[i]);
    return rec;
}

std::expected<SyncMessage, std::string> decode_sync_message(std::span<const std::uint8_t> plaintext) {
    namespace t = sync_wire::msg_tag;
    SyncMessage msg;
    bool have_id = false;
    std::optional<std::uint32_t> count;
    Cursor cur{plaintext};
    while (cur.pos < plaintext.size()) {
        auto item = read_tlv(cur);
        if (!item) return fail(item.error());
        const auto v = item->value;
        switch (item->tag) {
        // message_id and event_count may each appear once, anywhere among the records.
        case t::kMessageId:
            if (have_id) return fail("duplicate message_id");
            if (v.size() != 16) return fail(fmt::format("expected {} bytes, got {}", 16, v.size()));
            std::memcpy(msg.message_id.data(), v.data(), 16);
            have_id = true;
            break;
        case t::kEventCount:
            if (count) return fail("duplicate event_count");
            if (v.size() != 4) return fail("expected 4 bytes for u32");
            count = util::get_u32(v.data());
            break;
        // Event records may repeat. Each is decoded in full when it arrives, and its first error
        // ends the whole message.
        case t::kEventRecord: {
            auto rec = decode_event_record(v);
            if (!rec) return fail(rec.error());
            msg.records.push_back(std::move(*rec));
            break;
        }
        default: return fail("unknown SYNC_MESSAGE field type " + hex4(item->tag));
        }
    }
    if (!have_id) return fail("missing message_id");
    if (!count) return fail("missing event_count");
    // The count is compared only after every record is read: event_count 2 with three records
    // fails with "event_count 2 does not match 3 event records".
    if (*count != msg.records.size())
        return fail(fmt::format("event_count {} does not match {} event records", *count, msg.records.size()));
    return msg;
}

// ---- Payloads ----

std::expected<DebtorCreatedPayload, std::string> decode_debtor_created(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // The constructor below reads f[0] to f[4] in table order, so a reorder here needs the same
    // reorder there.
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
    // Required texts are moved out directly, because walk_flat already checked them; opt turns
    // absent optional ones into nullopt.
    return DebtorCreatedPayload{std::move(f[0].text), std::move(f[1].text), opt(f[2]), opt(f[3]), opt(f[4])};
}

std::expected<ActionCreatedPayload, std::string> decode_action_created(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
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
    return ActionCreatedPayload{std::move(f[0].text), std::move(f[1].text), std::move(f[2].text),
                                opt(f[3]), opt(f[4]), opt(f[5]), opt(f[6])};
}

std::expected<CommunicationLoggedPayload, std::string> decode_communication_logged(
    std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // The created_by row comes last, after the optional duration, and the constructor's argument
    // order follows the same layout.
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
    return CommunicationLoggedPayload{std::move(f[0].text), std::move(f[1].text), std::move(f[2].text),
                                      std::move(f[3].text), opt(f[4]),            std::move(f[5].text)};
}

std::expected<ConnectorEnabledPayload, std::string> decode_connector_enabled(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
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
    // The credential is the one Bytes field, taken from the bytes member, and enabled_at is taken
    // from u64.
    return ConnectorEnabledPayload{std::move(f[0].text), std::move(f[1].text), std::move(f[2].bytes),
                                   std::move(f[3].text), f[4].u64};
}

std::expected<ConnectorDisabledPayload, std::string> decode_connector_disabled(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // Connector tags are shared across the three connector events. A tag missing from this table,
    // such as the tier tag, fails as an unknown CONNECTOR_DISABLED field.
    static constexpr std::array<FieldSpec, 2> specs{{
        {t::kConnectorCode, Kind::Text, "missing required field: connector_code"},
        {t::kConnectorDisabledAt, Kind::U64, "missing required field: disabled_at"},
    }};
    auto s = walk_flat(payload, specs, "CONNECTOR_DISABLED");
    if (!s) return fail(s.error());
    auto& f = *s;
    return ConnectorDisabledPayload{std::move(f[0].text), f[1].u64};
}

std::expected<ConnectorCredentialReplacedPayload, std::string> decode_connector_credential_replaced(
    std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    // The replaced-at tag comes from sync_wire rather than sync_payload_tags; the other three rows
    // match CONNECTOR_ENABLED's.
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

// Each outer item must be a change record holding a field_name and at most one field_value. The
// records must be in strictly ascending name order, compared as unsigned bytes.
std::expected<std::vector<ChangeRecord>, std::string> decode_entity_updated(std::span<const std::uint8_t> payload) {
    namespace t = sync_payload_tags;
    std::vector<ChangeRecord> changes;
    Cursor outer{payload};
    while (outer.pos < payload.size()) {
        auto item = read_tlv(outer);
        if (!item) return fail(item.error());
        if (item->tag != t::kChangeRecord) return fail("unknown ENTITY_UPDATED field type " + hex4(item->tag));
        std::optional<std::string> name;
        std::optional<std::string> value;
        bool value_seen = false;
        Cursor inner{item->value};
        // The inner loop reads only the change record's own value, so a malformed inner item
        // cannot read into the next record.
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
                // An empty field_value item means a null value, just like a missing one, but it
                // still counts toward the duplicate test.
                if (!in->value.empty()) {
                    auto s = decode_string_value(in->value);
                    if (!s) return fail(s.error());
                    value = std::move(*s);
                }
            } else {
                return fail("unknown change record field type " + hex4(in->tag));
            }
        }
        if (!name) return fail("missing field_name in change");
        // Earlier names ascend strictly, so a binary search finds any earlier equal name.
        auto same = std::lower_bound(changes.begin(), changes.end(), *name,
                                     [](const ChangeRecord& c, const std::string& n) { return c.field_name < n; });
        // A repeat of an earlier name, such as "a" then "a", is caught here and reported with the
        // name.
        if (same != changes.end() && same->field_name == *name)
            return fail("duplicate field_name in ENTITY_UPDATED: " + *name);
        // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
        if (!changes.empty() && changes.back().field_name.compare(*name) > 0)
            return fail("ENTITY_UPDATED change records out of order");
        // With names "a", "c", "b", the search for "b" finds "c", which is not equal, and then "c"
        // > "b" fails the order test.
        changes.push_back(ChangeRecord{std::move(*name), std::move(value)});
    }
    // An empty payload, with no change records, fails here rather than returning an empty list.
    if (changes.empty()) return fail("ENTITY_UPDATED must carry at least one change");
    return changes;
}

}  // namespace sync_parse
