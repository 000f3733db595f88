// Sealed envelopes, SYNC_MESSAGE and SYNC_ACK frames, the handshake messages, the key schedule
// (checked against an independent HKDF built on one-shot HMAC) and the exchange in both roles
// over real loopback TCP.
#include <gtest/gtest.h>

#include "sync/tcp_handshake.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/envelope.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/handshake.hpp"
#include "sync/wire/sync_message.hpp"
#include "util/encoding.hpp"
#include "wire_test_support.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <future>
#include <thread>

using namespace sync_handshake;
namespace hst = sync_handshake::testing;
using util::Bytes;
using wire_test::Fd;

namespace {

// Spaces only separate fields for the reader, so expected frames can be written as type, length
// and value groups such as "0010 0000002d". The result of from_hex is dereferenced unchecked, so
// every literal passed here must be valid, even-length hex.
Bytes hex(std::string_view h) {
    std::string s;
    for (char c : h)
        if (c != ' ') s.push_back(c);
    return *util::from_hex(s);
}
std::string to_hex(std::span<const std::uint8_t> b) { return util::to_hex(b); }
// Values count up from start and wrap past 0xFF through the uint8_t cast. The fixtures stay
// deterministic, which keeps the known-answer bytes below fixed.
template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t start) {
    std::array<std::uint8_t, N> a;
    for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(start + i);
    return a;
}
// Joins any number of byte strings in order; an empty list gives an empty result.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// kOtherKey starts one higher than kKey, so the two keys differ in every byte; it stands in for a
// peer holding the wrong organisation key.
const auto kKey = filled<32>(0x80);
const auto kOtherKey = filled<32>(0x81);
const auto kNonce = filled<24>(0x40);
const auto kMsgId = filled<16>(0x10);

// HKDF-SHA-256 from RFC 5869 written out with one-shot HMAC: an independent check of the
// library's EVP_KDF based derivations.
Bytes reference_hkdf(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                     std::span<const std::uint8_t> info) {
    // Extract step: PRK = HMAC(salt, ikm). PRK and OKM are exactly 32 bytes because SHA-256 is the
    // hash.
    unsigned char prk[32];
    unsigned int len = 0;
    Bytes zero_salt(32, 0);
    // An empty salt is replaced by 32 zero bytes, one hash length. Without this, the
    // session-key-free handshake derivation (called with {} as salt) would not match.
    if (salt.empty()) salt = zero_salt;
    HMAC(EVP_sha256(), salt.data(), static_cast<int>(salt.size()), ikm.data(), ikm.size(), prk, &len);
    // Expand step computes only T(1) = HMAC(PRK, info || 0x01). The reference is therefore correct
    // only for outputs of at most 32 bytes, which is every key compared here.
    Bytes t1(info.begin(), info.end());
    t1.push_back(1);
    unsigned char okm[32];
    HMAC(EVP_sha256(), prk, 32, t1.data(), t1.size(), okm, &len);
    return Bytes(okm, okm + 32);
}
// One-shot HMAC-SHA-256, the independent counterpart of the reply and confirm proof computations.
Bytes reference_hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    unsigned char out[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &len);
    return Bytes(out, out + 32);
}

}  // namespace

// ---- Envelopes ----

TEST(Envelope, LayoutAndKnownBytes) {
    const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
    // The testing entry point takes the nonce from the caller, so the sealed bytes are
    // reproducible and can be compared with a fixed hex string.
    auto f = hst::seal_envelope(MessageType::SyncMessage, kKey, kNonce, plain);
    ASSERT_TRUE(f) << f.error();
    // Envelope overhead is 46 bytes: the 6-byte outer header (u16 type, u32 length), the 24-byte
    // XChaCha20 nonce and the 16-byte Poly1305 tag.
    ASSERT_EQ(f->size(), 46u + plain.size());
    // The length field counts everything after the header: 24 + 5 + 16 = 45 = 0x2d.
    EXPECT_EQ(Bytes(f->begin(), f->begin() + 6), hex("0010 0000002d"));
    EXPECT_EQ(Bytes(f->begin() + 6, f->begin() + 30), Bytes(kNonce.begin(), kNonce.end()));
    // The cipher itself, with the 6 header bytes as associated data, opens it.
    Bytes out(plain.size());
    unsigned long long outlen = 0;
    // Ciphertext plus tag starts at offset 30. The 6 header bytes are the associated data, so a
    // changed type or length makes authentication fail even though they travel in clear.
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &outlen, nullptr, f->data() + 30, f->size() - 30,
                                                         f->data(), 6, kNonce.data(), kKey.data()),
              0);
    EXPECT_EQ(out, plain);
    // The header is followed by kNonce verbatim (0x40 upward), then the ciphertext and tag.
    EXPECT_EQ(to_hex(*f), "00100000002d404142434445464748494a4b4c4d4e4f5051525354555657"
                          "99691f98342fd58a025eedc08718c6266dc30bce24");

    auto opened = open_envelope(MessageType::SyncMessage, kKey, *f);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
    EXPECT_EQ(*open_sync_message(kKey, *f), plain);

    // Production seals draw a fresh nonce each time: same plaintext, different bytes.
    auto a = seal_envelope(MessageType::SyncAck, kKey, plain), b = seal_envelope(MessageType::SyncAck, kKey, plain);
    ASSERT_TRUE(a && b);
    EXPECT_NE(Bytes(a->begin() + 6, a->begin() + 30), Bytes(b->begin() + 6, b->begin() + 30));
    EXPECT_NE(Bytes(a->begin() + 30, a->end()), Bytes(b->begin() + 30, b->end()));
    EXPECT_EQ(*open_envelope(MessageType::SyncAck, kKey, *a), plain);
}

