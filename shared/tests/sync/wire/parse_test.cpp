// Strict decoders of TLV items, event records, SYNC_MESSAGE plaintexts and change-event payloads.
#include <gtest/gtest.h>

#include "store/sync_events.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/payloads.hpp"
#include "sync/wire/sync_message.hpp"
#include "sync/wire/tlv.hpp"
#include "util/encoding.hpp"

#include <functional>
#include <string>
#include <vector>

using util::Bytes;

namespace {

// Builds a length-prefixed text value the way the decoders expect: a four-byte big-endian length
// and then the bytes, so "xyz" becomes 00000003 78797a.
Bytes lp(std::string_view s) {
    Bytes b;
    util::put_lp_text(b, s);
    return b;
}
// Plain bytes of the string with no prefix, for fixed or raw values such as entity ids and
// credentials.
Bytes raw(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Eight big-endian bytes, matching the u64 items in the expected encodings (7 is
// 0000000000000007).
Bytes u64b(std::uint64_t v) {
    Bytes b;
    util::put_u64(b, v);
    return b;
}
// One TLV item: a two-byte tag, a four-byte length and then the value, so item(0x0102, raw("xyz"))
// is nine bytes with the value starting at offset 6.
Bytes item(std::uint16_t tag, const Bytes& value) {
    util::TlvWriter w;
    w.item(tag, value);
    return w.take();
}
// Joins the parts in the order given; tests use this to reorder, duplicate or append items.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Spaces only group tag, length and value for reading and are dropped before decoding.
Bytes hex(std::string_view h) {
    std::string s;
    for (char c : h)
        if (c != ' ') s.push_back(c);
    return *util::from_hex(s);
}

// Fills every byte of the id with one value, so the expected encodings can show it as Bytes(16,
// fill).
util::UuidBytes id_of(std::uint8_t fill) {
    util::UuidBytes id;
    id.fill(fill);
    return id;
}

// The fixed fields make exact byte checks possible: logical_clock is all ones to exercise the full
// u64 width, and created_at 1700000000123 encodes as 0000018bcfe5687b.
sync_parse::EventRecord sample_record(std::size_t device_len = 16, std::string entity = "debtor-1",
                                      Bytes payload = {1, 2, 3}) {
    sync_parse::EventRecord r;
    r.event_id = id_of(0xAB);
    r.device_id = Bytes(device_len, 0x5A);
    r.sequence = 7;
    r.logical_clock = 0xFFFFFFFFFFFFFFFFull;
    r.event_type = 2;
    r.entity_type = 1;
    r.entity_id = raw(entity);
    r.created_at = 1700000000123ull;
    r.payload = std::move(payload);
    return r;
}

}  // namespace

// Two items read back to back share one cursor; after both, pos is 9 + 6 = 15, the whole buffer.
TEST(ReadTlv, ReadsItemsAndRefusesTruncation) {
    const Bytes data = cat({item(0x0102, raw("xyz")), item(0x0304, {})});
    sync_parse::Cursor cur{data};
    auto a = sync_parse::read_tlv(cur);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->tag, 0x0102);
    // Offset 6 skips the two-byte tag and four-byte length, so the value points into the input
    // rather than into a copy.
    EXPECT_EQ(a->value.data(), data.data() + 6);  // a view, not a copy
    EXPECT_EQ(a->value.size(), 3u);
    auto b = sync_parse::read_tlv(cur);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->value.size(), 0u);
    EXPECT_EQ(cur.pos, data.size());

