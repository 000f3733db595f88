#include "sync/wire/handshake.hpp"

#include "util/encoding.hpp"
#include "util/random.hpp"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <cstring>
#include <limits>

namespace sync_handshake {
namespace {

using sync_wire::kFrameHeaderSize;
using sync_wire::kKeySize;
using sync_wire::kMinEnvelopeFrame;
using sync_wire::kNonceSize;

template <typename T>
std::unexpected<std::string> fail(T&& text) {
    return std::unexpected<std::string>(std::string(std::forward<T>(text)));
}

std::string hex4(std::uint16_t v) { return fmt::format("0x{:04x}", v); }

void ensure_sodium() {
    static const bool ok = sodium_init() >= 0;
    (void)ok;
}

std::string openssl_error() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// The cipher's own copy of the key, wiped on every path out of a seal or open.
class KeyCopy {
public:
    explicit KeyCopy(KeyView key) {
        if (key.size() == kKeySize) {
            std::memcpy(bytes_.data(), key.data(), kKeySize);
            valid_ = true;
        }
    }
    ~KeyCopy() { sodium_memzero(bytes_.data(), bytes_.size()); }
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;
    bool valid() const { return valid_; }
    const unsigned char* data() const { return bytes_.data(); }

private:
    std::array<unsigned char, kKeySize> bytes_{};
    bool valid_ = false;
};

// Opens bytes 30.. of an envelope frame whose header and size were already checked.
std::optional<util::Bytes> decrypt_envelope(KeyView key, std::span<const std::uint8_t> frame) {
    ensure_sodium();
    KeyCopy k(key);
    if (!k.valid()) return std::nullopt;
    const std::size_t clen = frame.size() - kFrameHeaderSize - kNonceSize;
    util::Bytes plain(clen - sync_wire::kAeadTagSize);
    unsigned long long mlen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &mlen, nullptr,
                                                   frame.data() + kFrameHeaderSize + kNonceSize, clen, frame.data(),
                                                   kFrameHeaderSize, frame.data() + kFrameHeaderSize, k.data()) != 0)
        return std::nullopt;
    plain.resize(static_cast<std::size_t>(mlen));
    return plain;
}

std::expected<util::Bytes, std::string> seal_with(MessageType type, KeyView key, std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> plaintext) {
    ensure_sodium();
    KeyCopy k(key);
    if (!k.valid()) return fail("Encryption failed: key must be 32 bytes");
    if (nonce.size() != kNonceSize) return fail("Encryption failed: nonce must be 24 bytes");
    if (plaintext.size() > std::numeric_limits<std::uint32_t>::max() - sync_wire::kEnvelopeOverhead)
        return fail("Encryption failed: plaintext too long for one frame");
    util::Bytes frame;
    frame.reserve(kMinEnvelopeFrame + plaintext.size());
    util::put_u16(frame, sync_wire::code(type));
    util::put_u32(frame, static_cast<std::uint32_t>(plaintext.size() + sync_wire::kEnvelopeOverhead));
    util::put_bytes(frame, nonce);
    frame.resize(kMinEnvelopeFrame + plaintext.size());
    unsigned long long clen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(frame.data() + kFrameHeaderSize + kNonceSize, &clen,
                                                   plaintext.data(), plaintext.size(), frame.data(), kFrameHeaderSize,
                                                   nullptr, nonce.data(), k.data()) != 0)
        return fail("Encryption failed: cipher refused the input");
    return frame;
}

Nonce fresh_nonce() { return util::random_array<kNonceSize>(); }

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

// ---- HKDF and HMAC (OpenSSL 3) ----

std::expected<util::SecretBytes, std::string> hkdf_sha256(KeyView ikm, std::span<const std::uint8_t> salt,
                                                          std::span<const std::uint8_t> info) {
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) return fail("HKDF unavailable: " + openssl_error());
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf), &EVP_KDF_CTX_free);
    if (!ctx) return fail("HKDF failed: " + openssl_error());
    char digest[] = "SHA256";
    // OSSL_PARAM takes non-const pointers but only reads through them here.
    auto octets = [](const char* name, std::span<const std::uint8_t> b) {
        static const unsigned char empty = 0;
        return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(b.empty() ? &empty : b.data()),
                                                 b.size());
    };
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        octets(OSSL_KDF_PARAM_KEY, ikm),
        octets(OSSL_KDF_PARAM_SALT, salt),
        octets(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    util::SecretBytes out(32);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return fail("HKDF failed: " + openssl_error());
    return out;
}

