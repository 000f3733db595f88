// Enrollment packages: the header bytes, export and import, and the order of the import checks.
// Most packages here use the smallest Argon2id costs so the error cases stay quick; the costs of
// a real export are exercised once, against libargon2's one-shot API and libsodium directly.
#include <gtest/gtest.h>

#include "sync/wire/enrollment.hpp"
#include "util/encoding.hpp"

#include <argon2.h>
#include <sodium.h>

using util::Bytes;

namespace {

// The organisation id is 36 bytes long, so a package made with it is 63 header bytes plus 88
// sealed bytes: the 4-byte length, 36 id bytes and 32 key bytes make 72 inner bytes, and the
// cipher adds a 16-byte tag.
const std::string kOrg = "3f0c2f4e-8a6b-4c1d-9e2f-0123456789ab";  // 36 bytes
const Bytes kKey = [] {
    Bytes k(32);
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xC0 + i);
    return k;
}();
const Bytes kSalt(16, 0x11);
const Bytes kNonce(24, 0x22);
// Memory 8, 1 pass and 1 lane: the header in HeaderBytesWithGivenSaltAndNonce shows this order.
// Eight is the smallest memory cost import accepts for one lane.
constexpr enrollment::ArgonCosts kCheap{8, 1, 1};
constexpr std::string_view kPass = "correct horse";

// Spaces only group the digits for reading. The input must be valid hex, because the result of
// from_hex is dereferenced without a check.
Bytes hex(std::string_view h) {
    std::string s;
    for (char c : h)
        if (c != ' ') s.push_back(c);
    return *util::from_hex(s);
}

// The salt and nonce are fixed, so equal arguments give byte-for-byte equal packages.
// SameInputsSameBytesAndEdgeSizes relies on this.
Bytes cheap_package(std::string_view org = kOrg, std::string_view pass = kPass) {
    auto p = enrollment::testing::export_enrollment_package(pass, org, kKey, kSalt, kNonce, kCheap);
    EXPECT_TRUE(p) << p.error();
    return *p;
}

// A successful import maps to "<imported>", so a case that should have failed shows up as a
// readable mismatch against the expected error text.
std::string import_error(const Bytes& pkg, std::string_view pass = kPass, std::string_view org = kOrg) {
    auto r = enrollment::import_enrollment_package(pkg, pass, org);
    return r ? std::string("<imported>") : r.error();
}

Bytes cat_bytes(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Overwrites four bytes at off with v in big-endian order: for example, v = 0x58 at 59 gives 00 00
// 00 58. The copy is changed and returned, so callers can nest calls.
Bytes with_u32(Bytes pkg, std::size_t off, std::uint32_t v) {
    pkg[off] = static_cast<std::uint8_t>(v >> 24);
    pkg[off + 1] = static_cast<std::uint8_t>(v >> 16);
    pkg[off + 2] = static_cast<std::uint8_t>(v >> 8);
    pkg[off + 3] = static_cast<std::uint8_t>(v);
    return pkg;
}

}  // namespace

