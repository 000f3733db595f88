/*
 * Decodes the opened SYNC_MESSAGE plaintext into a message id and its event records, and on the
 * sending side builds that plaintext and seals or opens the envelope around it. Sending runs
 * build_sync_message_plaintext, then seal_envelope under a fresh nonce, or a fixed one through the
 * testing overload. Receiving runs open_sync_message, which checks the frame header before
 * decrypting, then decode_sync_message on the plaintext.
 */
#include "sync/wire/sync_message.hpp"

#include "sync/wire/failure.hpp"
#include "sync/wire/format.hpp"
#include "sync/wire/tlv.hpp"
#include "util/result.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>

namespace sync_parse {
namespace {

using sync_wire::fail;
using sync_wire::hex4;

}  // namespace

util::Result<SyncMessage> decode_sync_message(std::span<const std::uint8_t> plaintext) {
    namespace t = sync_wire::msg_tag;
    SyncMessage msg;
    bool have_id = false;
    std::optional<std::uint32_t> count;
    Cursor cur{plaintext};
    // Fields may come in any order. The loop ends only when the cursor sits exactly at the end,
    // because read_tlv fails on any trailing partial item.
    while (cur.pos < plaintext.size()) {
        auto item = read_tlv(cur);
        if (!item) return fail(item.error());
        const auto v = item->value;
        switch (item->tag) {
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
        case t::kEventRecord: {
            // Each record is fully decoded here, so one bad record fails the whole message and no
            // partial record list is returned.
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
    // The count is checked only after the loop, so it may come before or after the records; a
    // count of 2 with one 0x1003 item fails here.
    if (*count != msg.records.size())
        return fail(fmt::format("event_count {} does not match {} event records", *count, msg.records.size()));
    return msg;
}

}  // namespace sync_parse

namespace sync_handshake {
namespace {

using sync_wire::fail;
using sync_wire::kFrameHeaderSize;
using sync_wire::kMinEnvelopeFrame;

}  // namespace

util::Bytes build_sync_message_plaintext(const util::UuidBytes& message_id, const std::vector<util::Bytes>& records) {
    namespace t = sync_wire::msg_tag;
    util::TlvWriter w;
    w.item(t::kMessageId, message_id);
    w.u32(t::kEventCount, static_cast<std::uint32_t>(records.size()));
    for (const auto& r : records) w.item(t::kEventRecord, r);
    return w.take();
}

util::Result<util::Bytes> encode_sync_message(KeyView key, const util::UuidBytes& message_id,
                                              const std::vector<util::Bytes>& records) {
    // Goes through the testing overload, so fixed-nonce tests exercise the same sealing path with
    // only the nonce differing.
    return testing::encode_sync_message(key, fresh_nonce(), message_id, records);
}

util::Result<util::Bytes> open_sync_message(KeyView key, std::span<const std::uint8_t> frame) {
    if (frame.size() < kMinEnvelopeFrame) return fail("SYNC_MESSAGE too short");
    // The header is a u16 type code at offset 0 and a u32 length at offset 2, which must equal the
    // bytes after the header; both are checked before any decryption.
    if (util::get_u16(frame.data()) != sync_wire::code(MessageType::SyncMessage))
        return fail("SYNC_MESSAGE: unexpected type code");
    if (frame.size() - kFrameHeaderSize != util::get_u32(frame.data() + 2)) return fail("SYNC_MESSAGE: length mismatch");
    auto plain = decrypt_envelope(key, frame);
    // The decryption error's own text is dropped, and every envelope failure reports this one
    // text.
    if (!plain) return fail("SYNC_MESSAGE: decryption failed");
    return std::move(*plain);
}

namespace testing {

util::Result<util::Bytes> encode_sync_message(KeyView key, const Nonce& nonce,
                                              const util::UuidBytes& message_id,
                                              const std::vector<util::Bytes>& records) {
    return seal_envelope(MessageType::SyncMessage, key, nonce, build_sync_message_plaintext(message_id, records));
}

}  // namespace testing

}  // namespace sync_handshake
