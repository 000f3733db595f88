#pragma once
// Protection of the session token at rest: libsodium secretbox (XSalsa20-Poly1305) under a
// per-user random key kept in a 0600 file of the user's configuration directory. A protected
// value is the text "enc:v1:" followed by the Base64 of nonce (24 bytes) and sealed token.
// There is no built-in key: without the key file nothing decrypts.
#include "util/result.hpp"
#include "util/secret.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace token_protection {

inline constexpr std::string_view kPrefix = "enc:v1:";
inline constexpr std::string_view kKeyFileName = "session-token.key";

// Encrypts the token; creates the key file (and its directory, 0700) when there is none yet.
[[nodiscard]] util::Result<std::string> protect(const std::filesystem::path& key_dir, std::string_view token);

// The token of a stored value: a plain text value is the token itself; a protected value is
// decrypted, and reads as absent when it cannot be (no key file, another key, damaged value).
std::optional<util::SecretString> unprotect(const std::filesystem::path& key_dir, std::string_view stored);

bool is_protected(std::string_view stored);

}  // namespace token_protection
