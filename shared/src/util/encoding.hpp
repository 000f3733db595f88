#pragma once
// Hexadecimal and Base64 (RFC 4648 standard alphabet) text, and whole-text decimal integers.
#include "util/result.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Lower-case hex, two digits per byte, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Accepts either case. Errors: "Odd number of digits",
// "Invalid character 'x' at position N" (N = zero-based byte offset).
[[nodiscard]] util::Result<std::vector<std::uint8_t>> from_hex(std::string_view text);

std::string base64_encode(std::span<const std::uint8_t> bytes, bool pad = true);
// Strict: standard alphabet, padding optional; no whitespace. Error text names the problem.
[[nodiscard]] util::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Whole-text signed 64-bit decimal: an optional single sign, at least one digit, nothing else
// ("42", "+42", "-7"); empty text, a sign alone, blanks or overflow give nullopt.
std::optional<std::int64_t> parse_i64(std::string_view text);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace util
