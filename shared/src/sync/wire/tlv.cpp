/*
 * Reads TLV items off a cursor and unwraps length-prefixed byte values and UTF-8 text values;
 * every failed check returns a fixed text and no partial result.
 */
#include "sync/wire/tlv.hpp"

#include "sync/wire/failure.hpp"
#include "util/result.hpp"

#include <fmt/format.h>

namespace sync_parse {
namespace {

using sync_wire::fail;

std::string as_string(std::span<const std::uint8_t> b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Shared by the bytes and the text kinds: checks the prefix, returns the n bytes after it.
util::Result<std::span<const std::uint8_t>> length_prefixed(std::span<const std::uint8_t> value,
                                                            const char* kind) {
    if (value.size() < 4) return fail(fmt::format("{} value too short for length prefix", kind));
    std::uint32_t n = util::get_u32(value.data());
    // The prefix must account for every remaining byte exactly: a 7-byte value needs n = 3, while
    // n = 2 leaves one trailing byte and fails.
    if (value.size() - 4 != n) return fail(fmt::format("{} value length prefix mismatch", kind));
    return value.subspan(4);
}

}  // namespace


util::Result<Tlv> read_tlv(Cursor& cur) {
    const std::size_t size = cur.data.size();
    // The pos > size test keeps size - cur.pos from wrapping; the 6 header bytes are 2 tag bytes
    // and 4 length bytes.
    if (cur.pos > size || size - cur.pos < 6) return fail("truncated TLV header");
    std::uint16_t tag = util::get_u16(cur.data.data() + cur.pos);
    std::uint32_t len = util::get_u32(cur.data.data() + cur.pos + 2);
    // Comparing by subtraction means a huge len cannot overflow pos + 6 + len. With 10 bytes, pos
    // 0 and len 5, 4 < 5 and the read fails.
    if (size - cur.pos - 6 < len) return fail("truncated TLV value");
    Tlv item{tag, cur.data.subspan(cur.pos + 6, len)};
    // The position moves only here, after both checks pass, so a failed read leaves it unchanged.
    cur.pos += 6 + std::size_t{len};
    return item;
}

util::Result<util::Bytes> decode_bytes_value(std::span<const std::uint8_t> value) {
    auto body = length_prefixed(value, "bytes");
    if (!body) return fail(body.error());
    return util::Bytes(body->begin(), body->end());
}

util::Result<std::string> decode_string_value(std::span<const std::uint8_t> value) {
    auto body = length_prefixed(value, "string");
    if (!body) return fail(body.error());
    if (!is_valid_utf8(*body)) return fail("string value is not valid UTF-8");
    return as_string(*body);
}

}  // namespace sync_parse
