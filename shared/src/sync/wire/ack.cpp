/*
 * Encodes and strictly decodes SYNC_ACK frames. Encoding builds a TLV plaintext holding the
 * message id, the outcome count and one nested record per outcome, then seals it. Decoding opens
 * the envelope and walks the TLV items with next_ack_item. It rejects duplicates, wrong sizes,
 * unknown tags and a count that differs from the number of records. Nested outcome records are
 * walked by the same helper, with their own prefix in the error texts.
 */
#include "sync/wire/ack.hpp"

#include "sync/wire/failure.hpp"
#include "sync/wire/format.hpp"
#include "util/result.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>

namespace sync_handshake {
namespace {

using sync_wire::fail;
using sync_wire::hex4;

// Writes the id, then the count, then the records; the decoder accepts the items in any order but
// checks the count against the records it actually finds.
util::Bytes ack_plaintext(const util::UuidBytes& message_id, const std::vector<AckOutcome>& outcomes) {
    namespace t = sync_wire::ack_tag;
    util::TlvWriter w;
    w.item(t::kAcknowledgedMessageId, message_id);
    w.u32(t::kOutcomeCount, static_cast<std::uint32_t>(outcomes.size()));
    for (const auto& o : outcomes) {
        util::TlvWriter rec;
        rec.item(t::kOutcomeEventId, o.event_id);
        rec.u8(t::kOutcome, static_cast<std::uint8_t>(o.outcome));
        w.item(t::kOutcomeRecord, rec.bytes());
    }
    return w.take();
}

}  // namespace

util::Result<util::Bytes> encode_sync_ack(KeyView key, const util::UuidBytes& message_id,
                                          const std::vector<AckOutcome>& outcomes) {
    // The public encoder only draws a fresh nonce and defers to the fixed-nonce variant, so both
    // produce identical bytes for the same nonce.
    return testing::encode_sync_ack(key, fresh_nonce(), message_id, outcomes);
}

util::Result<SyncAck> decode_sync_ack(KeyView key, std::span<const std::uint8_t> frame) {
    auto plain = open_envelope(MessageType::SyncAck, key, frame);
    if (!plain) return fail(plain.error());
    return decode_sync_ack_plaintext(*plain);
}

namespace {

// One TLV step of the SYNC_ACK walker, with the caller's prefix on its two texts.
struct AckItem {
    std::uint16_t tag;
    std::span<const std::uint8_t> value;
};
util::Result<AckItem> next_ack_item(std::span<const std::uint8_t> in, std::size_t& pos,
                                    std::string_view prefix) {
    // A header is 6 bytes: a 16-bit tag and a 32-bit length. Bounds are checked by subtracting
    // from the remaining size, never by adding to pos, so nothing overflows. Example: with 10
    // bytes left and len 5, 10-6=4 < 5 gives a truncated value.
    if (in.size() - pos < 6) return fail(fmt::format("{}: truncated TLV header", prefix));
    std::uint16_t tag = util::get_u16(in.data() + pos);
    std::uint32_t len = util::get_u32(in.data() + pos + 2);
    if (in.size() - pos - 6 < len) return fail(fmt::format("{}: truncated TLV value", prefix));
    AckItem item{tag, in.subspan(pos + 6, len)};
    // pos only moves past an item whose length was checked, so it never passes in.size() and the
    // loop conditions stay valid.
    pos += 6 + std::size_t{len};
    return item;
}

util::Result<AckOutcome> decode_outcome_record(std::span<const std::uint8_t> value) {
    namespace t = sync_wire::ack_tag;
    constexpr std::string_view kPrefix = "SYNC_ACK outcome";
    if (value.empty()) return fail("SYNC_ACK outcome: missing event_id");
    AckOutcome out;
    bool have_id = false, have_outcome = false;
    std::size_t pos = 0;
    while (pos < value.size()) {
        auto item = next_ack_item(value, pos, kPrefix);
        if (!item) return fail(item.error());
        if (item->tag == t::kOutcomeEventId) {
            if (have_id) return fail("SYNC_ACK outcome: duplicate event_id");
            if (item->value.size() != 16) return fail("SYNC_ACK outcome: event_id must be 16 bytes");
            std::memcpy(out.event_id.data(), item->value.data(), 16);
            have_id = true;
        } else if (item->tag == t::kOutcome) {
            if (have_outcome) return fail("SYNC_ACK outcome: duplicate outcome");
            if (item->value.size() != 1) return fail("SYNC_ACK outcome: outcome must be u8");
            std::uint8_t code = item->value[0];
            // Only codes 0 to 2 are defined (Accepted, AlreadyKnown, Rejected); a higher code is
            // refused instead of being cast to an unnamed enum value.
            if (code > 2) return fail(fmt::format("unknown ACK outcome 0x{:02x}", code));
            out.outcome = static_cast<OutcomeCode>(code);
            have_outcome = true;
        } else {
            return fail("SYNC_ACK outcome: unknown field " + hex4(item->tag));
        }
    }
    if (!have_id) return fail("SYNC_ACK outcome: missing event_id");
    if (!have_outcome) return fail("SYNC_ACK outcome: missing outcome");
    return out;
}

}  // namespace

util::Result<SyncAck> decode_sync_ack_plaintext(std::span<const std::uint8_t> plaintext) {
    namespace t = sync_wire::ack_tag;
    SyncAck ack;
    bool have_id = false;
    // optional separates a missing count from a count of zero, so an acknowledgement with no
    // outcomes must still carry outcome_count 0.
    std::optional<std::uint32_t> count;
    std::size_t pos = 0;
    while (pos < plaintext.size()) {
        auto item = next_ack_item(plaintext, pos, "SYNC_ACK");
        if (!item) return fail(item.error());
        switch (item->tag) {
        case t::kAcknowledgedMessageId:
            if (have_id) return fail("SYNC_ACK: duplicate acknowledged_message_id");
            if (item->value.size() != 16) return fail("SYNC_ACK: acknowledged_message_id must be 16 bytes");
            std::memcpy(ack.acknowledged_message_id.data(), item->value.data(), 16);
            have_id = true;
            break;
        case t::kOutcomeCount:
            if (count) return fail("SYNC_ACK: duplicate outcome_count");
            if (item->value.size() != 4) return fail("SYNC_ACK: outcome_count must be u32");
            count = util::get_u32(item->value.data());
            break;
        case t::kOutcomeRecord: {
            auto rec = decode_outcome_record(item->value);
            if (!rec) return fail(rec.error());
            ack.outcomes.push_back(*rec);
            break;
        }
        default: return fail("SYNC_ACK: unknown field type " + hex4(item->tag));
        }
    }
    if (!have_id) return fail("SYNC_ACK: missing acknowledged_message_id");
    if (!count) return fail("SYNC_ACK: missing outcome_count");
    // Example: outcome_count 3 with two 0x1203 records fails with "outcome_count 3 does not match
    // 2 outcome records".
    if (*count != ack.outcomes.size())
        return fail(fmt::format("SYNC_ACK: outcome_count {} does not match {} outcome records", *count,
                                ack.outcomes.size()));
    return ack;
}

namespace testing {

util::Result<util::Bytes> encode_sync_ack(KeyView key, const Nonce& nonce,
                                          const util::UuidBytes& message_id,
                                          const std::vector<AckOutcome>& outcomes) {
    return seal_envelope(MessageType::SyncAck, key, nonce, ack_plaintext(message_id, outcomes));
}

}  // namespace testing

}  // namespace sync_handshake