std::expected<Proof, std::string> hmac_sha256(KeyView key, std::span<const std::uint8_t> data) {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return fail("HMAC unavailable: " + openssl_error());
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac), &EVP_MAC_CTX_free);
    if (!ctx) return fail("HMAC failed: " + openssl_error());
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    Proof out{};
    std::size_t len = 0;
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size())
        return fail("HMAC failed: " + openssl_error());
    return out;
}

void put_u16_len(util::Bytes& b, std::size_t len) { util::put_u16(b, static_cast<std::uint16_t>(len & 0xFFFF)); }

// HELLO and the first four fields of REPLY share one layout.
void put_identity(util::Bytes& b, std::uint16_t version, std::string_view org, std::span<const std::uint8_t> dev,
                  const Nonce& nonce) {
    util::put_u16(b, version);
    util::put_lp_text(b, org);
    util::put_lp_bytes(b, dev);
    util::put_bytes(b, nonce);
}

util::Bytes frame_with_body(MessageType type, const util::Bytes& body) {
    util::Bytes frame;
    frame.reserve(kFrameHeaderSize + body.size());
    util::put_u16(frame, sync_wire::code(type));
    util::put_u32(frame, static_cast<std::uint32_t>(body.size()));
    util::put_bytes(frame, body);
    return frame;
}

struct IdentityFields {
    std::uint16_t version = 0;
    std::string organization_id;
    util::Bytes device_id;
    Nonce nonce{};
};

// Reads version, organisation id, device id and nonce from the body at cur.
std::expected<IdentityFields, std::string> read_identity(sync_parse::Cursor& cur) {
    IdentityFields f;
    if (cur.data.size() - cur.pos < 2) return fail("truncated u16");
    f.version = util::get_u16(cur.data.data() + cur.pos);
    cur.pos += 2;
    auto org = read_string_field(cur);
    if (!org) return fail(org.error());
    f.organization_id = std::move(*org);
    auto dev = read_bytes_field(cur);
    if (!dev) return fail(dev.error());
    f.device_id = std::move(*dev);
    if (cur.data.size() - cur.pos < kNonceSize) return fail("truncated byte sequence");
    std::memcpy(f.nonce.data(), cur.data.data() + cur.pos, kNonceSize);
    cur.pos += kNonceSize;
    return f;
}

bool same_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

bool proofs_equal(const Proof& a, const Proof& b) {
    ensure_sodium();
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;  // constant time over all 32 bytes
}

}  // namespace

// ---- Event records and SYNC_MESSAGE ----

