/*
 * Converts one event record between its nine-item TLV form and the EventRecord struct.
 * decode_event_record reads items with read_tlv until the input ends and accepts them in any
 * order. It keeps a bit mask of the tags it has seen, so it can refuse a repeat and report the
 * first missing field. encode_event_record writes the nine items in tag order through TlvWriter,
 * and the struct overload only forwards its fields.
 */
#include "sync/wire/event_record.hpp"

#include "sync/wire/failure.hpp"
#include "sync/wire/format.hpp"
#include "sync/wire/tlv.hpp"
#include "util/result.hpp"

#include <fmt/format.h>

#include <cstring>

namespace sync_parse {
namespace {

using sync_wire::fail;
using sync_wire::hex4;

}  // namespace

util::Result<EventRecord> decode_event_record(std::span<const std::uint8_t> bytes) {
    namespace t = sync_wire::record_tag;
    EventRecord rec;
    // Tag 0x1101 maps to bit 0 and tag 0x1109 to bit 8. For example, 0x1105 (event_type) sets
    // 0x10. An unknown tag gets a zero bit.
    std::uint16_t seen = 0;  // bit (tag - 0x1101) for each of the nine tags
    Cursor cur{bytes};
    while (cur.pos < bytes.size()) {
        auto item = read_tlv(cur);
        if (!item) return fail(item.error());
        const std::uint16_t tag = item->tag;
        const bool known = tag >= t::kEventId && tag <= t::kPayload;
        const std::uint16_t bit = known ? static_cast<std::uint16_t>(1u << (tag - t::kEventId)) : 0;
        // Only a known tag can be seen twice: an unknown one fails at its first occurrence.
        if (known && (seen & bit)) return fail("duplicate event record field type " + hex4(tag));
        const auto v = item->value;
        switch (tag) {
        case t::kEventId:
            if (v.size() != 16) return fail(fmt::format("expected {} bytes, got {}", 16, v.size()));
            std::memcpy(rec.event_id.data(), v.data(), 16);
            break;
        // Device id, entity id and payload take a value of any length, zero included.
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
        // Only known tags with a valid size reach this point. The bit set here is what the
        // duplicate check and the missing-field scan read.
        seen |= bit;
    }
    // The array is indexed by bit position, so its texts must stay in tag order: index 2 is
    // sequence, tag 0x1103. Empty input reaches the loop below with nothing seen and fails with
    // "missing event_id".
    static constexpr const char* kMissing[] = {"missing event_id",      "missing device_id",  "missing sequence",
                                               "missing logical_clock", "missing event_type", "missing entity_type",
                                               "missing entity_id",     "missing created_at", "missing payload"};
    for (unsigned i = 0; i < 9; ++i)
        if (!(seen & (1u << i))) return fail(kMissing[i]);
    return rec;
}

}  // namespace sync_parse

namespace sync_handshake {

util::Bytes encode_event_record(const util::UuidBytes& event_id, std::span<const std::uint8_t> device_id,
                                std::uint64_t sequence, std::uint64_t logical_clock, std::uint16_t event_type,
                                std::uint8_t entity_type, std::span<const std::uint8_t> entity_id,
                                std::uint64_t created_at, std::span<const std::uint8_t> payload) {
    namespace t = sync_wire::record_tag;
    util::TlvWriter w;
    // The items are written in tag order 0x1101..0x1109, although the decoder accepts them in any
    // order.
    w.item(t::kEventId, event_id);
    w.item(t::kDeviceId, device_id);
    w.u64(t::kSequence, sequence);
    w.u64(t::kLogicalClock, logical_clock);
    w.u16(t::kEventType, event_type);
    w.u8(t::kEntityType, entity_type);
    w.item(t::kEntityId, entity_id);
    w.u64(t::kCreatedAt, created_at);
    w.item(t::kPayload, payload);
    return w.take();
}

util::Bytes encode_event_record(const sync_parse::EventRecord& r) {
    return encode_event_record(r.event_id, r.device_id, r.sequence, r.logical_clock, r.event_type, r.entity_type,
                               r.entity_id, r.created_at, r.payload);
}

}  // namespace sync_handshake
