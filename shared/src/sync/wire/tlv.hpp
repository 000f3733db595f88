#pragma once
// TLV items and their value kinds, as every sync message and payload nests them: tag (u16 BE) |
// length (u32 BE) | value, and the length-prefixed text and byte values (u32 BE n, then n bytes).
// The strict readers fail with one fixed text and no partial result.
#include "util/bytes.hpp"
#include "util/result.hpp"
#include "util/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace sync_parse {

// A byte string and a read position inside it.
struct Cursor {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

// One TLV item; value views the cursor's bytes (no copy).
struct Tlv {
    std::uint16_t tag;
    std::span<const std::uint8_t> value;
};

// Reads the item at the cursor and moves past it; on error the position is unchanged.
// Errors: "truncated TLV header", "truncated TLV value".
[[nodiscard]] util::Result<Tlv> read_tlv(Cursor& cursor);

// Length-prefixed values (u32 n, then n bytes).
// Errors: "bytes value too short for length prefix", "bytes value length prefix mismatch".
[[nodiscard]] util::Result<util::Bytes> decode_bytes_value(std::span<const std::uint8_t> value);
// As bytes, and the n bytes must be UTF-8. Errors: "string value too short for length prefix",
// "string value length prefix mismatch", "string value is not valid UTF-8".
[[nodiscard]] util::Result<std::string> decode_string_value(std::span<const std::uint8_t> value);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
using util::is_valid_utf8;

}  // namespace sync_parse
