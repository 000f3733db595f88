#include "util/utf8.hpp"

namespace util {

namespace {

// The length of the sequence a lead byte starts (0: not a lead byte) and the range allowed for
// the byte after it, which rules out overlong forms, surrogates and code points above U+10FFFF.
struct Lead {
    std::size_t length = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
};
Lead lead(std::uint8_t c) {
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3};
    if (c == 0xF0) return {4, 0x90};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    return {};
}

// How many bytes from `i` on belong to the sequence started there, up to the first that cannot:
// its full length when it is well formed, fewer (at least 1) when it is not.
std::size_t well_formed_prefix(std::span<const std::uint8_t> b, std::size_t i, const Lead& l) {
    std::size_t n = 1;
    while (n < l.length && i + n < b.size()) {
        const std::uint8_t next = b[i + n];
        const bool ok = n == 1 ? (next >= l.lo && next <= l.hi) : (next >= 0x80 && next <= 0xBF);
        if (!ok) break;
        ++n;
    }
    return n;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> b) {
    std::size_t i = 0;
    while (i < b.size()) {
        if (b[i] < 0x80) {
            ++i;
            continue;
        }
        const Lead l = lead(b[i]);
        if (l.length == 0 || well_formed_prefix(b, i, l) != l.length) return false;
        i += l.length;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) { return is_valid_utf8(bytes_of(text)); }

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_lossy(std::string_view s) {
    const auto b = bytes_of(s);
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < b.size()) {
        if (b[i] < 0x80) {
            out += s[i++];
            continue;
        }
        const Lead l = lead(b[i]);
        const std::size_t n = l.length == 0 ? 1 : well_formed_prefix(b, i, l);
        if (n == l.length) out.append(s.substr(i, n));
        else append_utf8(out, kReplacementCharacter);
        i += n;  // resume at the byte that broke the sequence
    }
    return out;
}

}  // namespace util
