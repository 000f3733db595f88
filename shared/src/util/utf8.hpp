#pragma once
// UTF-8: the strict check every reader of outside text uses, and the one lossy conversion for
// text that is only shown or stored as a name (reply bodies, request paths, file paths).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace util {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The bytes as UTF-8, each maximal ill-formed subpart (a stray byte, or the longest start of a
// sequence that cannot be completed) replaced by one U+FFFD: the Unicode "substitution of maximal
// subparts", as browsers decode.
std::string utf8_lossy(std::string_view bytes);

}  // namespace util