TEST(Envelope, HeaderAndSizeChecksComeBeforeDecryption) {
    // A 10-byte plaintext gives a 56-byte frame whose body is 50 bytes (0x32).
    auto good = *hst::seal_envelope(MessageType::SyncAck, kKey, kNonce, Bytes(10, 1));
    // 39 body bytes are consistent with the length field, but 39 is below the 40 bytes of nonce
    // plus tag, so the size check fails before any decryption is tried.
    Bytes tiny_ack = cat({hex("0011 00000027"), Bytes(39, 0)});  // 45 bytes, length field 39
    struct Case { Bytes frame; MessageType expected; const char* error; };
    // Order of checks shown by the cases: frame shorter than 6 bytes, then type, then length field
    // against received size (0x33 = 51 claimed, 50 present), then minimum envelope size. A null
    // error marks the one frame that must open.
    const Case cases[] = {
        {Bytes(5, 0), MessageType::SyncAck, "message too short for outer header"},
        {good, MessageType::SyncMessage, "unexpected message type 0x0011, expected 0x0010"},
        {cat({hex("0011 00000033"), Bytes(good.begin() + 6, good.end())}), MessageType::SyncAck,
         "outer length does not match received bytes"},
        {tiny_ack, MessageType::SyncAck, "encrypted envelope too short"},
        {good, MessageType::SyncAck, nullptr},
    };
    for (const auto& c : cases) {
        auto r = open_envelope(c.expected, kKey, c.frame);
        if (!c.error) {
            EXPECT_TRUE(r);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // Only a wrong key reaches the cipher; every structural fault above is reported before it.
    EXPECT_EQ(open_envelope(MessageType::SyncAck, kOtherKey, good).error(), "decryption failed");
    // check_outer_header returns the body length on success: 56 - 6 = 50.
    EXPECT_EQ(*check_outer_header(good, MessageType::SyncAck), good.size() - 6);

    auto msg = *hst::seal_envelope(MessageType::SyncMessage, kKey, kNonce, Bytes(10, 1));
    struct SmCase { Bytes frame; const char* error; };
    // The SYNC_MESSAGE opener has its own texts. A 45-byte prefix and a consistent 45-byte frame
    // are both too short (minimum 46). An ACK frame fails on the type code, and one extra trailing
    // byte fails on length.
    const SmCase sm[] = {
        {Bytes(msg.begin(), msg.begin() + 45), "SYNC_MESSAGE too short"},
        {cat({hex("0010 00000027"), Bytes(39, 0)}), "SYNC_MESSAGE too short"},
        {good, "SYNC_MESSAGE: unexpected type code"},
        {cat({msg, Bytes{0}}), "SYNC_MESSAGE: length mismatch"},
    };
    for (const auto& c : sm) EXPECT_EQ(open_sync_message(kKey, c.frame).error(), c.error);
    EXPECT_EQ(open_sync_message(kOtherKey, msg).error(), "SYNC_MESSAGE: decryption failed");
}

TEST(Envelope, EveryFlippedByteFailsWithTheFirstApplicableText) {
    // These three frames are built with the fixed nonce, so each byte position plays the same role
    // on every run.
    auto msg = *hst::encode_sync_message(kKey, kNonce, kMsgId, {});
    auto ack = *hst::encode_sync_ack(kKey, kNonce, kMsgId, {{kMsgId, OutcomeCode::Rejected}});
    auto est = *hst::seal_envelope(MessageType::SessionEstablished, kKey, kNonce, Bytes(8, 0));
    // Every single-bit flip must be caught. Which message appears depends only on the region hit:
    // type bytes 0 and 1, length bytes 2 to 5, or nonce, ciphertext and tag from byte 6 on.
    for (std::size_t i = 0; i < msg.size(); ++i) {
        Bytes f = msg;
        f[i] ^= 0x01;
        // The SYNC_MESSAGE opener reports any type change with one fixed text, even when byte 1
        // flips 0x0010 into 0x0011, a valid SYNC_ACK code.
        const char* sm = i < 2 ? "SYNC_MESSAGE: unexpected type code" : i < 6 ? "SYNC_MESSAGE: length mismatch"
                                                                             : "SYNC_MESSAGE: decryption failed";
        EXPECT_EQ(open_sync_message(kKey, f).error(), sm) << "byte " << i;
        // The generic opener names the mangled type: 0x0010 ^ 0x0100 = 0x0110 for byte 0, and
        // 0x0010 ^ 0x0001 = 0x0011 for byte 1.
        std::string generic = i < 2   ? (i == 0 ? "unexpected message type 0x0110, expected 0x0010"
                                                : "unexpected message type 0x0011, expected 0x0010")
                              : i < 6 ? "outer length does not match received bytes"
                                      : "decryption failed";
        EXPECT_EQ(open_envelope(MessageType::SyncMessage, kKey, f).error(), generic) << "byte " << i;
    }
    // A high-bit flip on the ACK type 0x0011 gives 0x8011 at byte 0 and 0x0091 at byte 1. The
    // decoder passes the envelope texts through unchanged.
    for (std::size_t i = 0; i < ack.size(); ++i) {
        Bytes f = ack;
        f[i] ^= 0x80;
        auto r = decode_sync_ack(kKey, f);
        ASSERT_FALSE(r);
        std::string expected = i < 2   ? (i == 0 ? "unexpected message type 0x8011, expected 0x0011"
                                                 : "unexpected message type 0x0091, expected 0x0011")
                               : i < 6 ? "outer length does not match received bytes"
                                       : "decryption failed";
        EXPECT_EQ(r.error(), expected) << "byte " << i;
    }
    // Starting at 6 skips the header, whose flips give structural errors. From the nonce onward,
    // every change is caught by authentication alone.
    for (std::size_t i = 6; i < est.size(); ++i) {
        Bytes f = est;
        f[i] ^= 0xFF;
        EXPECT_EQ(decode_session_established(kKey, f).error(), "decryption failed") << "byte " << i;
    }
}

// ---- SYNC_MESSAGE and SYNC_ACK frames ----

TEST(SyncMessageFrame, RoundTripAndSizes) {
    // An empty SYNC_MESSAGE is 78 bytes: 46 of envelope and 32 of plaintext, so the length field
    // reads 72 = 0x48.
    auto empty = hst::encode_sync_message(kKey, kNonce, kMsgId, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 78u);
    EXPECT_EQ(Bytes(empty->begin(), empty->begin() + 6), hex("0010 00000048"));
    util::UuidBytes eid = filled<16>(0x30);
    // One event record reused twice; its encoding is wrapped by encode_event_record before
    // sealing.
    sync_parse::EventRecord rec{eid, Bytes(16, 9), 3, 4, 1, 1, Bytes{'x'}, 5, Bytes{1, 2}};
    auto f = encode_sync_message(kKey, kMsgId, {encode_event_record(rec), encode_event_record(rec)});
    ASSERT_TRUE(f);
    // Each record adds 122 bytes to the empty-message size, as the expected sum spells out.
    EXPECT_EQ(f->size(), 78u + 2 * (6 + 113 + 1 + 2));
    auto plain = open_sync_message(kKey, *f);
    ASSERT_TRUE(plain);
    // The opened plaintext is decoded by the separate parser, so this checks the sealing path and
    // the parser against each other.
    auto decoded = sync_parse::decode_sync_message(*plain);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, (sync_parse::SyncMessage{kMsgId, {rec, rec}}));
}

TEST(SyncAck, KnownBytesAndRoundTrip) {
    // An empty ACK has the same 78-byte size as an empty SYNC_MESSAGE; only the type code in the
    // header differs.
    auto empty = hst::encode_sync_ack(kKey, kNonce, kMsgId, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 78u);
    EXPECT_EQ(Bytes(empty->begin(), empty->begin() + 6), hex("0011 00000048"));
    auto e = decode_sync_ack(kKey, *empty);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(*e, (SyncAck{kMsgId, {}}));

    const auto id1 = filled<16>(0xA0), id2 = filled<16>(0xB0), id3 = filled<16>(0xC0);
    const std::vector<AckOutcome> outcomes{
        {id1, OutcomeCode::Accepted}, {id2, OutcomeCode::AlreadyKnown}, {id3, OutcomeCode::Rejected}};
    auto f = hst::encode_sync_ack(kKey, kNonce, kMsgId, outcomes);
    ASSERT_TRUE(f);
    // Each outcome is a 6-byte 0x1203 header plus 29 inner bytes: a 0x1211 item (6 + 16) and a
    // 0x1212 item (6 + 1). That makes 35 bytes per outcome.
    EXPECT_EQ(f->size(), 78u + 35 * 3);
    auto plain = *open_envelope(MessageType::SyncAck, kKey, *f);
    // TLV items are a u16 tag, a u32 length and the value. The outcome codes are encoded as 00, 01
    // and 02 for Accepted, AlreadyKnown and Rejected, and the count item carries 3.
    const Bytes expected_plain =
        cat({hex("1201 00000010"), Bytes(kMsgId.begin(), kMsgId.end()), hex("1202 00000004 00000003"),
             hex("1203 0000001d 1211 00000010"), Bytes(id1.begin(), id1.end()), hex("1212 00000001 00"),
             hex("1203 0000001d 1211 00000010"), Bytes(id2.begin(), id2.end()), hex("1212 00000001 01"),
             hex("1203 0000001d 1211 00000010"), Bytes(id3.begin(), id3.end()), hex("1212 00000001 02")});
    EXPECT_EQ(plain, expected_plain);
    auto d = decode_sync_ack(kKey, *f);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, (SyncAck{kMsgId, outcomes}));
    // The fresh-nonce encoder must decode to the same ACK as the fixed-nonce one.
    auto fresh = encode_sync_ack(kKey, kMsgId, outcomes);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*decode_sync_ack(kKey, *fresh), *d);
}

