/*
 * Builds and opens passphrase-protected enrollment packages that carry an organization id and its
 * key. Export frames the inner content as a 4-byte big-endian id length, the id bytes and then the
 * key. It derives a 32-byte key from the passphrase with Argon2id over a random salt and seals the
 * inner content with XChaCha20-Poly1305, using the fixed-size header as associated data. Import
 * runs the cheap header checks first and bounds the cost parameters it reads. It then derives the
 * key the same way, decrypts, checks the inner framing and the expected id, and returns the
 * organization key. The testing entry points fix salt, nonce and costs.
 */
#include "sync/wire/enrollment.hpp"

#include "sync/wire/failure.hpp"
#include "sync/wire/tlv.hpp"
#include "util/random.hpp"
#include "util/result.hpp"

#include <argon2.h>
#include <sodium.h>

#include <cstring>

namespace enrollment {
namespace {

using sync_wire::fail;

// The key size that XChaCha20-Poly1305 takes.
constexpr std::size_t kKeySize = 32;

// K from the passphrase; the buffer wipes itself when it goes out of scope.
util::Result<util::SecretBytes> derive_package_key(std::string_view passphrase,
                                                   std::span<const std::uint8_t> salt,
                                                   const ArgonCosts& costs) {
    util::SecretBytes key(kKeySize);
    argon2_context ctx{};
    ctx.out = key.data();
    ctx.outlen = static_cast<std::uint32_t>(key.size());
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(passphrase.data()));  // read only (flags 0)
    ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = costs.passes;
    ctx.m_cost = costs.memory_kib;
    ctx.lanes = costs.lanes;
    // One thread per lane; Argon2's output depends on the lane count, not the thread count, so
    // export and import derive the same key.
    ctx.threads = costs.lanes;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // Rejects a passphrase longer than Argon2 accepts before it runs, since the 32-bit pwdlen cast
    // above would truncate such a length.
    if (passphrase.size() > ARGON2_MAX_PWD_LENGTH) return fail("Key derivation failed: Password is too long");
    int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) return fail(std::string("Key derivation failed: ") + argon2_error_message(rc));
    return key;
}

// This field order fixes the offsets that import reads: magic, u16 version, u32 memory, u32
// passes, u8 lanes, salt, nonce, u32 ciphertext length.
util::Bytes build_header(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> nonce,
                         const ArgonCosts& costs, std::uint32_t ciphertext_length) {
    util::Bytes h;
    h.reserve(kHeaderSize);
    util::put_bytes(h, kMagic);
    util::put_u16(h, kVersion);
    util::put_u32(h, costs.memory_kib);
    util::put_u32(h, costs.passes);
    util::put_u8(h, costs.lanes);
    util::put_bytes(h, salt);
    util::put_bytes(h, nonce);
    util::put_u32(h, ciphertext_length);
    return h;
}

util::Result<util::Bytes> seal_package(std::string_view passphrase, std::span<const std::uint8_t> inner,
                                       std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> nonce, const ArgonCosts& costs) {
    if (salt.size() != kSaltSize) return fail("Key derivation failed: salt must be 16 bytes");
    if (nonce.size() != kNonceSize) return fail("Encryption failed: nonce must be 24 bytes");
    // The stored ciphertext length is 32-bit and includes the tag, so the inner content plus the
    // tag must fit in a u32.
    if (inner.size() > 0xFFFFFFFFu - kTagSize) return fail("Encryption failed: content too long");
    auto key = derive_package_key(passphrase, salt, costs);
    if (!key) return fail(key.error());
    if (sodium_init() < 0) return fail("Encryption failed: cipher unavailable");
    // The header is written first and the buffer then grown, so the cipher writes ciphertext and
    // tag straight after it and authenticates all the header bytes as associated data.
    util::Bytes out = build_header(salt, nonce, costs, static_cast<std::uint32_t>(inner.size() + kTagSize));
    out.resize(kHeaderSize + inner.size() + kTagSize);
    unsigned long long clen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeaderSize, &clen, inner.data(), inner.size(),
                                                   out.data(), kHeaderSize, nullptr, nonce.data(), key->data()) != 0)
        return fail("Encryption failed: cipher refused the input");
    return out;
}

util::Result<util::Bytes> export_with(std::string_view passphrase, std::string_view organization_id,
                                      std::span<const std::uint8_t> organization_key,
                                      std::span<const std::uint8_t> salt,
                                      std::span<const std::uint8_t> nonce, const ArgonCosts& costs) {
    if (organization_key.size() != kOrganizationKeySize) return fail("Invalid organization key length");
    // Bounds the id so that the length prefix, the id, the key and the tag still fit the 32-bit
    // ciphertext length.
    if (organization_id.size() > 0xFFFFFFFFu - 36 - kTagSize) return fail("Encryption failed: content too long");
    util::SecretBytes inner(4 + organization_id.size() + kOrganizationKeySize);
    const auto n = static_cast<std::uint32_t>(organization_id.size());
    // Big-endian length prefix; example: a 300-byte id gives 00 00 01 2C.
    inner[0] = static_cast<std::uint8_t>(n >> 24);
    inner[1] = static_cast<std::uint8_t>(n >> 16);
    inner[2] = static_cast<std::uint8_t>(n >> 8);
    inner[3] = static_cast<std::uint8_t>(n);
    // An empty id is allowed; it gives a zero prefix, and the copy is skipped.
    if (!organization_id.empty()) std::memcpy(inner.data() + 4, organization_id.data(), organization_id.size());
    std::memcpy(inner.data() + 4 + organization_id.size(), organization_key.data(), kOrganizationKeySize);
    return seal_package(passphrase, inner.span(), salt, nonce, costs);
}

}  // namespace