TEST(Enrollment, ExportAtItsRealCostsOpensIndependentlyAndDrawsFreshSaltAndNonce) {
    // Each derivation here costs 128 MiB and 4 passes: two exports, one check, one import.
    auto a = enrollment::export_enrollment_package(kPass, kOrg, kKey);
    auto b = enrollment::export_enrollment_package(kPass, kOrg, kKey);
    ASSERT_TRUE(a && b);
    // Both packages are 151 bytes: 63 header bytes plus the 88-byte ciphertext that the length
    // field at 59..62 announces.
    ASSERT_EQ(a->size(), 151u);
    ASSERT_EQ(b->size(), 151u);
    auto part = [](const Bytes& p, std::size_t from, std::size_t to) { return Bytes(p.begin() + from, p.begin() + to); };
    EXPECT_EQ(part(*a, 0, 19), hex("5155494c44455000 0001 00020000 00000004 01"));
    EXPECT_EQ(part(*a, 59, 63), hex("00000058"));
    EXPECT_EQ(part(*a, 0, 19), part(*b, 0, 19));
    // The ranges are the header's fields: 19..34 is the salt and 35..58 the nonce. Differences
    // there show that each export draws its own salt and nonce.
    EXPECT_NE(part(*a, 19, 35), part(*b, 19, 35));  // salt
    EXPECT_NE(part(*a, 35, 59), part(*b, 35, 59));  // nonce
    EXPECT_NE(part(*a, 63, 151), part(*b, 63, 151));

    // Argon2id v0x13 through libargon2's one-shot call, then the cipher with the whole header as
    // associated data: the inner content is u32 n, the organisation id, the key.
    std::array<std::uint8_t, 32> k{};
    // Arguments are 4 passes, 131072 KiB (128 MiB) and 1 lane, with the 16-byte salt read from the
    // package itself.
    ASSERT_EQ(argon2id_hash_raw(4, 131072, 1, kPass.data(), kPass.size(), a->data() + 19, 16, k.data(), k.size()),
              ARGON2_OK);
    // The plaintext is the 88 sealed bytes less the 16-byte tag, so 72 bytes. The whole 63-byte
    // header is the associated data, so any header change makes decryption fail.
    Bytes inner(151 - 63 - 16);
    unsigned long long len = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(inner.data(), &len, nullptr, a->data() + 63, 151 - 63,
                                                         a->data(), 63, a->data() + 35, k.data()),
              0);
    // 0x24 is 36, the length of kOrg, in big-endian order ahead of the id and the key.
    Bytes expected_inner = hex("00000024");
    expected_inner.insert(expected_inner.end(), kOrg.begin(), kOrg.end());
    expected_inner.insert(expected_inner.end(), kKey.begin(), kKey.end());
    EXPECT_EQ(inner, expected_inner);

    auto key = enrollment::import_enrollment_package(*b, kPass, kOrg);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(Bytes(key->span().begin(), key->span().end()), kKey);
}

TEST(Enrollment, HeaderBytesWithGivenSaltAndNonce) {
    auto pkg = enrollment::testing::export_enrollment_package(kPass, kOrg, kKey, kSalt, kNonce, kCheap);
    ASSERT_TRUE(pkg);
    ASSERT_EQ(pkg->size(), 151u);
    // Each '1' pair is a byte of kSalt (16 bytes) and each '2' pair a byte of kNonce (24 bytes).
    const Bytes header = hex("5155494c44455000 0001 00000008 00000001 01" + std::string(32, '1') + std::string(48, '2') +
                             "00000058");
    EXPECT_EQ(Bytes(pkg->begin(), pkg->begin() + 63), header);
}

TEST(Enrollment, SameInputsSameBytesAndEdgeSizes) {
    EXPECT_EQ(cheap_package(), cheap_package());
    Bytes empty_org = cheap_package("");
    // 115 is 63 header bytes plus 4 length bytes, 0 id bytes, 32 key bytes and the 16-byte tag.
    EXPECT_EQ(empty_org.size(), 115u);
    EXPECT_TRUE(enrollment::import_enrollment_package(empty_org, kPass, ""));
    EXPECT_EQ(import_error(empty_org, kPass, " "), "Organization mismatch");
    // Any passphrase, the empty one included.
    Bytes no_pass = cheap_package(kOrg, "");
    EXPECT_TRUE(enrollment::import_enrollment_package(no_pass, "", kOrg));
    // The single space differs from the empty passphrase the package was sealed with, so the
    // derived key differs and authentication fails.
    EXPECT_EQ(import_error(no_pass, " "), "Wrong passphrase or corrupted package");

    // Both export variants check the key length before they derive anything: 31, 33 and 0 bytes
    // are all refused.
    for (std::size_t n : {31u, 33u, 0u}) {
        const Bytes key(n, 1);
        EXPECT_EQ(enrollment::export_enrollment_package(kPass, kOrg, key).error(), "Invalid organization key length");
        EXPECT_EQ(enrollment::testing::export_enrollment_package(kPass, kOrg, key, kSalt, kNonce).error(),
                  "Invalid organization key length");
    }
}