    // Empty and five-byte inputs cannot hold the six-byte header; the last two declare 2 and
    // 0xFFFFFFFF value bytes but carry fewer, and the huge length must fail as truncation rather
    // than wrap.
    struct Case { Bytes bytes; const char* error; };
    const Case cases[] = {
        {{}, "truncated TLV header"},
        {{0x10, 0x01, 0, 0, 0}, "truncated TLV header"},
        {{0x10, 0x01, 0, 0, 0, 2, 0xAA}, "truncated TLV value"},
        {{0x10, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, "truncated TLV value"},
    };
    for (const auto& c : cases) {
        sync_parse::Cursor cur2{c.bytes};
        auto r = sync_parse::read_tlv(cur2);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // A failed read leaves the cursor where it started, so the caller can still report or
        // retry from a known position.
        EXPECT_EQ(cur2.pos, 0u);  // position unchanged on error
    }
}

TEST(ValueKinds, LengthPrefixedTextAndBytes) {
    struct Case { Bytes value; const char* text_error; const char* bytes_error; };
    // The prefix must match the remaining bytes exactly: three bytes are too short for it, and
    // both too many bytes (prefix 1, two follow) and too few (prefix 5, four follow) are a
    // mismatch.
    const Case cases[] = {
        {{0, 0, 0}, "string value too short for length prefix", "bytes value too short for length prefix"},
        {{}, "string value too short for length prefix", "bytes value too short for length prefix"},
        {{0, 0, 0, 5, 'a', 'b', 'c', 'd'}, "string value length prefix mismatch", "bytes value length prefix mismatch"},
        {{0, 0, 0, 1, 'a', 'b'}, "string value length prefix mismatch", "bytes value length prefix mismatch"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "string value length prefix mismatch", "bytes value length prefix mismatch"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sync_parse::decode_string_value(c.value).error(), c.text_error);
        EXPECT_EQ(sync_parse::decode_bytes_value(c.value).error(), c.bytes_error);
    }
    // A zero prefix with nothing after it is a valid empty value for both kinds.
    EXPECT_EQ(*sync_parse::decode_string_value(Bytes{0, 0, 0, 0}), "");
    EXPECT_EQ(*sync_parse::decode_bytes_value(Bytes{0, 0, 0, 0}), Bytes{});
    EXPECT_EQ(*sync_parse::decode_string_value(lp("Zoë €😀")), "Zoë €😀");
    // Bytes take anything; text must be strict UTF-8.
    const std::vector<Bytes> bad_utf8 = {
        {0xC0, 0x80},              // overlong NUL
        {0xE0, 0x80, 0xAF},        // overlong
        {0xED, 0xA0, 0x80},        // surrogate
        {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
        {0x80},                    // lone continuation
        {0xE2, 0x82},              // cut short
        {0xFF},
    };
    // Each bad sequence is wrapped with a correct prefix, so the only fault left is the encoding;
    // the bytes decoder returns it unchanged.
    for (const auto& b : bad_utf8) {
        Bytes v;
        util::put_lp_bytes(v, b);
        EXPECT_EQ(sync_parse::decode_string_value(v).error(), "string value is not valid UTF-8");
        EXPECT_EQ(*sync_parse::decode_bytes_value(v), b);
    }
}

TEST(EventRecord, KnownBytesAndRoundTrip) {
    auto r = sample_record(16, "abc", {0xEE, 0xFF});
    Bytes enc = sync_handshake::encode_event_record(r);
    // Nine items with six-byte headers take 54 bytes, and the fixed values take 16 + 16 + 8 + 8 +
    // 2 + 1 + 8 = 59, giving 113; the three-byte entity id and two-byte payload add the rest.
    EXPECT_EQ(enc.size(), 113u + 3 + 2);
    // The encoder writes the tags 0x1101 to 0x1109 in ascending order, each with its exact value
    // length.
    const Bytes expected = cat({
        hex("1101 00000010"), Bytes(16, 0xAB),
        hex("1102 00000010"), Bytes(16, 0x5A),
        hex("1103 00000008 0000000000000007"),
        hex("1104 00000008 ffffffffffffffff"),
        hex("1105 00000002 0002"),
        hex("1106 00000001 01"),
        hex("1107 00000003 616263"),
        hex("1108 00000008 0000018bcfe5687b"),
        hex("1109 00000002 eeff"),
    });
    EXPECT_EQ(enc, expected);

    // Device ids of 0, 1, 16 and 40 bytes round-trip, so device_id has no fixed size, unlike
    // event_id; odd device lengths also pair with an empty payload.
    for (std::size_t dev : {0u, 1u, 16u, 40u})
        for (const std::string& entity : std::vector<std::string>{"", "x", std::string(300, 'e')}) {
            auto rec = sample_record(dev, entity, dev % 2 ? Bytes{} : Bytes(100, 9));
            auto back = sync_parse::decode_event_record(sync_handshake::encode_event_record(rec));
            ASSERT_TRUE(back) << back.error();
            EXPECT_EQ(*back, rec);
        }
}

// The record is cut into its item slices with read_tlv and reassembled backwards, so a match shows
// the decoder keys on tags rather than position.
TEST(EventRecord, AnyItemOrderAndUncheckedValues) {
    // Items reversed; event type 99, entity type 0 and a non-UTF-8 entity id still decode.
    auto r = sample_record();
    // Out-of-range type codes and non-UTF-8 entity bytes are set here to show the record decoder
    // does not validate them.
    r.event_type = 99;
    r.entity_type = 0;
    r.entity_id = {0xFF, 0xFE};
    Bytes enc = sync_handshake::encode_event_record(r);
    std::vector<Bytes> items;
    sync_parse::Cursor cur{enc};
    while (cur.pos < enc.size()) {
        auto start = cur.pos;
        ASSERT_TRUE(sync_parse::read_tlv(cur));
        items.emplace_back(enc.begin() + start, enc.begin() + cur.pos);
    }
    Bytes reversed;
    for (auto it = items.rbegin(); it != items.rend(); ++it) reversed.insert(reversed.end(), it->begin(), it->end());
    auto back = sync_parse::decode_event_record(reversed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
}

TEST(EventRecord, StrictErrors) {
    const Bytes full = sync_handshake::encode_event_record(sample_record());
    // Each of the nine items dropped in turn gives its own missing text (the first missing one).
    const char* missing[] = {"missing event_id",   "missing device_id",   "missing sequence",
                             "missing logical_clock", "missing event_type", "missing entity_type",
                             "missing entity_id",  "missing created_at",  "missing payload"};
    // Rebuilds the record without the item at index drop; with only one field absent, the error
    // names exactly that field.
    for (int drop = 0; drop < 9; ++drop) {
        Bytes without;
        sync_parse::Cursor cur{full};
        for (int i = 0; cur.pos < full.size(); ++i) {
            auto start = cur.pos;
            ASSERT_TRUE(sync_parse::read_tlv(cur));
            if (i != drop) without.insert(without.end(), full.begin() + start, full.begin() + cur.pos);
        }
        EXPECT_EQ(sync_parse::decode_event_record(without).error(), missing[drop]);
    }

    struct Case { Bytes bytes; const char* error; };
    // Empty input reports event_id first, so missing fields are checked in tag order.
    const Case cases[] = {
        {{}, "missing event_id"},
        {cat({full, item(0x1103, u64b(1))}), "duplicate event record field type 0x1103"},
        {cat({full, item(0x1102, {})}), "duplicate event record field type 0x1102"},
        {cat({item(0x1200, {}), full}), "unknown event record field type 0x1200"},
        {cat({item(0x1200, {}), item(0x1200, {})}), "unknown event record field type 0x1200"},
        {cat({item(0x00ab, {}), full}), "unknown event record field type 0x00ab"},
        {item(0x1101, Bytes(15, 0)), "expected 16 bytes, got 15"},
        {item(0x1101, Bytes(17, 0)), "expected 16 bytes, got 17"},
        {item(0x1103, Bytes(7, 0)), "expected 8 bytes for u64"},
        {item(0x1104, Bytes(9, 0)), "expected 8 bytes for u64"},
        {item(0x1108, {}), "expected 8 bytes for u64"},
        {item(0x1105, Bytes(1, 0)), "expected 2 bytes for u16"},
        {item(0x1106, Bytes(2, 0)), "expected 1 byte for u8"},
        {cat({full, Bytes(5, 0)}), "truncated TLV header"},
        {Bytes(full.begin(), full.end() - 1), "truncated TLV value"},
    };
    for (const auto& c : cases) {
        auto r = sync_parse::decode_event_record(c.bytes);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(SyncMessage, KnownBytesAndRoundTrip) {
    const auto mid = id_of(0x11);
    // With no records, the plaintext is the id item (6 + 16) and a zero count item (6 + 4), 32
    // bytes.
    Bytes empty = sync_handshake::build_sync_message_plaintext(mid, {});
    EXPECT_EQ(empty, cat({hex("1001 00000010"), Bytes(16, 0x11), hex("1002 00000004 00000000")}));
    EXPECT_EQ(empty.size(), 32u);
    auto e = sync_parse::decode_sync_message(empty);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message_id, mid);
    EXPECT_TRUE(e->records.empty());

    // The second record differs in device length, entity, payload and sequence, so a swap or merge
    // of records would not compare equal.
    sync_parse::SyncMessage msg{mid, {sample_record(16, "a"), sample_record(8, "bb", {})}};
    msg.records[1].sequence = 8;
    std::vector<Bytes> encoded;
    for (const auto& r : msg.records) encoded.push_back(sync_handshake::encode_event_record(r));
    Bytes plain = sync_handshake::build_sync_message_plaintext(mid, encoded);
    // Bytes 22 to 32 are still the count item, so the builder puts every record after the id and
    // count; here the count reads 2.
    EXPECT_EQ(Bytes(plain.begin() + 22, plain.begin() + 32), hex("1002 00000004 00000002"));
    auto back = sync_parse::decode_sync_message(plain);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, msg);

    // Records before the id and count keep their order.
    Bytes records_first = cat({item(0x1003, encoded[0]), item(0x1003, encoded[1]), item(0x1002, {0, 0, 0, 2}),
                               item(0x1001, Bytes(mid.begin(), mid.end()))});
    // Records decode in the order of their 0x1003 items wherever the id and count sit.
    auto back2 = sync_parse::decode_sync_message(records_first);
    ASSERT_TRUE(back2) << back2.error();
    EXPECT_EQ(*back2, msg);
}

TEST(SyncMessage, StrictErrors) {
    const Bytes id = item(0x1001, Bytes(16, 1));
    const Bytes count1 = item(0x1002, {0, 0, 0, 1});
    const Bytes rec = item(0x1003, sync_handshake::encode_event_record(sample_record()));
    // A record item whose inner bytes hold only a sequence, used to check that an inner failure is
    // passed up as is.
    const Bytes bad_rec = item(0x1003, item(0x1103, u64b(1)));  // lacks event_id
    struct Case { Bytes bytes; const char* error; };
    const Case cases[] = {
        {{}, "missing message_id"},
        {cat({id, id, count1, rec}), "duplicate message_id"},
        {cat({id, item(0x1001, Bytes(3, 0))}), "duplicate message_id"},  // duplicate before size
        {cat({item(0x1001, Bytes(15, 0)), count1, rec}), "expected 16 bytes, got 15"},
        {cat({id, count1, count1, rec}), "duplicate event_count"},
        {cat({id, item(0x1002, {0, 1}), rec}), "expected 4 bytes for u32"},
        {cat({id, count1, rec, item(0x1004, {})}), "unknown SYNC_MESSAGE field type 0x1004"},
        {cat({count1, rec}), "missing message_id"},
        {cat({id, rec}), "missing event_count"},
        {cat({id, item(0x1002, {0, 0, 0, 3}), rec, rec}), "event_count 3 does not match 2 event records"},
        {cat({id, count1, rec, bad_rec}), "missing event_id"},  // the bad record's text, no partial result
        {cat({id, count1, rec, Bytes{0x10}}), "truncated TLV header"},
    };
    for (const auto& c : cases) {
        auto r = sync_parse::decode_sync_message(c.bytes);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

// ---- Payloads ----

TEST(PayloadDecoders, WhatTheLocalWritersProduceDecodesBack) {
    // Passing nullopt for both optional text fields gives nullopt back, not empty strings.
    auto d = sync_parse::decode_debtor_created(sync_events::encode_debtor_created("Ann", "Lee", std::nullopt, std::nullopt, "{}"));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, (sync_parse::DebtorCreatedPayload{"Ann", "Lee", std::nullopt, std::nullopt, "{}"}));
    // Empty strings survive as present values, so the decoder keeps empty and absent apart.
    auto d2 = sync_parse::decode_debtor_created(sync_events::encode_debtor_created("Zoë", "", "z@x", "", "{\"a\":1}"));
    ASSERT_TRUE(d2) << d2.error();
    EXPECT_EQ(*d2, (sync_parse::DebtorCreatedPayload{"Zoë", "", "z@x", "", "{\"a\":1}"}));

    auto a = sync_parse::decode_action_created(
        sync_events::encode_action_created("d1", "CALL", "PENDING", std::nullopt, "2024-01-02", std::nullopt, "{}"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, (sync_parse::ActionCreatedPayload{"d1", "CALL", "PENDING", std::nullopt, "2024-01-02", std::nullopt, "{}"}));

    auto c = sync_parse::decode_communication_logged(
        sync_events::encode_communication_logged("d1", "CALL", "OUTBOUND", "", "-42", "u1"));
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(*c, (sync_parse::CommunicationLoggedPayload{"d1", "CALL", "OUTBOUND", "", "-42", "u1"}));

    const Bytes cred = {0, 1, 2, 0xFF};
    auto en = sync_parse::decode_connector_enabled(sync_events::encode_connector_enabled("sms", "TIER1", cred, "{}", 1234));
    ASSERT_TRUE(en) << en.error();
    EXPECT_EQ(*en, (sync_parse::ConnectorEnabledPayload{"sms", "TIER1", cred, "{}", 1234}));

    // Tag 0x6001 holds the text "xyz" and tag 0x6006 holds 0x3e8, which is 1000.
    auto dis = sync_parse::decode_connector_disabled(hex("6001 00000007 00000003 78797a 6006 00000008 00000000000003e8"));
    ASSERT_TRUE(dis) << dis.error();
    EXPECT_EQ(*dis, (sync_parse::ConnectorDisabledPayload{"xyz", 1000}));

    // The changes go in unsorted and come back sorted by byte value: "Name" before lowercase
    // names, and "data" before "data_json" because a prefix sorts first.
    std::vector<sync_events::ChangeRecord> changes = {
        {"surname", "Lee"}, {"name", "Ann"}, {"email", std::nullopt}, {"Name", ""}, {"data", "{}"}, {"data_json", "{}"}};
    auto u = sync_parse::decode_entity_updated(sync_events::encode_entity_updated(changes));
    ASSERT_TRUE(u) << u.error();
    const std::vector<sync_parse::ChangeRecord> expected = {
        {"Name", ""}, {"data", "{}"}, {"data_json", "{}"}, {"email", std::nullopt}, {"name", "Ann"}, {"surname", "Lee"}};
    EXPECT_EQ(*u, expected);

    // The worked example: deleted = "true".
    auto del = sync_parse::decode_entity_updated(
        hex("3001 0000001f 3011 0000000b 00000007 64656c65746564 3012 00000008 00000004 74727565"));
    ASSERT_TRUE(del) << del.error();
    EXPECT_EQ(*del, (std::vector<sync_parse::ChangeRecord>{{"deleted", "true"}}));
}

TEST(PayloadDecoders, OptionalAbsentVersusEmptyAndAnyOrder) {
    // An item with an empty value (0x2004) decodes as absent, while lp("") (0x2003) is a present
    // empty string; the items are also given in reverse tag order.
    const Bytes desc = cat({item(0x2005, lp("{}")), item(0x2004, {}), item(0x2003, lp("")), item(0x2002, lp("S")),
                            item(0x2001, lp("N"))});
    auto d = sync_parse::decode_debtor_created(desc);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, (sync_parse::DebtorCreatedPayload{"N", "S", "", std::nullopt, "{}"}));

    auto cr = sync_parse::decode_connector_credential_replaced(
        cat({item(0x6007, u64b(9)), item(0x6004, lp("c")), item(0x6003, lp("k")), item(0x6001, lp("x"))}));
    ASSERT_TRUE(cr) << cr.error();
    EXPECT_EQ(*cr, (sync_parse::ConnectorCredentialReplacedPayload{"x", raw("k"), "c", 9}));
}

TEST(PayloadDecoders, FlatDecoderErrors) {
    using Fn = std::function<std::string(const Bytes&)>;
    // Wraps each decoder so that success and failure both become a string, letting decoders with
    // different result types share one table.
    auto err = [](auto decode) -> Fn {
        return [decode](const Bytes& b) {
            auto r = decode(b);
            return r ? std::string("<ok>") : r.error();
        };
    };
    const Fn debtor = err(sync_parse::decode_debtor_created), action = err(sync_parse::decode_action_created),
             comm = err(sync_parse::decode_communication_logged), enabled = err(sync_parse::decode_connector_enabled),
             disabled = err(sync_parse::decode_connector_disabled),
             replaced = err(sync_parse::decode_connector_credential_replaced);
    const Bytes name = item(0x2001, lp("N")), surname = item(0x2002, lp("S"));
    struct Case { const Fn* fn; Bytes bytes; const char* error; };
    const Case cases[] = {
        {&debtor, {}, "missing required DEBTOR_CREATED field: name"},
        {&action, {}, "missing required ACTION_CREATED field: debtor_id"},
        {&comm, {}, "missing required field: debtor_id"},
        {&enabled, {}, "missing required field: connector_code"},
        {&disabled, {}, "missing required field: connector_code"},
        {&replaced, {}, "missing required field: connector_code"},
        {&debtor, name, "missing required DEBTOR_CREATED field: surname"},
        {&action, cat({item(0x4001, lp("d")), item(0x4002, lp("CALL"))}), "missing required ACTION_CREATED field: status"},
        {&comm, cat({item(0x5001, lp("d")), item(0x5002, lp("SMS")), item(0x5003, lp("IN")), item(0x5006, lp("u"))}),
         "missing required field: content"},
        {&enabled, cat({item(0x6001, lp("c")), item(0x6003, lp("k")), item(0x6005, u64b(1))}),
         "missing required field: tier"},
        {&disabled, item(0x6001, lp("c")), "missing required field: disabled_at"},
        {&replaced, cat({item(0x6001, lp("c")), item(0x6003, lp("k")), item(0x6004, lp("{}"))}),
         "missing required field: replaced_at"},
        // Duplicates are found before the tag lookup and before the value is decoded.
        {&debtor, cat({name, surname, item(0x2003, {}), item(0x2003, lp("a"))}), "duplicate field type 0x2003"},
        {&debtor, cat({name, surname, item(0x2003, lp("a")), item(0x2003, {1})}), "duplicate field type 0x2003"},
        {&debtor, cat({name, item(0x2006, {}), item(0x2006, {})}), "unknown DEBTOR_CREATED field type 0x2006"},
        {&debtor, cat({name, item(0x00ab, {})}), "unknown DEBTOR_CREATED field type 0x00ab"},
        {&action, item(0x4008, {}), "unknown ACTION_CREATED field type 0x4008"},
        {&comm, item(0x2001, lp("x")), "unknown COMMUNICATION_LOGGED field type 0x2001"},
        {&replaced, item(0x6002, lp("TIER1")), "unknown CONNECTOR_CREDENTIAL_REPLACED field type 0x6002"},
        {&enabled, item(0x6007, u64b(1)), "unknown CONNECTOR_ENABLED field type 0x6007"},
        {&disabled, item(0x6005, u64b(1)), "unknown CONNECTOR_DISABLED field type 0x6005"},
        // Value kinds.
        {&debtor, item(0x2001, {}), "string value too short for length prefix"},  // required text, empty item
        {&debtor, item(0x2001, {0, 0, 0, 2, 'a'}), "string value length prefix mismatch"},
        {&debtor, item(0x2003, {0, 0, 0, 1, 0xC3}), "string value is not valid UTF-8"},
        {&enabled, item(0x6003, {0, 0, 1}), "bytes value too short for length prefix"},
        {&enabled, item(0x6005, Bytes(7, 0)), "expected 8 bytes for u64"},
        {&disabled, item(0x6006, Bytes(9, 0)), "expected 8 bytes for u64"},
        // Framing: a cut-short last item fails even when every required field was read.
        {&debtor, cat({name, surname, Bytes{0x20, 0x03, 0, 0}}), "truncated TLV header"},
        {&debtor, cat({name, surname, Bytes{0x20, 0x03, 0, 0, 0, 9, 0}}), "truncated TLV value"},
    };
    for (const auto& c : cases) EXPECT_EQ((*c.fn)(c.bytes), c.error);
}

TEST(PayloadDecoders, EntityUpdatedErrors) {
    auto change = [](std::string_view name, std::optional<std::string_view> value) {
        // A change is an outer 0x3001 item holding a 0x3011 name item and a 0x3012 value item; an
        // empty 0x3012 item encodes a value of none.
        Bytes inner = item(0x3011, lp(name));
        Bytes v = value ? item(0x3012, lp(*value)) : item(0x3012, {});
        inner.insert(inner.end(), v.begin(), v.end());
        return item(0x3001, inner);
    };
    auto ok = [](const Bytes& b) { return sync_parse::decode_entity_updated(b); };
    // Accepted shapes.
    auto only_name = ok(item(0x3001, item(0x3011, lp("phone"))));
    ASSERT_TRUE(only_name);
    EXPECT_EQ(only_name->at(0), (sync_parse::ChangeRecord{"phone", std::nullopt}));
    auto value_first = ok(item(0x3001, cat({item(0x3012, lp("v")), item(0x3011, lp("n"))})));
    ASSERT_TRUE(value_first);
    EXPECT_EQ(value_first->at(0), (sync_parse::ChangeRecord{"n", "v"}));
    EXPECT_TRUE(ok(cat({change("data", "1"), change("data_json", "2")})));
    // Names compare case-sensitively by byte, so "Email" and "email" are distinct and already in
    // order.
    EXPECT_TRUE(ok(cat({change("Email", "1"), change("email", "2")})));

    struct Case { Bytes bytes; const char* error; };
    const Case cases[] = {
        {{}, "ENTITY_UPDATED must carry at least one change"},
        {cat({change("data_json", "2"), change("data", "1")}), "ENTITY_UPDATED change records out of order"},
        {cat({change("email", "a"), change("email", "b")}), "duplicate field_name in ENTITY_UPDATED: email"},
        {cat({change("email", "a"), change("phone", "b"), change("email", "c")}),
         "duplicate field_name in ENTITY_UPDATED: email"},
        {item(0x3011, lp("x")), "unknown ENTITY_UPDATED field type 0x3011"},
        {item(0x3001, item(0x3001, {})), "unknown change record field type 0x3001"},
        {item(0x3001, {}), "missing field_name in change"},
        {item(0x3001, item(0x3012, lp("v"))), "missing field_name in change"},
        {item(0x3001, cat({item(0x3011, lp("a")), item(0x3011, lp("b"))})), "duplicate field_name in change"},
        {item(0x3001, cat({item(0x3011, lp("a")), item(0x3012, {}), item(0x3012, {})})),
         "duplicate field_value in change"},
        {item(0x3001, item(0x3011, {})), "string value too short for length prefix"},
        {item(0x3001, Bytes{0x30, 0x11, 0, 0, 0, 9}), "truncated TLV value"},  // inner item measured in its parent
        {cat({change("a", "1"), Bytes{0x30}}), "truncated TLV header"},
    };
    for (const auto& c : cases) {
        auto r = ok(c.bytes);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(WireTables, CodesAndNames) {
    using namespace sync_wire;
    // Event names are upper case and matched exactly; entity names are lower case.
    EXPECT_EQ(event_type_from_name("ENTITY_UPDATED"), EventType::EntityUpdated);
    EXPECT_EQ(event_type_from_name("entity_updated"), std::nullopt);
    EXPECT_EQ(entity_type_from_name("connector"), EntityType::Connector);
    EXPECT_EQ(event_type_name(EventType::ConnectorCredentialReplaced), "CONNECTOR_CREDENTIAL_REPLACED");
    // Codes 0, 8 and 65535 map to no event type.
    for (std::uint16_t c : {0, 8, 65535}) EXPECT_EQ(event_type_from_code(c), std::nullopt);
    // Entity codes 0, 2, 5, 7 and 255 are rejected while 4 maps to Communication, so the valid
    // entity codes are not one contiguous run starting at 1.
    for (std::uint8_t c : {0, 2, 5, 7, 255}) EXPECT_EQ(entity_type_from_code(c), std::nullopt);
    EXPECT_EQ(entity_type_from_code(4), EntityType::Communication);
}
