#pragma once
// Enrollment packages: the passphrase-protected file that carries the organisation key to another
// device. A 63-byte header (magic, version, Argon2id costs, salt, nonce, ciphertext length) and
// the inner content (u32 n, organisation id, 32-byte key) sealed with XChaCha20-Poly1305 under a
// key derived from the passphrase with Argon2id, the whole header as associated data.
// Both operations work on byte buffers only: no files, no database.
#include "util/bytes.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace enrollment {

inline constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'U', 'I', 'L', 'D', 'E', 'P', 0};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 63;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kOrganizationKeySize = 32;
// Header offsets.
inline constexpr std::size_t kOffVersion = 8, kOffMemory = 10, kOffPasses = 14, kOffLanes = 18, kOffSalt = 19,
                             kOffNonce = 35, kOffLength = 59;

// Argon2id costs: memory in KiB, passes (time cost), lanes (parallelism).
struct ArgonCosts {
    std::uint32_t memory_kib;
    std::uint32_t passes;
    std::uint8_t lanes;
};
// What export writes.
inline constexpr ArgonCosts kExportCosts{131072, 4, 1};
// The most an imported package may ask for: twice the memory and twice the passes export writes
// (at most four times its work, a couple of seconds) and four lanes. More is refused before any
// derivation, so a crafted file cannot make the device allocate gigabytes or hold the window for
// minutes. The fuzzing build caps far lower so each input stays cheap.
#ifdef QUILD_FUZZ_ARGON2_LIMITS
inline constexpr ArgonCosts kImportCostLimits{256, 2, 2};
#else
inline constexpr ArgonCosts kImportCostLimits{2 * kExportCosts.memory_kib, 2 * kExportCosts.passes, 4};
#endif

std::string wrong_passphrase_error();  // "Wrong passphrase or corrupted package"
std::string malformed_inner_error();   // "Invalid package: malformed inner content"

// A new package under a fresh random salt and nonce. Errors: "Invalid organization key length",
// "Key derivation failed: {}", "Encryption failed: {}".
[[nodiscard]] util::Result<util::Bytes> export_enrollment_package(std::string_view passphrase,
                                                                  std::string_view organization_id,
                                                                  std::span<const std::uint8_t> organization_key);

// The organisation key of a package made for expected_organization_id. Errors, the first that
// applies: "Invalid package: file too short", "Invalid package: bad magic bytes", "Unsupported
// package version", "Invalid package: length mismatch", "Key derivation failed: {}" (costs below
// Argon2id's minimums, or above kImportCostLimits: "cost parameters exceed limits"), "Wrong
// passphrase or corrupted package", "Invalid package: malformed inner content", "Organization
// mismatch".
[[nodiscard]] util::Result<util::SecretBytes> import_enrollment_package(
    std::span<const std::uint8_t> package, std::string_view passphrase, std::string_view expected_organization_id);

// Entry points with caller-chosen salt, nonce and costs, for known-answer tests and fuzzing only.
namespace testing {
[[nodiscard]] util::Result<util::Bytes> export_enrollment_package(
    std::string_view passphrase, std::string_view organization_id, std::span<const std::uint8_t> organization_key,
    std::span<const std::uint8_t> salt, std::span<const std::uint8_t> nonce, ArgonCosts costs = kExportCosts);
// Seals arbitrary inner content (to reach the inner-content checks).
[[nodiscard]] util::Result<util::Bytes> seal_inner_content(std::string_view passphrase,
                                                           std::span<const std::uint8_t> inner,
                                                           std::span<const std::uint8_t> salt,
                                                           std::span<const std::uint8_t> nonce,
                                                           ArgonCosts costs);
}  // namespace testing

}  // namespace enrollment