TEST(SyncAck, StrictDecoderTexts) {
    // Builds a single TLV item with the library writer, so malformed plaintexts can be assembled
    // item by item.
    auto item = [](std::uint16_t tag, const Bytes& v) {
        util::TlvWriter w;
        w.item(tag, v);
        return w.take();
    };
    const Bytes id = item(0x1201, Bytes(16, 1));
    // The lambda is invoked at once with 1, giving a count item holding u32 1.
    const Bytes count = [&](std::uint32_t n) { Bytes b; util::put_u32(b, n); return item(0x1202, b); }(1);
    const Bytes count0 = item(0x1202, Bytes(4, 0));
    auto rec = [&](const Bytes& inner) { return item(0x1203, inner); };
    const Bytes eid = item(0x1211, Bytes(16, 2));
    const Bytes oc = item(0x1212, Bytes{1});
    struct Case { Bytes plain; const char* error; };
    // The cases show the decoder's rules. Duplicates are caught before a value's size is checked,
    // so an empty second id still counts as a duplicate. A missing id is reported before a missing
    // count. Only outcome codes 0 to 2 are known. The count must equal the number of 0x1203
    // records.
    const Case cases[] = {
        {{}, "SYNC_ACK: missing acknowledged_message_id"},
        {Bytes{0x12, 0x01, 0}, "SYNC_ACK: truncated TLV header"},
        {Bytes{0x12, 0x01, 0, 0, 0, 16, 1}, "SYNC_ACK: truncated TLV value"},
        {cat({id, id}), "SYNC_ACK: duplicate acknowledged_message_id"},
        {cat({id, item(0x1201, {})}), "SYNC_ACK: duplicate acknowledged_message_id"},
        {item(0x1201, Bytes(15, 0)), "SYNC_ACK: acknowledged_message_id must be 16 bytes"},
        {cat({count, count}), "SYNC_ACK: duplicate outcome_count"},
        {item(0x1202, Bytes(8, 0)), "SYNC_ACK: outcome_count must be u32"},
        {cat({id, count0, item(0x1204, {})}), "SYNC_ACK: unknown field type 0x1204"},
        {cat({id, rec({})}), "SYNC_ACK outcome: missing event_id"},
        {cat({id, rec(Bytes{0x12})}), "SYNC_ACK outcome: truncated TLV header"},
        {cat({id, rec(Bytes{0x12, 0x11, 0, 0, 0, 16})}), "SYNC_ACK outcome: truncated TLV value"},
        {cat({id, rec(cat({eid, eid, oc}))}), "SYNC_ACK outcome: duplicate event_id"},
        {cat({id, rec(item(0x1211, Bytes(17, 0)))}), "SYNC_ACK outcome: event_id must be 16 bytes"},
        {cat({id, rec(cat({eid, oc, oc}))}), "SYNC_ACK outcome: duplicate outcome"},
        {cat({id, rec(cat({eid, item(0x1212, Bytes{0, 0})}))}), "SYNC_ACK outcome: outcome must be u8"},
        {cat({id, rec(cat({eid, item(0x1212, Bytes{3})}))}), "unknown ACK outcome 0x03"},
        {cat({id, rec(cat({eid, item(0x1212, Bytes{0xff})}))}), "unknown ACK outcome 0xff"},
        {cat({id, rec(cat({eid, item(0x1213, {})}))}), "SYNC_ACK outcome: unknown field 0x1213"},
        {cat({id, rec(oc)}), "SYNC_ACK outcome: missing event_id"},
        {cat({id, rec(eid)}), "SYNC_ACK outcome: missing outcome"},
        {count, "SYNC_ACK: missing acknowledged_message_id"},
        {id, "SYNC_ACK: missing outcome_count"},
        {cat({id, count0, rec(cat({eid, oc}))}), "SYNC_ACK: outcome_count 0 does not match 1 outcome records"},
        {cat({id, item(0x1202, Bytes{0, 0, 0, 2}), rec(cat({eid, oc})), rec(cat({eid, oc})), rec(cat({eid, oc}))}),
         "SYNC_ACK: outcome_count 2 does not match 3 outcome records"},
    };
    // Each plaintext goes straight to the plaintext decoder, then through a sealed frame. Since
    // the frame is authentic, the envelope adds no error of its own and the text must be
    // identical.
    for (const auto& c : cases) {
        auto r = decode_sync_ack_plaintext(c.plain);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        // The same through a sealed frame.
        auto frame = hst::seal_envelope(MessageType::SyncAck, kKey, kNonce, c.plain);
        EXPECT_EQ(decode_sync_ack(kKey, *frame).error(), c.error);
    }
    // Items in any order, records anywhere, outcome before event id.
    auto ok = decode_sync_ack_plaintext(cat({rec(cat({oc, eid})), count, id}));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->outcomes.size(), 1u);
    EXPECT_EQ(ok->outcomes[0].outcome, OutcomeCode::AlreadyKnown);
}

