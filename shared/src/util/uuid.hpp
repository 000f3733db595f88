#pragma once
// UUIDs as lower-case hyphenated 36-character text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

using UuidBytes = std::array<std::uint8_t, 16>;

std::string uuid_v4();                     // random (RFC 9562 version 4)
// n version-4 UUIDs from one draw of the random source (one system call, not n).
std::vector<std::string> uuid_v4_many(std::size_t n);
std::string uuid_v7();                     // time-ordered (RFC 9562 version 7), current time
UuidBytes uuid_v7_bytes(std::int64_t unix_ms);
std::string uuid_text(const UuidBytes& b);
// Accepts the four textual forms: 32 hex digits; 8-4-4-4-12; that form in braces; that form
// behind "urn:uuid:"; hex digits of either case.
std::optional<UuidBytes> parse_uuid(std::string_view text);

}  // namespace util
