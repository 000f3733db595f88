/*
 * Encodes and decodes the handshake frames, derives the handshake and session keys with OpenSSL's
 * HKDF and HMAC, and runs each side of the exchange over a HandshakeChannel. Each frame is built
 * by frame_with_body from a body written with the util put_ helpers; each decoder checks the outer
 * header, reads the layout HELLO and REPLY share with read_identity, and refuses trailing bytes.
 * Both run_initiator and run_responder derive K from the organisation key and build one
 * transcript, with the initiator's fields first. Each side proves it holds K with an HMAC tag and
 * checks the other's tag before going on. Only then is the session key derived from both nonces,
 * and the responder's sealed SESSION_ESTABLISHED is the last frame.
 */
#include "sync/wire/handshake.hpp"

#include "sync/wire/envelope.hpp"
#include "sync/wire/failure.hpp"
#include "sync/wire/tlv.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/result.hpp"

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
using sync_wire::kNonceSize;

using sync_wire::fail;
using sync_wire::hex4;

// Takes the oldest entry from OpenSSL's thread-local error queue and clears the rest, so a later
// failure does not report a stale entry; an empty queue gives "unknown error".
std::string openssl_error() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// ---- HKDF and HMAC (OpenSSL 3) ----

util::Result<util::SecretBytes> hkdf_sha256(KeyView ikm, std::span<const std::uint8_t> salt,
                                            std::span<const std::uint8_t> info) {
    // The HKDF implementation is fetched on the first call and reused by every later call; each
    // call gets its own context, which the unique_ptr frees on every return path.
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) return fail("HKDF unavailable: " + openssl_error());
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf), &EVP_KDF_CTX_free);
    if (!ctx) return fail("HKDF failed: " + openssl_error());
    // OSSL_PARAM wants a mutable char buffer; a size of 0 makes OpenSSL take the string's own
    // length.
    char digest[] = "SHA256";
    // OSSL_PARAM takes non-const pointers but only reads through them here.
    auto octets = [](const char* name, std::span<const std::uint8_t> b) {
        // An empty span may carry a null data pointer, so it is pointed at a static byte while the
        // length stays 0, and OpenSSL sees a zero-length key, salt or info rather than null.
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
    // The size of the output buffer sets how many bytes HKDF derives: 32.
    util::SecretBytes out(32);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return fail("HKDF failed: " + openssl_error());
    return out;
}

util::Result<Proof> hmac_sha256(KeyView key, std::span<const std::uint8_t> data) {
    // As in hkdf_sha256, the HMAC implementation is fetched once and shared, while each call has
    // its own context.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return fail("HMAC unavailable: " + openssl_error());
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac), &EVP_MAC_CTX_free);
    if (!ctx) return fail("HMAC failed: " + openssl_error());
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    Proof out{};
    std::size_t len = 0;
    // The three calls run in order and stop at the first failure; the length check also fails a
    // tag that would not fill the whole Proof.
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size())
        return fail("HMAC failed: " + openssl_error());
    return out;
}

// Only the low 16 bits of the length are written: a 65536-byte field is written with length 0
// (65536 & 0xFFFF).
void put_u16_len(util::Bytes& b, std::size_t len) { util::put_u16(b, static_cast<std::uint16_t>(len & 0xFFFF)); }

// HELLO and the first four fields of REPLY share one layout.
void put_identity(util::Bytes& b, std::uint16_t version, std::string_view org, std::span<const std::uint8_t> dev,
                  const Nonce& nonce) {
    // The body is the u16 version, the organisation id and device id each with a length prefix,
    // then the nonce with no prefix; read_identity reads it back with u32 prefixes.
    util::put_u16(b, version);
    util::put_lp_text(b, org);
    util::put_lp_bytes(b, dev);
    util::put_bytes(b, nonce);
}

// The 6-byte header is the u16 type code and the u32 body length. For a 40-byte body, the four
// length bytes are 00 00 00 28.
util::Bytes frame_with_body(MessageType type, const util::Bytes& body) {
    util::Bytes frame;
    frame.reserve(kFrameHeaderSize + body.size());
    util::put_u16(frame, sync_wire::code(type));
    util::put_u32(frame, static_cast<std::uint32_t>(body.size()));
    util::put_bytes(frame, body);
    return frame;
}

// Holds what read_identity parses, until a decoder moves it into a HandshakeHello or a
// HandshakeReply.
struct IdentityFields {
    std::uint16_t version = 0;
    std::string organization_id;
    util::Bytes device_id;
    Nonce nonce{};
};

// Reads version, organisation id, device id and nonce from the body at cur.
util::Result<IdentityFields> read_identity(sync_parse::Cursor& cur) {
    IdentityFields f;
    if (cur.data.size() - cur.pos < 2) return fail("truncated u16");
    f.version = util::get_u16(cur.data.data() + cur.pos);
    cur.pos += 2;
    // The organisation id must also be valid UTF-8; the device id may hold any bytes.
    auto org = read_string_field(cur);
    if (!org) return fail(org.error());
    f.organization_id = std::move(*org);
    auto dev = read_bytes_field(cur);
    if (!dev) return fail(dev.error());
    f.device_id = std::move(*dev);
    // The nonce has a fixed size and no prefix, so exactly kNonceSize bytes are taken.
    if (cur.data.size() - cur.pos < kNonceSize) return fail("truncated byte sequence");
    std::memcpy(f.nonce.data(), cur.data.data() + cur.pos, kNonceSize);
    cur.pos += kNonceSize;
    return f;
}