// ---- Handshake messages ----

TEST(HandshakeMessages, KnownBytesAndRoundTrip) {
    const Bytes dev(16, 0xD0);
    HandshakeHello hello{1, "org-1", dev, kNonce};
    // A HELLO body is 55 bytes (0x37): u16 version, u32-prefixed org (4 + 5), u32-prefixed device
    // id (4 + 16) and the 24-byte nonce. Adding the 6-byte header gives 61.
    Bytes h = encode_handshake_hello(hello);
    ASSERT_EQ(h.size(), 61u);
    EXPECT_EQ(h, cat({hex("0002 00000037 0001 00000005"), Bytes{'o', 'r', 'g', '-', '1'}, hex("00000010"), dev,
                      Bytes(kNonce.begin(), kNonce.end())}));
    EXPECT_EQ(*decode_handshake_hello(h), hello);

    HandshakeReply reply{1, "org-1", dev, kNonce, filled<32>(0xE0)};
    Bytes r = encode_handshake_reply(reply);
    // A REPLY is a HELLO layout plus a trailing 32-byte proof: 61 + 32 = 93 bytes, body 87 = 0x57.
    ASSERT_EQ(r.size(), 93u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), hex("0003 00000057"));
    EXPECT_EQ(Bytes(r.end() - 32, r.end()), Bytes(reply.proof.begin(), reply.proof.end()));
    EXPECT_EQ(*decode_handshake_reply(r), reply);

    // Device ids carry their own length, so empty, short and long ids all round-trip, as does an
    // empty organisation.
    for (std::size_t dev_len : {0u, 8u, 40u}) {
        HandshakeHello odd{1, "", Bytes(dev_len, 1), kNonce};
        EXPECT_EQ(*decode_handshake_hello(encode_handshake_hello(odd)), odd);
    }
    // "Zoë" checks that non-ASCII UTF-8 in the organisation is accepted.
    HandshakeHello v2{2, "Zoë", dev, kNonce};  // the decoder leaves the version to the exchange
    EXPECT_EQ(*decode_handshake_hello(encode_handshake_hello(v2)), v2);

    // CONFIRM carries only the 32-byte proof, with no inner length prefix.
    Bytes c = encode_handshake_confirm(reply.proof);
    EXPECT_EQ(c, cat({hex("0004 00000020"), Bytes(reply.proof.begin(), reply.proof.end())}));
    EXPECT_EQ(*decode_handshake_confirm(c), reply.proof);

    // SESSION_ESTABLISHED seals 8 bytes: 46 + 8 = 54, body 48 = 0x30. The decoder returns those
    // bytes as a big-endian integer, so ...0102 reads as 0x102.
    auto est = hst::seal_envelope(MessageType::SessionEstablished, kKey, kNonce, Bytes(8, 0));
    ASSERT_EQ(est->size(), 54u);
    EXPECT_EQ(Bytes(est->begin(), est->begin() + 6), hex("0005 00000030"));
    EXPECT_EQ(*decode_session_established(kKey, *est), 0u);
    auto nonzero = hst::seal_envelope(MessageType::SessionEstablished, kKey, kNonce, hex("0000000000000102"));
    EXPECT_EQ(*decode_session_established(kKey, *nonzero), 0x102u);
}

