/*
 * Builds, formats and parses 16-byte UUIDs. Version 4 and version 7 values start from the random
 * source, and their version nibble and variant bits are then overwritten. uuid_text renders any 16
 * bytes as lower-case 8-4-4-4-12 text. parse_uuid strips the accepted wrappings down to 32 hex
 * digits and hands them to from_hex.
 */
#include "util/uuid.hpp"

#include <algorithm>

#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/time.hpp"

namespace util {

std::string uuid_text(const UuidBytes& b) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(36, '-');
    std::size_t pos = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // out starts as 36 hyphens, and skipping one position before bytes 4, 6, 8 and 10 leaves
        // hyphens at indexes 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;  // the hyphen already in place
        out[pos++] = kHex[b[i] >> 4];
        out[pos++] = kHex[b[i] & 0x0f];
    }
    return out;
}

namespace {
void mark_v4(UuidBytes& b) {
    // The high nibble of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
}
}  // namespace

std::string uuid_v4() {
    UuidBytes b = random_array<16>();
    mark_v4(b);
    return uuid_text(b);
}

std::vector<std::string> uuid_v4_many(std::size_t n) {
    std::vector<std::string> ids;
    if (n == 0) return ids;
    const std::vector<std::uint8_t> raw = random_bytes(16 * n);
    ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        UuidBytes b;
        std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(16 * i), 16, b.begin());
        mark_v4(b);
        ids.push_back(uuid_text(b));
    }
    return ids;
}

UuidBytes uuid_v7_bytes(std::int64_t ms) {
    UuidBytes b = random_array<16>();
    auto t = static_cast<std::uint64_t>(ms);
    // Bytes 0 to 5 hold the low 48 bits of ms, most significant first, so the text sorts by time;
    // for example ms=258 gives 00 00 00 00 01 02.
    for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(t >> (8 * (5 - i)));
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x70);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    return b;
}

std::string uuid_v7() { return uuid_text(uuid_v7_bytes(unix_millis_now())); }

std::optional<UuidBytes> parse_uuid(std::string_view s) {
    std::string hex;
    auto hyphenated = [&](std::string_view t) -> bool {
        if (t.size() != 36) return false;
        for (std::size_t i = 0; i < 36; ++i) {
            bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
            if (dash) { if (t[i] != '-') return false; }
            else hex += t[i];
        }
        return true;
    };
    bool ok = false;
    // The length selects the form. In the 32-character form no character is checked here; that is
    // left to from_hex and the 16-byte size check.
    if (s.size() == 32) { hex = std::string(s); ok = true; }
    else if (s.size() == 36) ok = hyphenated(s);
    else if (s.size() == 38 && s.front() == '{' && s.back() == '}') ok = hyphenated(s.substr(1, 36));
    else if (s.size() == 45 && (s.substr(0, 9) == "urn:uuid:")) ok = hyphenated(s.substr(9));
    if (!ok) return std::nullopt;
    auto bytes = from_hex(hex);
    if (!bytes || bytes->size() != 16) return std::nullopt;
    UuidBytes out{};
    for (int i = 0; i < 16; ++i) out[i] = (*bytes)[i];
    return out;
}

}  // namespace util