std::string wrong_passphrase_error() { return "Wrong passphrase or corrupted package"; }
std::string malformed_inner_error() { return "Invalid package: malformed inner content"; }

util::Result<util::Bytes> export_enrollment_package(std::string_view passphrase,
                                                    std::string_view organization_id,
                                                    std::span<const std::uint8_t> organization_key) {
    // Checked here as well as in export_with, so no salt or nonce is drawn for a key of the wrong
    // size.
    if (organization_key.size() != kOrganizationKeySize) return fail("Invalid organization key length");
    const auto salt = util::random_array<kSaltSize>();
    const auto nonce = util::random_array<kNonceSize>();
    return export_with(passphrase, organization_id, organization_key, salt, nonce, kExportCosts);
}

util::Result<util::SecretBytes> import_enrollment_package(std::span<const std::uint8_t> package,
                                                          std::string_view passphrase,
                                                          std::string_view expected_organization_id) {
    // Every cheap test of the header comes before the costly derivation.
    if (package.size() < kHeaderSize) return fail("Invalid package: file too short");
    if (std::memcmp(package.data(), kMagic.data(), kMagic.size()) != 0) return fail("Invalid package: bad magic bytes");
    if (util::get_u16(package.data() + kOffVersion) != kVersion) return fail("Unsupported package version");
    // Held in 64 bits, so kHeaderSize + length cannot wrap before the comparison.
    const std::uint64_t length = util::get_u32(package.data() + kOffLength);
    // The stated length must cover every byte after the header exactly; trailing or missing bytes
    // fail here.
    if (kHeaderSize + length != package.size()) return fail("Invalid package: length mismatch");

    const ArgonCosts costs{util::get_u32(package.data() + kOffMemory), util::get_u32(package.data() + kOffPasses),
                           package[kOffLanes]};
    // These lower bounds match Argon2's minimums (8 KiB per lane, one pass, one lane), so a bad
    // header fails with a clear text before any derivation; 8ull keeps the product from narrowing.
    if (costs.memory_kib < 8 || costs.memory_kib < 8ull * costs.lanes)
        return fail("Key derivation failed: memory cost is too small");
    if (costs.passes == 0) return fail("Key derivation failed: time cost is too small");
    if (costs.lanes == 0) return fail("Key derivation failed: not enough threads");
    // The upper limits keep a header from demanding a larger memory, time or lane cost than import
    // allows.
    if (costs.memory_kib > kImportCostLimits.memory_kib || costs.passes > kImportCostLimits.passes ||
        costs.lanes > kImportCostLimits.lanes)
        return fail("Key derivation failed: cost parameters exceed limits");

    auto key = derive_package_key(passphrase, package.subspan(kOffSalt, kSaltSize), costs);
    if (!key) return fail(key.error());

    // A ciphertext shorter than the tag cannot authenticate. It is reported like any decryption
    // failure, so the caller sees the same text for a wrong passphrase and a damaged package.
    if (length < kTagSize) return fail(wrong_passphrase_error());
    if (sodium_init() < 0) return fail(wrong_passphrase_error());
    util::SecretBytes inner(static_cast<std::size_t>(length) - kTagSize);
    unsigned long long inner_len = 0;
    // The nonce is read from its header offset and the header is the associated data, so any
    // change to salt, costs, nonce or length makes this fail.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(inner.data(), &inner_len, nullptr, package.data() + kHeaderSize,
                                                   static_cast<std::size_t>(length), package.data(), kHeaderSize,
                                                   package.data() + kOffNonce, key->data()) != 0)
        return fail(wrong_passphrase_error());

    if (inner.size() < 4) return fail(malformed_inner_error());
    const std::uint64_t n = util::get_u32(inner.data());
    // Example: a stored id length of 5 needs an inner content of exactly 4 + 5 + the key size in
    // bytes; any other size is malformed.
    if (inner.size() != n + 4 + kOrganizationKeySize) return fail(malformed_inner_error());
    const auto org = inner.span().subspan(4, static_cast<std::size_t>(n));
    if (!sync_parse::is_valid_utf8(org)) return fail(malformed_inner_error());
    // The lengths are compared first and memcmp is skipped for an empty id, so an empty expected
    // id matches only an empty stored id.
    if (org.size() != expected_organization_id.size() ||
        (n > 0 && std::memcmp(org.data(), expected_organization_id.data(), org.size()) != 0))
        return fail("Organization mismatch");
    // Returns only the key bytes that follow the id, in their own SecretBytes.
    return util::SecretBytes(inner.span().subspan(4 + static_cast<std::size_t>(n), kOrganizationKeySize));
}

namespace testing {

// The same path as the public export, but with caller-chosen salt, nonce and costs, so a test can
// reproduce the exact bytes.
util::Result<util::Bytes> export_enrollment_package(std::string_view passphrase,
                                                    std::string_view organization_id,
                                                    std::span<const std::uint8_t> organization_key,
                                                    std::span<const std::uint8_t> salt,
                                                    std::span<const std::uint8_t> nonce,
                                                    ArgonCosts costs) {
    return export_with(passphrase, organization_id, organization_key, salt, nonce, costs);
}

// Seals arbitrary inner bytes, so tests can build packages whose inner framing import must reject.
util::Result<util::Bytes> seal_inner_content(std::string_view passphrase,
                                             std::span<const std::uint8_t> inner,
                                             std::span<const std::uint8_t> salt,
                                             std::span<const std::uint8_t> nonce, ArgonCosts costs) {
    return seal_package(passphrase, inner, salt, nonce, costs);
}

}  // namespace testing

}  // namespace enrollment