// The table's order shows which check wins when several apply. Length is checked before magic,
// magic before version, and version before the length field. Cost checks come next, then
// decryption, and the organisation comparison comes last.
TEST(Enrollment, ImportChecksInTheirOrder) {
    const Bytes good = cheap_package();
    ASSERT_TRUE(enrollment::import_enrollment_package(good, kPass, kOrg));
    Bytes bad_eighth = good;
    bad_eighth[7] = '!';
    Bytes v2_wrong_len = good;
    // Version 2 together with a wrong length still reports the version, so the version is checked
    // before the length field.
    v2_wrong_len[9] = 2;
    v2_wrong_len.push_back(0);
    Bytes longer = good;
    longer.push_back(0);
    Bytes shorter(good.begin(), good.end() - 1);
    // A length of 0 with nothing after the header passes the length check. Decryption then fails
    // because there is no tag.
    Bytes header_only = with_u32(Bytes(good.begin(), good.begin() + 63), 59, 0);
    // Fifteen ciphertext bytes match their length field, but that is shorter than a tag, so the
    // error is still the passphrase text.
    Bytes header_l15 = with_u32(cat_bytes(Bytes(good.begin(), good.begin() + 63), Bytes(15, 0)), 59, 15);
    // Memory is at offset 10, passes at 14 and lanes at 18.
    auto costs = [&](std::uint32_t mem, std::uint32_t passes, std::uint8_t lanes) {
        Bytes p = with_u32(with_u32(good, 10, mem), 14, passes);
        p[18] = lanes;
        return p;
    };
    Bytes other_salt = good;
    // Byte 20 lies in the salt and byte 40 in the nonce.
    other_salt[20] ^= 1;
    Bytes other_nonce = good;
    other_nonce[40] ^= 1;
    Bytes other_ct = good;
    other_ct.back() ^= 1;

    struct Case { Bytes pkg; std::string pass; std::string org; const char* error; };
    const Case cases[] = {
        {Bytes(62, 0), std::string(kPass), kOrg, "Invalid package: file too short"},
        {Bytes(good.begin(), good.begin() + 62), std::string(kPass), kOrg, "Invalid package: file too short"},
        {bad_eighth, std::string(kPass), kOrg, "Invalid package: bad magic bytes"},
        {v2_wrong_len, std::string(kPass), kOrg, "Unsupported package version"},
        {longer, std::string(kPass), kOrg, "Invalid package: length mismatch"},
        {shorter, std::string(kPass), kOrg, "Invalid package: length mismatch"},
        {with_u32(good, 59, 0xFFFFFFFF), std::string(kPass), kOrg, "Invalid package: length mismatch"},
        {costs(16, 1, 3), std::string(kPass), kOrg, "Key derivation failed: memory cost is too small"},
        {costs(7, 1, 1), std::string(kPass), kOrg, "Key derivation failed: memory cost is too small"},
        {costs(8, 0, 1), std::string(kPass), kOrg, "Key derivation failed: time cost is too small"},
        {costs(8, 1, 0), std::string(kPass), kOrg, "Key derivation failed: not enough threads"},
        {costs(4, 0, 0), std::string(kPass), kOrg, "Key derivation failed: memory cost is too small"},
        // At most twice the memory and passes export writes, and four lanes.
        {costs(2 * 131072 + 1, 1, 1), std::string(kPass), kOrg, "Key derivation failed: cost parameters exceed limits"},
        {costs(0xFFFFFFFF, 0xFFFFFFFF, 1), std::string(kPass), kOrg, "Key derivation failed: cost parameters exceed limits"},
        {costs(8, 2 * 4 + 1, 1), std::string(kPass), kOrg, "Key derivation failed: cost parameters exceed limits"},
        {costs(8 * 5, 1, 5), std::string(kPass), kOrg, "Key derivation failed: cost parameters exceed limits"},
        {costs(2 * 131072, 1, 1), std::string(kPass), kOrg, "Wrong passphrase or corrupted package"},
        {costs(8 * 4, 2 * 4, 4), std::string(kPass), kOrg, "Wrong passphrase or corrupted package"},
        {costs(9, 1, 1), std::string(kPass), kOrg, "Wrong passphrase or corrupted package"},
        {costs(16, 2, 2), std::string(kPass), kOrg, "Wrong passphrase or corrupted package"},
        {header_only, std::string(kPass), kOrg, "Wrong passphrase or corrupted package"},
        {header_l15, std::string(kPass), kOrg, "Wrong passphrase or corrupted package"},
        {other_salt, std::string(kPass), kOrg, "Wrong passphrase or corrupted package"},
        {other_nonce, std::string(kPass), kOrg, "Wrong passphrase or corrupted package"},
        {other_ct, std::string(kPass), kOrg, "Wrong passphrase or corrupted package"},
        {good, "correct horse ", kOrg, "Wrong passphrase or corrupted package"},
        {good, std::string(kPass), "3F0C2F4E-8A6B-4C1D-9E2F-0123456789AB", "Organization mismatch"},
        {good, std::string(kPass), kOrg + " ", "Organization mismatch"},
        {good, std::string(kPass), "", "Organization mismatch"},
    };
    // The last three organisation cases show that the comparison is exact: case, a trailing space
    // and the empty id all count as mismatches.
    for (const auto& c : cases) EXPECT_EQ(import_error(c.pkg, c.pass, c.org), c.error);
}