TEST(HandshakeMessages, DecoderTexts) {
    // Wraps an arbitrary body in an outer header with a correct length, so the cases reach the
    // inner field parser.
    auto body_frame = [](std::uint16_t type, const Bytes& body) {
        Bytes f;
        util::put_u16(f, type);
        util::put_u32(f, static_cast<std::uint32_t>(body.size()));
        util::put_bytes(f, body);
        return f;
    };
    // org is a valid u32-prefixed "org-1" and dev a 2-byte device id, reused as building blocks.
    const Bytes org = hex("00000005 6f72672d31"), dev = hex("00000002 abcd"), nonce(24, 7), proof(32, 8);
    struct Case { Bytes frame; bool reply; const char* error; };
    // Parsing is strictly sequential: a version of 0 or 1 bytes is a truncated u16, a 3-byte
    // length is a truncated u32, and so on. Invalid UTF-8 in the string is its own error. Leftover
    // bytes after the last field fail with a per-message text.
    const Case cases[] = {
        {Bytes{0, 2}, false, "message too short for outer header"},
        {body_frame(3, {}), false, "unexpected message type 0x0003, expected 0x0002"},
        {cat({hex("0002 00000005"), Bytes(4, 0)}), false, "outer length does not match received bytes"},
        {body_frame(2, {}), false, "truncated u16"},
        {body_frame(2, Bytes{0}), false, "truncated u16"},
        {body_frame(2, hex("0001 000000")), false, "truncated u32"},
        {body_frame(2, hex("0001 00000005 6f7267")), false, "truncated byte sequence"},
        {body_frame(2, hex("0001 00000002 c328")), false, "string field is not valid UTF-8"},
        {body_frame(2, cat({hex("0001"), org})), false, "truncated u32"},
        {body_frame(2, cat({hex("0001"), org, hex("00000003 ab")})), false, "truncated byte sequence"},
        {body_frame(2, cat({hex("0001"), org, dev, Bytes(23, 0)})), false, "truncated byte sequence"},
        {body_frame(2, cat({hex("0001"), org, dev, nonce, Bytes{0}})), false, "HANDSHAKE_HELLO: trailing bytes"},
        {body_frame(3, cat({hex("0001"), org, dev, nonce, Bytes(31, 0)})), true, "truncated byte sequence"},
        {body_frame(3, cat({hex("0001"), org, dev, nonce, proof, Bytes{0}})), true, "HANDSHAKE_REPLY: trailing bytes"},
        {body_frame(2, cat({hex("0001"), org, dev, nonce})), true, "unexpected message type 0x0002, expected 0x0003"},
    };
    for (const auto& c : cases) {
        // A HELLO-shaped frame sent to the REPLY decoder fails on the type check, before any field
        // is read.
        std::string err = c.reply ? decode_handshake_reply(c.frame).error() : decode_handshake_hello(c.frame).error();
        EXPECT_EQ(err, c.error);
    }
    EXPECT_TRUE(decode_handshake_hello(body_frame(2, cat({hex("0001"), org, dev, nonce}))));

    // 39 bytes with a consistent length of 33: the outer check passes, so the exact-32 rule of
    // CONFIRM fails instead.
    Bytes c39 = cat({hex("0004 00000021"), Bytes(33, 0)});
    EXPECT_EQ(decode_handshake_confirm(c39).error(), "HANDSHAKE_CONFIRM: expected exactly 32 bytes of value");
    // The same 33-byte value under a length field of 32 fails the outer check first.
    Bytes c39b = cat({hex("0004 00000020"), Bytes(33, 0)});
    EXPECT_EQ(decode_handshake_confirm(c39b).error(), "outer length does not match received bytes");
    EXPECT_EQ(decode_handshake_confirm(body_frame(4, Bytes(31, 0))).error(),
              "HANDSHAKE_CONFIRM: expected exactly 32 bytes of value");

    // Nine inner bytes authenticate but break the fixed 8-byte content rule. A wrong key fails
    // earlier, at decryption.
    auto est9 = hst::seal_envelope(MessageType::SessionEstablished, kKey, kNonce, Bytes(9, 0));
    EXPECT_EQ(decode_session_established(kKey, *est9).error(), "SESSION_ESTABLISHED: inner content must be 8 bytes");
    auto est = hst::seal_envelope(MessageType::SessionEstablished, kKey, kNonce, Bytes(8, 0));
    EXPECT_EQ(decode_session_established(kOtherKey, *est).error(), "decryption failed");
}

// ---- Key schedule ----

