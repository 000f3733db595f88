/*
 * Converts bytes to and from hexadecimal and Base64 text and parses decimal integers, with error
 * texts that name the failing character and its offset. from_hex builds its messages with
 * char_literal, which quotes the bad character. The Base64 decoder takes input with or without
 * padding but refuses leftover bits that are not zero.
 */
#include "util/encoding.hpp"

#include "util/result.hpp"

#include <fmt/format.h>

#include <limits>

namespace util {

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each byte gives two digits, high nibble first: 0xA7 gives 'a' then '7'.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A character written as a character literal between single quotes, with the escapes a
// reader expects for quotes, backslashes and control characters.
std::string char_literal(std::string_view text, std::size_t pos) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    std::string out = "'";
    if (c < 0x80) {
        switch (c) {
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    } else {
        // Copy the whole UTF-8 sequence that starts here.
        std::size_t len = (c >= 0xf0) ? 4 : (c >= 0xe0) ? 3 : (c >= 0xc0) ? 2 : 1;
        out.append(text.substr(pos, len));
    }
    out += '\'';
    return out;
}
}  // namespace

util::Result<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        int v = hex_value(text[i]);
        if (v < 0)
            return std::unexpected(fmt::format("Invalid character {} at position {}", char_literal(text, i), i));
        // Even positions fill the high nibble and odd ones add the low: "a7" gives 0xA0, then
        // 0xA7.
        if (i % 2 == 0) out[i / 2] = static_cast<std::uint8_t>(v << 4);
        else out[i / 2] |= static_cast<std::uint8_t>(v);
    }
    return out;
}

static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::span<const std::uint8_t> b, bool pad) {
    std::string out;
    // Four characters per started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((b.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= b.size(); i += 3) {
        std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
        out += kB64[(v >> 18) & 63]; out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];  out += kB64[v & 63];
    }
    std::size_t rest = b.size() - i;
    // One leftover byte gives 12 bits, written as two characters plus two pad signs; two leftover
    // bytes give three characters plus one.
    if (rest == 1) {
        std::uint32_t v = b[i] << 16;
        out += kB64[(v >> 18) & 63]; out += kB64[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
        out += kB64[(v >> 18) & 63]; out += kB64[(v >> 12) & 63]; out += kB64[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

util::Result<std::vector<std::uint8_t>> base64_decode(std::string_view t) {
    while (!t.empty() && t.back() == '=') t.remove_suffix(1);
    // A length of 1 modulo 4 leaves 6 bits, too few for any byte.
    if (t.size() % 4 == 1) return std::unexpected(std::string("Invalid Base64 length"));
    std::vector<std::uint8_t> out;
    out.reserve(t.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        int v = (c >= 'A' && c <= 'Z') ? c - 'A' : (c >= 'a' && c <= 'z') ? c - 'a' + 26
              : (c >= '0' && c <= '9') ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) return std::unexpected(fmt::format("Invalid Base64 character at position {}", i));
        // Six bits go in per character and a byte comes out each time 8 are held; bits shifted
        // past the top of acc are never read again.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero: "QQ" leaves four zero bits after the byte 0x41 and is accepted,
    // while "QR" leaves 0001 and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return std::unexpected(std::string("Invalid Base64 trailing bits"));
    return out;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
    std::size_t p = 0;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        p = 1;
    }
    if (p == s.size()) return std::nullopt;
    // Accumulate the magnitude in uint64 and check against the bound of the sign.
    const std::uint64_t limit = neg ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                    : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    std::uint64_t v = 0;
    for (; p < s.size(); ++p) {
        if (s[p] < '0' || s[p] > '9') return std::nullopt;
        unsigned d = unsigned(s[p] - '0');
        // The check stops before v * 10 + d passes the limit: for a positive number,
        // 922337203685477580 followed by 7 gives exactly INT64_MAX, while followed by 8 it is
        // refused.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);  // two's complement covers INT64_MIN
}

}  // namespace util