TEST(Enrollment, EveryFlippedByteGivesTheFirstApplicableText) {
    // This package is 120 bytes, because the id "org-1" is 5 bytes. Each byte's low bit is flipped
    // in turn.
    const Bytes good = cheap_package("org-1");
    for (std::size_t i = 0; i < good.size(); ++i) {
        Bytes p = good;
        p[i] ^= 0x01;
        std::string expected;
        if (i < 8) expected = "Invalid package: bad magic bytes";
        else if (i < 10) expected = "Unsupported package version";
        else if (i == 10) expected = "Key derivation failed: cost parameters exceed limits";  // 16 GiB
        else if (i < 14) expected = "Wrong passphrase or corrupted package";  // another allowed memory cost
        else if (i < 17) expected = "Key derivation failed: cost parameters exceed limits";  // passes > 8
        else if (i == 17) expected = "Key derivation failed: time cost is too small";        // passes 0
        else if (i == 18) expected = "Key derivation failed: not enough threads";            // lanes 0
        else if (i < 59) expected = "Wrong passphrase or corrupted package";                 // salt, nonce
        else if (i < 63) expected = "Invalid package: length mismatch";
        else expected = "Wrong passphrase or corrupted package";
        // With costs 8/1/1, flipping byte 10 makes the memory cost 0x01000008 KiB, which is over
        // the limit. Flipping bytes 11 to 13 gives 65544, 264 or 9, which are allowed but derive
        // another key. Byte 17 turns 1 pass into 0, and byte 18 turns 1 lane into 0.
        EXPECT_EQ(import_error(p, kPass, "org-1"), expected) << "byte " << i;
    }
}

TEST(Enrollment, MalformedInnerContent) {
    // Seals arbitrary inner bytes with the package format, so that malformed contents can be
    // tested past authentication.
    auto sealed = [](const Bytes& inner) {
        auto p = enrollment::testing::seal_inner_content(kPass, inner, kSalt, kNonce, kCheap);
        EXPECT_TRUE(p) << p.error();
        return *p;
    };
    Bytes ok = hex("00000001 41");
    ok.insert(ok.end(), kKey.begin(), kKey.end());
    Bytes bad_utf8 = hex("00000001 ff");
    bad_utf8.insert(bad_utf8.end(), kKey.begin(), kKey.end());
    Bytes long_n = hex("00000002 41");
    long_n.insert(long_n.end(), kKey.begin(), kKey.end());
    Bytes huge_n = hex("ffffffff 41");
    huge_n.insert(huge_n.end(), kKey.begin(), kKey.end());
    // All are refused: empty input; 3 bytes with no whole length; n = 0 with no key; an id that is
    // not valid UTF-8; n = 2 when only one id byte is present; a huge n; and a 31-byte key.
    const Bytes cases[] = {{}, hex("000000"), hex("00000000"), bad_utf8, long_n, huge_n, Bytes(ok.begin(), ok.end() - 1)};
    for (const auto& inner : cases)
        EXPECT_EQ(import_error(sealed(inner), kPass, "A"), "Invalid package: malformed inner content");
    // The well-formed content has n = 1, the id "A" and the 32-byte key, so importing it with the
    // organisation "A" gives the key back.
    auto key = enrollment::import_enrollment_package(sealed(ok), kPass, "A");
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(Bytes(key->span().begin(), key->span().end()), kKey);
    EXPECT_EQ(enrollment::wrong_passphrase_error(), "Wrong passphrase or corrupted package");
    EXPECT_EQ(enrollment::malformed_inner_error(), "Invalid package: malformed inner content");
}