TEST(KeySchedule, TranscriptProofsAndSessionKeyAreKnownAnswers) {
    // Distinct device ids and nonces on the two sides make any swap of initiator and responder
    // fields show up in the transcript.
    const Bytes dev_i(16, 0x11), dev_r(16, 0x22);
    const auto nonce_i = filled<24>(0x00), nonce_r = filled<24>(0x30);
    const TranscriptFields f{"org-1", dev_i, nonce_i, "org-1", dev_r, nonce_r};

    // Field lengths inside the transcript are u16 values. 128 bytes minus the 100 bytes of fields
    // leaves a 28-byte reply label; the confirm transcript is 130 bytes, so its label is two bytes
    // longer.
    Bytes t = build_handshake_transcript(sync_wire::kReplyLabel, 1, f);
    ASSERT_EQ(t.size(), 128u);
    EXPECT_EQ(t, cat({Bytes(sync_wire::kReplyLabel.begin(), sync_wire::kReplyLabel.end()), hex("0001 0005"),
                      Bytes{'o', 'r', 'g', '-', '1'}, hex("0010"), dev_i, Bytes(nonce_i.begin(), nonce_i.end()),
                      hex("0005"), Bytes{'o', 'r', 'g', '-', '1'}, hex("0010"), dev_r,
                      Bytes(nonce_r.begin(), nonce_r.end())}));
    EXPECT_EQ(build_handshake_transcript(sync_wire::kConfirmLabel, 1, f).size(), 130u);
    // Lengths are the low 16 bits.
    const std::string long_org(70000, 'o');
    // Bytes 30 and 31 hold the organisation length, right after the 28-byte label and the u16
    // version. 70000 = 0x11170 keeps only its low 16 bits, 0x1170, without any error.
    Bytes tl = build_handshake_transcript(sync_wire::kReplyLabel, 1, {long_org, dev_i, nonce_i, "", {}, nonce_r});
    EXPECT_EQ(Bytes(tl.begin() + 30, tl.begin() + 32), hex("1170"));  // 70000 = 0x11170

    // The handshake key is HKDF of the organisation key with an empty salt and the handshake label
    // as info; it must match the reference bit for bit.
    auto k = derive_handshake_key(kKey);
    ASSERT_TRUE(k);
    EXPECT_EQ(Bytes(k->span().begin(), k->span().end()),
              reference_hkdf(kKey, {}, util::as_bytes(sync_wire::kHandshakeLabel)));
    // Proofs are HMAC under the handshake key over the matching transcript, one for REPLY and one
    // for CONFIRM.
    auto reply = compute_reply_proof(k->span(), 1, f);
    auto confirm = compute_confirm_proof(k->span(), 1, f);
    ASSERT_TRUE(reply && confirm);
    EXPECT_EQ(Bytes(reply->begin(), reply->end()), reference_hmac(k->span(), t));
    EXPECT_EQ(Bytes(confirm->begin(), confirm->end()),
              reference_hmac(k->span(), build_handshake_transcript(sync_wire::kConfirmLabel, 1, f)));

    // The session key salts HKDF with both nonces, initiator first, so every connection gets fresh
    // key material. The info binds the session label, the organisation and both device ids.
    auto s = derive_session_key(kKey, nonce_i, nonce_r, "org-1", dev_i, dev_r);
    ASSERT_TRUE(s);
    const Bytes salt = cat({Bytes(nonce_i.begin(), nonce_i.end()), Bytes(nonce_r.begin(), nonce_r.end())});
    const Bytes info = cat({Bytes(sync_wire::kSessionLabel.begin(), sync_wire::kSessionLabel.end()), hex("0005"),
                            Bytes{'o', 'r', 'g', '-', '1'}, hex("0010"), dev_i, hex("0010"), dev_r});
    // The info is the label plus 43 bytes of fields (2 + 5 + 2 + 16 + 2 + 16), so the session
    // label is 20 bytes.
    ASSERT_EQ(info.size(), 63u);
    EXPECT_EQ(Bytes(s->span().begin(), s->span().end()), reference_hkdf(kKey, salt, info));

    // The protocol's fixed answers for these inputs (also computed with Python's hmac/hashlib);
    // they change only if the labels or the key schedule change, which would break every peer.
    EXPECT_EQ(to_hex(k->span()), "8ac9117098dc5d541292a4351f781dc1ce128ff3f32b79da5aac6e6d274e8c48");
    EXPECT_EQ(to_hex(*reply), "38607e333a44ccb9d300d1b87e0d6f03ccef5a6d3e35c79ad5354854880dff87");
    EXPECT_EQ(to_hex(*confirm), "3adb108e58aca52c6def7df6a7e07062cea0531de32fc6c72cf7deba7ee66a04");
    EXPECT_EQ(to_hex(s->span()), "ef2022f64e94c659f6358a556c4123532b63bc8e2264681ce93d1b635eb75dfc");
}

// ---- The exchange over loopback TCP ----