// The sizes are compared first, so memcmp never reads past the shorter id.
bool same_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

bool proofs_equal(const Proof& a, const Proof& b) {
    ensure_sodium();
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;  // constant time over all 32 bytes
}

}  // namespace

// ---- Handshake messages ----

util::Result<std::uint32_t> read_u32_prefix(sync_parse::Cursor& cur) {
    // pos > size is tested first, so the subtraction cannot wrap when a cursor has run past its
    // end.
    if (cur.pos > cur.data.size() || cur.data.size() - cur.pos < 4) return fail("truncated u32");
    std::uint32_t v = util::get_u32(cur.data.data() + cur.pos);
    cur.pos += 4;
    return v;
}

util::Result<util::Bytes> read_bytes_field(sync_parse::Cursor& cur) {
    // On a later error the cursor has already moved past the 4-byte prefix; the callers here drop
    // the cursor on any error.
    auto n = read_u32_prefix(cur);
    if (!n) return fail(n.error());
    // n may be as large as 2^32-1, so it is checked against the bytes left before the subspan is
    // taken.
    if (cur.data.size() - cur.pos < *n) return fail("truncated byte sequence");
    auto v = cur.data.subspan(cur.pos, *n);
    cur.pos += *n;
    return util::Bytes(v.begin(), v.end());
}

util::Result<std::string> read_string_field(sync_parse::Cursor& cur) {
    auto b = read_bytes_field(cur);
    if (!b) return fail(b.error());
    // The bytes are checked with the UTF-8 rules of sync_parse::is_valid_utf8 before they become a
    // std::string.
    if (!sync_parse::is_valid_utf8(*b)) return fail("string field is not valid UTF-8");
    return std::string(b->begin(), b->end());
}

// With a 4-byte organisation id and a 16-byte device id, the body is 2+4+4+4+16 bytes plus the
// nonce.
util::Bytes encode_handshake_hello(const HandshakeHello& h) {
    util::Bytes body;
    put_identity(body, h.version, h.organization_id, h.device_id, h.nonce);
    return frame_with_body(MessageType::HandshakeHello, body);
}