util::Bytes encode_event_record(const util::UuidBytes& event_id, std::span<const std::uint8_t> device_id,
                                std::uint64_t sequence, std::uint64_t logical_clock, std::uint16_t event_type,
                                std::uint8_t entity_type, std::span<const std::uint8_t> entity_id,
                                std::uint64_t created_at, std::span<const std::uint8_t> payload) {
    namespace t = sync_wire::record_tag;
    util::TlvWriter w;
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

util::Bytes build_sync_message_plaintext(const util::UuidBytes& message_id, const std::vector<util::Bytes>& records) {
    namespace t = sync_wire::msg_tag;
    util::TlvWriter w;
    w.item(t::kMessageId, message_id);
    w.u32(t::kEventCount, static_cast<std::uint32_t>(records.size()));
    for (const auto& r : records) w.item(t::kEventRecord, r);
    return w.take();
}

std::expected<util::Bytes, std::string> encode_sync_message(KeyView key, const util::UuidBytes& message_id,
                                                            const std::vector<util::Bytes>& records) {
    return testing::encode_sync_message(key, fresh_nonce(), message_id, records);
}

// ---- Envelopes ----

std::expected<util::Bytes, std::string> seal_envelope(MessageType type, KeyView key,
                                                      std::span<const std::uint8_t> plaintext) {
    return seal_with(type, key, fresh_nonce(), plaintext);
}

std::expected<std::uint32_t, std::string> check_outer_header(std::span<const std::uint8_t> frame, MessageType expected) {
    if (frame.size() < kFrameHeaderSize) return fail("message too short for outer header");
    std::uint16_t type = util::get_u16(frame.data());
    if (type != sync_wire::code(expected))
        return fail(fmt::format("unexpected message type {}, expected {}", hex4(type), hex4(sync_wire::code(expected))));
    std::uint32_t len = util::get_u32(frame.data() + 2);
    if (frame.size() - kFrameHeaderSize != len) return fail("outer length does not match received bytes");
    return len;
}

std::expected<util::Bytes, std::string> open_envelope(MessageType expected, KeyView key,
                                                      std::span<const std::uint8_t> frame) {
    auto len = check_outer_header(frame, expected);
    if (!len) return fail(len.error());
    if (frame.size() < kMinEnvelopeFrame) return fail("encrypted envelope too short");
    auto plain = decrypt_envelope(key, frame);
    if (!plain) return fail("decryption failed");
    return std::move(*plain);
}

std::expected<util::Bytes, std::string> open_sync_message(KeyView key, std::span<const std::uint8_t> frame) {
    if (frame.size() < kMinEnvelopeFrame) return fail("SYNC_MESSAGE too short");
    if (util::get_u16(frame.data()) != sync_wire::code(MessageType::SyncMessage))
        return fail("SYNC_MESSAGE: unexpected type code");
    if (frame.size() - kFrameHeaderSize != util::get_u32(frame.data() + 2)) return fail("SYNC_MESSAGE: length mismatch");
    auto plain = decrypt_envelope(key, frame);
    if (!plain) return fail("SYNC_MESSAGE: decryption failed");
    return std::move(*plain);
}

// ---- SYNC_ACK ----

std::expected<util::Bytes, std::string> encode_sync_ack(KeyView key, const util::UuidBytes& message_id,
                                                        const std::vector<AckOutcome>& outcomes) {
    return testing::encode_sync_ack(key, fresh_nonce(), message_id, outcomes);
}

std::expected<SyncAck, std::string> decode_sync_ack(KeyView key, std::span<const std::uint8_t> frame) {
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
std::expected<AckItem, std::string> next_ack_item(std::span<const std::uint8_t> in, std::size_t& pos,
                                                  std::string_view prefix) {
    if (in.size() - pos < 6) return fail(fmt::format("{}: truncated TLV header", prefix));
    std::uint16_t tag = util::get_u16(in.data() + pos);
    std::uint32_t len = util::get_u32(in.data() + pos + 2);
    if (in.size() - pos - 6 < len) return fail(fmt::format("{}: truncated TLV value", prefix));
    AckItem item{tag, in.subspan(pos + 6, len)};
    pos += 6 + std::size_t{len};
    return item;
}

std::expected<AckOutcome, std::string> decode_outcome_record(std::span<const std::uint8_t> value) {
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

std::expected<SyncAck, std::string> decode_sync_ack_plaintext(std::span<const std::uint8_t> plaintext) {
    namespace t = sync_wire::ack_tag;
    SyncAck ack;
    bool have_id = false;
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
    if (*count != ack.outcomes.size())
        return fail(fmt::format("SYNC_ACK: outcome_count {} does not match {} outcome records", *count,
                                ack.outcomes.size()));
    return ack;
}

// ---- Handshake messages ----

std::expected<std::uint32_t, std::string> read_u32_prefix(sync_parse::Cursor& cur) {
    if (cur.pos > cur.data.size() || cur.data.size() - cur.pos < 4) return fail("truncated u32");
    std::uint32_t v = util::get_u32(cur.data.data() + cur.pos);
    cur.pos += 4;
    return v;
}

std::expected<util::Bytes, std::string> read_bytes_field(sync_parse::Cursor& cur) {
    auto n = read_u32_prefix(cur);
    if (!n) return fail(n.error());
    if (cur.data.size() - cur.pos < *n) return fail("truncated byte sequence");
    auto v = cur.data.subspan(cur.pos, *n);
    cur.pos += *n;
    return util::Bytes(v.begin(), v.end());
}

std::expected<std::string, std::string> read_string_field(sync_parse::Cursor& cur) {
    auto b = read_bytes_field(cur);
    if (!b) return fail(b.error());
    if (!sync_parse::is_valid_utf8(*b)) return fail("string field is not valid UTF-8");
    return std::string(b->begin(), b->end());
}

util::Bytes encode_handshake_hello(const HandshakeHello& h) {
    util::Bytes body;
    put_identity(body, h.version, h.organization_id, h.device_id, h.nonce);
    return frame_with_body(MessageType::HandshakeHello, body);
}

std::expected<HandshakeHello, std::string> decode_handshake_hello(std::span<const std::uint8_t> frame) {
    auto len = check_outer_header(frame, MessageType::HandshakeHello);
    if (!len) return fail(len.error());
    sync_parse::Cursor cur{frame.subspan(kFrameHeaderSize)};
    auto f = read_identity(cur);
    if (!f) return fail(f.error());
    if (cur.pos != cur.data.size()) return fail("HANDSHAKE_HELLO: trailing bytes");
    return HandshakeHello{f->version, std::move(f->organization_id), std::move(f->device_id), f->nonce};
}

util::Bytes encode_handshake_reply(const HandshakeReply& r) {
    util::Bytes body;
    put_identity(body, r.version, r.organization_id, r.device_id, r.nonce);
    util::put_bytes(body, r.proof);
    return frame_with_body(MessageType::HandshakeReply, body);
}

std::expected<HandshakeReply, std::string> decode_handshake_reply(std::span<const std::uint8_t> frame) {
    auto len = check_outer_header(frame, MessageType::HandshakeReply);
    if (!len) return fail(len.error());
    sync_parse::Cursor cur{frame.subspan(kFrameHeaderSize)};
    auto f = read_identity(cur);
    if (!f) return fail(f.error());
    if (cur.data.size() - cur.pos < sync_wire::kProofSize) return fail("truncated byte sequence");
    HandshakeReply r{f->version, std::move(f->organization_id), std::move(f->device_id), f->nonce, {}};
    std::memcpy(r.proof.data(), cur.data.data() + cur.pos, sync_wire::kProofSize);
    cur.pos += sync_wire::kProofSize;
    if (cur.pos != cur.data.size()) return fail("HANDSHAKE_REPLY: trailing bytes");
    return r;
}

util::Bytes encode_handshake_confirm(const Proof& proof) {
    return frame_with_body(MessageType::HandshakeConfirm, util::Bytes(proof.begin(), proof.end()));
}

std::expected<Proof, std::string> decode_handshake_confirm(std::span<const std::uint8_t> frame) {
    auto len = check_outer_header(frame, MessageType::HandshakeConfirm);
    if (!len) return fail(len.error());
    if (frame.size() != kFrameHeaderSize + sync_wire::kProofSize)
        return fail("HANDSHAKE_CONFIRM: expected exactly 32 bytes of value");
    Proof p{};
    std::memcpy(p.data(), frame.data() + kFrameHeaderSize, p.size());
    return p;
}

std::expected<std::uint64_t, std::string> decode_session_established(KeyView key, std::span<const std::uint8_t> frame) {
    auto plain = open_envelope(MessageType::SessionEstablished, key, frame);
    if (!plain) return fail(plain.error());
    if (plain->size() != sync_wire::kSessionEstablishedContentSize)
        return fail("SESSION_ESTABLISHED: inner content must be 8 bytes");
    return util::get_u64(plain->data());
}

// ---- Key schedule ----

util::Bytes build_handshake_transcript(std::string_view label, std::uint16_t version, const TranscriptFields& f) {
    util::Bytes t;
    t.reserve(label.size() + 58 + f.org_i.size() + f.dev_i.size() + f.org_r.size() + f.dev_r.size());
    util::put_text(t, label);
    util::put_u16(t, version);
    put_u16_len(t, f.org_i.size());
    util::put_text(t, f.org_i);
    put_u16_len(t, f.dev_i.size());
    util::put_bytes(t, f.dev_i);
    util::put_bytes(t, f.nonce_i);
    put_u16_len(t, f.org_r.size());
    util::put_text(t, f.org_r);
    put_u16_len(t, f.dev_r.size());
    util::put_bytes(t, f.dev_r);
    util::put_bytes(t, f.nonce_r);
    return t;
}

std::expected<util::SecretBytes, std::string> derive_handshake_key(KeyView organization_key) {
    static constexpr std::array<std::uint8_t, 32> kNoSalt{};  // RFC 5869: no salt = HashLen zero bytes
    return hkdf_sha256(organization_key, kNoSalt, util::as_bytes(sync_wire::kHandshakeLabel));
}

std::expected<Proof, std::string> compute_reply_proof(KeyView k, std::uint16_t version, const TranscriptFields& f) {
    return hmac_sha256(k, build_handshake_transcript(sync_wire::kReplyLabel, version, f));
}

std::expected<Proof, std::string> compute_confirm_proof(KeyView k, std::uint16_t version, const TranscriptFields& f) {
    return hmac_sha256(k, build_handshake_transcript(sync_wire::kConfirmLabel, version, f));
}

std::expected<util::SecretBytes, std::string> derive_session_key(KeyView organization_key,
                                                                 std::span<const std::uint8_t> nonce_i,
                                                                 std::span<const std::uint8_t> nonce_r,
                                                                 std::string_view organization_id,
                                                                 std::span<const std::uint8_t> dev_i,
                                                                 std::span<const std::uint8_t> dev_r) {
    util::Bytes salt;
    util::put_bytes(salt, nonce_i);
    util::put_bytes(salt, nonce_r);
    util::Bytes info;
    util::put_text(info, sync_wire::kSessionLabel);
    put_u16_len(info, organization_id.size());
    util::put_text(info, organization_id);
    put_u16_len(info, dev_i.size());
    util::put_bytes(info, dev_i);
    put_u16_len(info, dev_r.size());
    util::put_bytes(info, dev_r);
    return hkdf_sha256(organization_key, salt, info);
}

// ---- The exchange ----

std::expected<void, std::string> TcpHandshakeChannel::send(std::span<const std::uint8_t> frame) {
    return sync_transport::write_frame(fd_, frame);
}

std::expected<util::Bytes, std::string> TcpHandshakeChannel::receive() {
    sync_transport::ReadLimits limits;
    limits.max_body = sync_wire::kMaxHandshakeFrameBody;
    limits.deadline = std::chrono::steady_clock::now() + wait_;
    return sync_transport::read_frame(fd_, limits);
}

std::expected<HandshakeResult, std::string> run_responder(HandshakeChannel& channel, const LocalIdentity& local) {
    auto hello_frame = channel.receive();
    if (!hello_frame) return fail(hello_frame.error());
    auto hello = decode_handshake_hello(*hello_frame);
    if (!hello) return fail(hello.error());
    if (hello->version != sync_wire::kProtocolVersion)
        return fail("peer protocol version mismatch: " + hex4(hello->version));
    if (!same_bytes(hello->organization_id, local.organization_id)) return fail("peer organization mismatch");

    const Nonce nonce_r = fresh_nonce();
    auto k = derive_handshake_key(local.organization_key);
    if (!k) return fail(k.error());
    const TranscriptFields fields{hello->organization_id, hello->device_id,  hello->nonce,
                                  local.organization_id,  local.device_id, nonce_r};
    auto reply_proof = compute_reply_proof(k->span(), sync_wire::kProtocolVersion, fields);
    if (!reply_proof) return fail(reply_proof.error());
    HandshakeReply reply{sync_wire::kProtocolVersion, std::string(local.organization_id),
                         util::Bytes(local.device_id.begin(), local.device_id.end()), nonce_r, *reply_proof};
    if (auto sent = channel.send(encode_handshake_reply(reply)); !sent) return fail(sent.error());

    auto confirm_frame = channel.receive();
    if (!confirm_frame) return fail(confirm_frame.error());
    auto confirm = decode_handshake_confirm(*confirm_frame);
    if (!confirm) return fail(confirm.error());
    auto expected_confirm = compute_confirm_proof(k->span(), sync_wire::kProtocolVersion, fields);
    if (!expected_confirm) return fail(expected_confirm.error());
    if (!proofs_equal(*confirm, *expected_confirm)) return fail("CONFIRM proof tag mismatch");

    auto session_key = derive_session_key(local.organization_key, hello->nonce, nonce_r, local.organization_id,
                                          hello->device_id, local.device_id);
    if (!session_key) return fail(session_key.error());
    const std::array<std::uint8_t, sync_wire::kSessionEstablishedContentSize> zeros{};
    auto established = seal_envelope(MessageType::SessionEstablished, session_key->span(), zeros);
    if (!established) return fail(established.error());
    if (auto sent = channel.send(*established); !sent) return fail(sent.error());
    return HandshakeResult{std::move(hello->device_id), std::move(*session_key)};
}

std::expected<HandshakeResult, std::string> run_initiator(HandshakeChannel& channel, const LocalIdentity& local) {
    const Nonce nonce_i = fresh_nonce();
    HandshakeHello hello{sync_wire::kProtocolVersion, std::string(local.organization_id),
                         util::Bytes(local.device_id.begin(), local.device_id.end()), nonce_i};
    if (auto sent = channel.send(encode_handshake_hello(hello)); !sent) return fail(sent.error());

    auto reply_frame = channel.receive();
    if (!reply_frame) return fail(reply_frame.error());
    auto reply = decode_handshake_reply(*reply_frame);
    if (!reply) return fail(reply.error());
    if (reply->version != sync_wire::kProtocolVersion)
        return fail("peer protocol version mismatch: " + hex4(reply->version));
    if (!same_bytes(reply->organization_id, local.organization_id)) return fail("peer organization mismatch");

    auto k = derive_handshake_key(local.organization_key);
    if (!k) return fail(k.error());
    const TranscriptFields fields{local.organization_id,  local.device_id,  nonce_i,
                                  reply->organization_id, reply->device_id, reply->nonce};
    auto expected_reply = compute_reply_proof(k->span(), sync_wire::kProtocolVersion, fields);
    if (!expected_reply) return fail(expected_reply.error());
    if (!proofs_equal(reply->proof, *expected_reply)) return fail("REPLY proof tag mismatch");

    auto confirm_proof = compute_confirm_proof(k->span(), sync_wire::kProtocolVersion, fields);
    if (!confirm_proof) return fail(confirm_proof.error());
    if (auto sent = channel.send(encode_handshake_confirm(*confirm_proof)); !sent) return fail(sent.error());

    auto session_key = derive_session_key(local.organization_key, nonce_i, reply->nonce, local.organization_id,
                                          local.device_id, reply->device_id);
    if (!session_key) return fail(session_key.error());
    auto established_frame = channel.receive();
    if (!established_frame) return fail(established_frame.error());
    auto established = decode_session_established(session_key->span(), *established_frame);
    if (!established) return fail(established.error());
    return HandshakeResult{std::move(reply->device_id), std::move(*session_key)};
}

namespace {

std::expected<EstablishedSession, std::string> finish_tcp(std::unique_ptr<sync_transport::TcpFrameTransport> transport,
                                                          std::expected<HandshakeResult, std::string> result) {
    if (!result) return fail(result.error());
    if (auto r = sync_transport::set_read_timeout(*transport, sync_wire::kSessionReadTimeout); !r)
        return fail(r.error());
    return EstablishedSession{std::move(result->peer_device_id), std::move(transport), std::move(result->session_key)};
}

}  // namespace

std::expected<EstablishedSession, std::string> respond_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait) {
    TcpHandshakeChannel channel(transport->fd(), wait);
    auto result = run_responder(channel, local);
    return finish_tcp(std::move(transport), std::move(result));
}

std::expected<EstablishedSession, std::string> initiate_over_tcp(
    std::unique_ptr<sync_transport::TcpFrameTransport> transport, const LocalIdentity& local,
    std::chrono::milliseconds wait) {
    TcpHandshakeChannel channel(transport->fd(), wait);
    auto result = run_initiator(channel, local);
    return finish_tcp(std::move(transport), std::move(result));
}

// ---- Fixed-nonce entry points for known-answer tests ----

namespace testing {

std::expected<util::Bytes, std::string> seal_envelope(MessageType type, KeyView key, const Nonce& nonce,
                                                      std::span<const std::uint8_t> plaintext) {
    return seal_with(type, key, nonce, plaintext);
}

std::expected<util::Bytes, std::string> encode_sync_message(KeyView key, const Nonce& nonce,
                                                            const util::UuidBytes& message_id,
                                                            const std::vector<util::Bytes>& records) {
    return seal_with(MessageType::SyncMessage, key, nonce, build_sync_message_plaintext(message_id, records));
}

std::expected<util::Bytes, std::string> encode_sync_ack(KeyView key, const Nonce& nonce,
                                                        const util::UuidBytes& message_id,
                                                        const std::vector<AckOutcome>& outcomes) {
    return seal_with(MessageType::SyncAck, key, nonce, ack_plaintext(message_id, outcomes));
}

}  // namespace testing

}  // namespace sync_handshake