namespace {

// One side's identity: the shared organisation key, organisation name and device id, turned into
// the LocalIdentity the exchange takes.
struct Device {
    std::array<std::uint8_t, 32> key;
    std::string org;
    Bytes id;
    LocalIdentity identity() const { return {key, org, id}; }
};

// Both test devices share the key and organisation and differ only in device id, so a successful
// exchange needs just the shared secret.
const Device kA{kKey, "org-1", Bytes(16, 0xAA)};
const Device kB{kKey, "org-1", Bytes(16, 0xBB)};

// Moves the descriptor out of the Fd into a transport, the form initiate_over_tcp and
// respond_over_tcp take.
std::unique_ptr<sync_transport::TcpFrameTransport> wrap(Fd& fd) {
    return std::make_unique<sync_transport::TcpFrameTransport>(fd.release());
}

// The reference dynamic_cast throws std::bad_cast if the session's transport is not a
// TcpFrameTransport.
int fd_of(const EstablishedSession& s) {
    return dynamic_cast<sync_transport::TcpFrameTransport&>(*s.transport).fd();
}

// Everything the peer still sends until it closes (a generous bound; the peers here close at once).
Bytes read_to_end(int fd) {
    // A 10-second receive timeout bounds the wait if the peer never closes. recv then fails and
    // the loop ends with whatever arrived.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Bytes out;
    std::uint8_t buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Ends on orderly close (0), on an error and on the timeout (-1). An empty result proves
        // the peer sent nothing more before closing.
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Reads with the general body limit and a 10-second deadline. On failure the test is marked failed
// and an empty frame is returned, which every decoder then refuses.
sync_transport::Frame recv_frame(int fd) {
    auto f = sync_transport::read_frame(fd, {sync_wire::kMaxFrameBody,
                                             std::chrono::steady_clock::now() + std::chrono::seconds(10)});
    EXPECT_TRUE(f) << f.error();
    return f ? *f : sync_transport::Frame{};
}

}  // namespace

// Device ids of 16, 8 and 40 bytes check that the exchange carries the responder's device id
// through exactly, whatever its length.
TEST(Exchange, BothRolesOverLoopbackAgreeOnTheSessionKey) {
    for (const Bytes& b_id : {Bytes(16, 0xBB), Bytes(8, 0xB8), Bytes(40, 0xB4)}) {
        Device b = kB;
        b.id = b_id;
        auto [client, server] = wire_test::tcp_pair();
        // The responder runs on its own thread because each side blocks reading the other's next
        // message; the transport is moved into the task.
        auto responder = std::async(std::launch::async, [&, t = wrap(server)]() mutable {
            return respond_over_tcp(std::move(t), kA.identity());
        });
        auto init = initiate_over_tcp(wrap(client), b.identity());
        auto resp = responder.get();
        ASSERT_TRUE(init) << init.error();
        ASSERT_TRUE(resp) << resp.error();
        EXPECT_EQ(init->peer_device_id, kA.id);
        EXPECT_EQ(resp->peer_device_id, b.id);
        ASSERT_EQ(init->session_key.size(), 32u);
        EXPECT_EQ(to_hex(init->session_key.span()), to_hex(resp->session_key.span()));

        // Both ends carry the session read timeout, and the key works in both directions.
        for (const auto* s : {&*init, &*resp}) {
            // After the handshake, each session's socket must have a receive timeout of exactly
            // 500 ms.
            timeval tv{};
            socklen_t len = sizeof tv;
            ASSERT_EQ(::getsockopt(fd_of(*s), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
            EXPECT_EQ(tv.tv_sec, 0);
            EXPECT_EQ(tv.tv_usec, 500000);
        }
        auto ack = encode_sync_ack(init->session_key.span(), kMsgId, {});
        ASSERT_TRUE(init->transport->send_frame(*ack));
        std::optional<sync_transport::Frame> got;
        // Up to 40 reads at 500 ms each give about 20 s. An empty optional means a timeout and
        // another try, while an error fails the test at once.
        for (int i = 0; i < 40 && !got; ++i) {  // 500 ms timeouts; generous on a loaded machine
            auto r = resp->transport->try_recv_frame();
            ASSERT_TRUE(r) << r.error();
            got = *r;
        }
        ASSERT_TRUE(got);
        // An ACK sealed with the initiator's key opens under the responder's key, so both sides
        // derived the same bytes.
        EXPECT_EQ(*decode_sync_ack(resp->session_key.span(), *got), (SyncAck{kMsgId, {}}));
    }
}

// Same identities twice; only the random nonces differ, yet the session keys must differ.
TEST(Exchange, EveryConnectionGetsItsOwnSessionKey) {
    std::vector<std::string> keys;
    for (int i = 0; i < 2; ++i) {
        auto [client, server] = wire_test::tcp_pair();
        auto responder = std::async(std::launch::async, [&, t = wrap(server)]() mutable {
            return respond_over_tcp(std::move(t), kA.identity());
        });
        auto init = initiate_over_tcp(wrap(client), kB.identity());
        auto resp = responder.get();
        ASSERT_TRUE(init && resp);
        keys.push_back(to_hex(init->session_key.span()));
    }
    EXPECT_NE(keys[0], keys[1]);
}

// The responder gets a 10-second read bound, so a hang would end as an error rather than block the
// test.
TEST(Exchange, WrongOrganisationKeyFailsBothSidesAndNothingFollows) {
    Device wrong = kB;
    wrong.key = kOtherKey;
    auto [client, server] = wire_test::tcp_pair();
    auto responder = std::async(std::launch::async, [&, t = wrap(server)]() mutable {
        return respond_over_tcp(std::move(t), kA.identity(), std::chrono::seconds(10));
    });
    auto init = initiate_over_tcp(wrap(client), wrong.identity());
    ASSERT_FALSE(init);
    // The initiator detects the wrong key at the REPLY proof, before it sends CONFIRM.
    EXPECT_EQ(init.error(), "REPLY proof tag mismatch");
    // The initiator sent no CONFIRM and dropped the connection, so the responder's wait ends.
    auto resp = responder.get();
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().starts_with("read frame header: ")) << resp.error();
}

// Version and organisation are checked exactly: 0x0100 is not 1, and case or a trailing space
// changes the organisation.
TEST(Exchange, ResponderRefusesBadHellosAndSendsNothing) {
    struct Case { HandshakeHello hello; const char* error; };
    const Case cases[] = {
        {{2, "org-1", kB.id, kNonce}, "peer protocol version mismatch: 0x0002"},
        {{0x0100, "org-1", kB.id, kNonce}, "peer protocol version mismatch: 0x0100"},
        {{1, "ORG-1", kB.id, kNonce}, "peer organization mismatch"},
        {{1, "org-1 ", kB.id, kNonce}, "peer organization mismatch"},
    };
    for (const auto& c : cases) {
        auto [client, server] = wire_test::tcp_pair();
        // The HELLO is written before the responder starts; the socket buffer holds it, so no
        // second thread is needed.
        ASSERT_TRUE(sync_transport::write_frame(client.get(), encode_handshake_hello(c.hello)));
        auto r = respond_over_tcp(wrap(server), kA.identity());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // Nothing at all came back, so the responder sent no REPLY to a refused HELLO.
        EXPECT_TRUE(read_to_end(client.get()).empty());
    }
}

TEST(Exchange, ResponderRefusesAForgedConfirmAndSendsNoSessionEstablished) {
    auto [client, server] = wire_test::tcp_pair();
    auto responder = std::async(std::launch::async, [&, t = wrap(server)]() mutable {
        return respond_over_tcp(std::move(t), kA.identity());
    });
    ASSERT_TRUE(sync_transport::write_frame(client.get(), encode_handshake_hello({1, "org-1", kB.id, kNonce})));
    auto reply = decode_handshake_reply(recv_frame(client.get()));
    ASSERT_TRUE(reply) << reply.error();
    // The right confirm proof with its last byte changed.
    auto k = derive_handshake_key(kKey);
    // The genuine confirm proof over the same transcript fields, built from the received reply's
    // device id and nonce.
    auto confirm = *compute_confirm_proof(k->span(), 1, {"org-1", kB.id, kNonce, "org-1", reply->device_id, reply->nonce});
    // Flipping one bit of the last byte is enough for the proof comparison to fail.
    confirm[31] ^= 1;
    ASSERT_TRUE(sync_transport::write_frame(client.get(), encode_handshake_confirm(confirm)));
    auto r = responder.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CONFIRM proof tag mismatch");
    // A refused CONFIRM must not be answered with SESSION_ESTABLISHED or anything else.
    EXPECT_TRUE(read_to_end(client.get()).empty());
}

TEST(Exchange, InitiatorRefusesBadRepliesAndSendsNothingMore) {
    enum class Fault { Version, Org, ProofLastByte, EstablishedWrongKey, EstablishedNineBytes };
    struct Case { Fault fault; const char* error; };
    const Case cases[] = {
        {Fault::Version, "peer protocol version mismatch: 0x0002"},
        {Fault::Org, "peer organization mismatch"},
        {Fault::ProofLastByte, "REPLY proof tag mismatch"},
        {Fault::EstablishedWrongKey, "decryption failed"},
        {Fault::EstablishedNineBytes, "SESSION_ESTABLISHED: inner content must be 8 bytes"},
    };
    for (const auto& c : cases) {
        auto [client, server] = wire_test::tcp_pair();
        // A scripted responder built from the library's parts, with one fault.
        auto peer = std::async(std::launch::async, [&, fd = server.get()] {
            auto hello = decode_handshake_hello(recv_frame(fd));
            EXPECT_TRUE(hello);
            const auto nonce_r = filled<24>(0x70);
            const TranscriptFields f{hello->organization_id, hello->device_id, hello->nonce, "org-1", kA.id, nonce_r};
            auto k = derive_handshake_key(kKey);
            HandshakeReply reply{1, "org-1", kA.id, nonce_r, *compute_reply_proof(k->span(), 1, f)};
            if (c.fault == Fault::Version) reply.version = 2;
            if (c.fault == Fault::Org) reply.organization_id = "org-2";
            if (c.fault == Fault::ProofLastByte) reply.proof[31] ^= 0x80;
            EXPECT_TRUE(sync_transport::write_frame(fd, encode_handshake_reply(reply)));
            // Only the two SESSION_ESTABLISHED faults get past the REPLY checks, so only there
            // does the peer expect a CONFIRM and send a final frame.
            if (c.fault == Fault::EstablishedWrongKey || c.fault == Fault::EstablishedNineBytes) {
                EXPECT_TRUE(decode_handshake_confirm(recv_frame(fd)));
                auto s = derive_session_key(kKey, hello->nonce, nonce_r, "org-1", hello->device_id, kA.id);
                auto est = c.fault == Fault::EstablishedWrongKey
                               ? seal_envelope(MessageType::SessionEstablished, kOtherKey, Bytes(8, 0))
                               : seal_envelope(MessageType::SessionEstablished, s->span(), Bytes(9, 0));
                EXPECT_TRUE(sync_transport::write_frame(fd, *est));
            }
            // Whatever the initiator sends after the fault is collected until it closes; the test
            // expects none.
            return read_to_end(fd);
        });
        auto r = initiate_over_tcp(wrap(client), kB.identity());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // After a refused REPLY the initiator sends no CONFIRM, and after a refused
        // SESSION_ESTABLISHED it sends nothing more.
        EXPECT_TRUE(peer.get().empty()) << c.error;  // no CONFIRM after a bad REPLY, nothing after a bad end
    }
}

TEST(Exchange, SilentOrOversizedPeersAreCutOff) {
    {
        auto [client, server] = wire_test::tcp_pair();
        // The client never writes, so the 200 ms limit ends the wait for the HELLO header.
        auto r = respond_over_tcp(wrap(server), kA.identity(), std::chrono::milliseconds(200));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "read frame header: Connection timed out");
    }
    {
        auto [client, server] = wire_test::tcp_pair();
        // 0x00010001 = 65537 is one byte over the handshake limit, refused from the header alone,
        // before any body is read.
        Bytes header = hex("0002 00010001");  // a HELLO announcing 65537 bytes
        wire_test::send_all(client.get(), header.data(), header.size());
        auto r = respond_over_tcp(wrap(server), kA.identity());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "frame value too large: 65537 bytes (max 65536)");
    }
    {
        // The initiator sends its HELLO, then the responder never answers.
        auto [client, server] = wire_test::tcp_pair();
        // The server end stays open but silent, so the wait for REPLY ends by the 200 ms bound,
        // not by a close.
        auto r = initiate_over_tcp(wrap(client), kB.identity(), std::chrono::milliseconds(200));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "read frame header: Connection timed out");
    }
}