util::Result<HandshakeHello> decode_handshake_hello(std::span<const std::uint8_t> frame) {
    auto len = check_outer_header(frame, MessageType::HandshakeHello);
    if (!len) return fail(len.error());
    // The cursor covers only the body, so the trailing-bytes test below compares against the
    // body's end.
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

util::Result<HandshakeReply> decode_handshake_reply(std::span<const std::uint8_t> frame) {
    auto len = check_outer_header(frame, MessageType::HandshakeReply);
    if (!len) return fail(len.error());
    sync_parse::Cursor cur{frame.subspan(kFrameHeaderSize)};
    auto f = read_identity(cur);
    if (!f) return fail(f.error());
    // The REPLY proof follows the identity fields with no prefix and must fill exactly kProofSize
    // bytes.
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

util::Result<Proof> decode_handshake_confirm(std::span<const std::uint8_t> frame) {
    auto len = check_outer_header(frame, MessageType::HandshakeConfirm);
    if (!len) return fail(len.error());
    // The CONFIRM body is the proof alone, so a frame of any other length fails.
    if (frame.size() != kFrameHeaderSize + sync_wire::kProofSize)
        return fail("HANDSHAKE_CONFIRM: expected exactly 32 bytes of value");
    Proof p{};
    std::memcpy(p.data(), frame.data() + kFrameHeaderSize, p.size());
    return p;
}

// open_envelope is given the expected type and the session key, and its error is passed on
// unchanged. run_initiator only needs this to succeed and does not use the number.
util::Result<std::uint64_t> decode_session_established(KeyView key, std::span<const std::uint8_t> frame) {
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
    // The label comes first, unprefixed. Each organisation id and device id gets a u16 length, and
    // the nonces get none. The initiator's fields always come first, so both sides hash the same
    // bytes even though each fills TranscriptFields from its own view.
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

util::Result<util::SecretBytes> derive_handshake_key(KeyView organization_key) {
    static constexpr std::array<std::uint8_t, 32> kNoSalt{};  // RFC 5869: no salt = HashLen zero bytes
    // K depends only on the organisation key and the handshake label, so two devices of one
    // organisation derive the same K without sending anything.
    return hkdf_sha256(organization_key, kNoSalt, util::as_bytes(sync_wire::kHandshakeLabel));
}

util::Result<Proof> compute_reply_proof(KeyView k, std::uint16_t version, const TranscriptFields& f) {
    // The reply and confirm transcripts differ only in their label, so a REPLY tag does not pass
    // as a CONFIRM tag.
    return hmac_sha256(k, build_handshake_transcript(sync_wire::kReplyLabel, version, f));
}

util::Result<Proof> compute_confirm_proof(KeyView k, std::uint16_t version, const TranscriptFields& f) {
    return hmac_sha256(k, build_handshake_transcript(sync_wire::kConfirmLabel, version, f));
}

util::Result<util::SecretBytes> derive_session_key(KeyView organization_key,
                                                   std::span<const std::uint8_t> nonce_i,
                                                   std::span<const std::uint8_t> nonce_r,
                                                   std::string_view organization_id,
                                                   std::span<const std::uint8_t> dev_i,
                                                   std::span<const std::uint8_t> dev_r) {
    // The salt is both nonces, initiator first. Each side brings one fresh nonce, so two
    // connections between the same devices get different session keys. The input key is the
    // organisation key, not K.
    util::Bytes salt;
    util::put_bytes(salt, nonce_i);
    util::put_bytes(salt, nonce_r);
    util::Bytes info;
    util::put_text(info, sync_wire::kSessionLabel);
    // Each id is length-prefixed with its low 16 bits, as in the transcript.
    put_u16_len(info, organization_id.size());
    util::put_text(info, organization_id);
    put_u16_len(info, dev_i.size());
    util::put_bytes(info, dev_i);
    put_u16_len(info, dev_r.size());
    util::put_bytes(info, dev_r);
    return hkdf_sha256(organization_key, salt, info);
}

util::Result<HandshakeResult> run_responder(HandshakeChannel& channel, const LocalIdentity& local) {
    auto hello_frame = channel.receive();
    if (!hello_frame) return fail(hello_frame.error());
    auto hello = decode_handshake_hello(*hello_frame);
    if (!hello) return fail(hello.error());
    // The version and the organisation are checked before any key work, so nothing is sent back to
    // a peer that fails them.
    if (hello->version != sync_wire::kProtocolVersion)
        return fail("peer protocol version mismatch: " + hex4(hello->version));
    if (!same_bytes(hello->organization_id, local.organization_id)) return fail("peer organization mismatch");

    const Nonce nonce_r = fresh_nonce();
    auto k = derive_handshake_key(local.organization_key);
    if (!k) return fail(k.error());
    // The peer's HELLO fills the initiator's slots and this device fills the responder's. This is
    // the order run_initiator uses, so both compute the same tags.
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
    // The CONFIRM tag is checked before the session key is derived, so SESSION_ESTABLISHED goes
    // only to a peer that proved it holds K.
    if (!proofs_equal(*confirm, *expected_confirm)) return fail("CONFIRM proof tag mismatch");

    // The local organisation id equals the one in HELLO after the earlier check, so the info
    // matches what the initiator builds from its own id.
    auto session_key = derive_session_key(local.organization_key, hello->nonce, nonce_r, local.organization_id,
                                          hello->device_id, local.device_id);
    if (!session_key) return fail(session_key.error());
    // The content is eight zero bytes. The initiator checks only that the frame opens under its
    // session key and holds 8 bytes.
    const std::array<std::uint8_t, sync_wire::kSessionEstablishedContentSize> zeros{};
    auto established = seal_envelope(MessageType::SessionEstablished, session_key->span(), zeros);
    if (!established) return fail(established.error());
    if (auto sent = channel.send(*established); !sent) return fail(sent.error());
    // The peer's device id is returned exactly as HELLO carried it.
    return HandshakeResult{std::move(hello->device_id), std::move(*session_key)};
}

util::Result<HandshakeResult> run_initiator(HandshakeChannel& channel, const LocalIdentity& local) {
    // This side's nonce is made before anything is sent and is used in both the transcript and the
    // session-key salt.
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
    // The REPLY tag is checked before CONFIRM is sent, so this side proves it holds K only to a
    // peer that proved it first.
    auto expected_reply = compute_reply_proof(k->span(), sync_wire::kProtocolVersion, fields);
    if (!expected_reply) return fail(expected_reply.error());
    if (!proofs_equal(reply->proof, *expected_reply)) return fail("REPLY proof tag mismatch");

    auto confirm_proof = compute_confirm_proof(k->span(), sync_wire::kProtocolVersion, fields);
    if (!confirm_proof) return fail(confirm_proof.error());
    if (auto sent = channel.send(encode_handshake_confirm(*confirm_proof)); !sent) return fail(sent.error());

    // The arguments go in the same order as in the responder, initiator's nonce and device first,
    // so both sides get the same key.
    auto session_key = derive_session_key(local.organization_key, nonce_i, reply->nonce, local.organization_id,
                                          local.device_id, reply->device_id);
    if (!session_key) return fail(session_key.error());
    auto established_frame = channel.receive();
    if (!established_frame) return fail(established_frame.error());
    // If the frame opens under the locally derived key, the responder derived the same session
    // key; the decoded value itself is dropped.
    auto established = decode_session_established(session_key->span(), *established_frame);
    if (!established) return fail(established.error());
    return HandshakeResult{std::move(reply->device_id), std::move(*session_key)};
}

}  // namespace sync_handshake
