#pragma once
// The JSON text the system stores and returns: compact, object members in ascending byte order
// of their keys, integers as integers, floats in the one float form below.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// The deepest nesting of arrays and objects in a JSON value that the store reads back and that a
// peer may send as data. Values nested deeper are refused where they enter, so no walk over a
// value the system holds (copies, comparisons) can run the stack out.
inline constexpr std::size_t kMaxJsonDepth = 512;

// A finite double as the shortest digits that read back as the same value: 0.0; whole numbers
// below 1e16 with ".0" (250.0); others in 1e-5..1e16 with a decimal point (12.5, 0.001); larger
// and smaller magnitudes as d[.ddd]e±X (1e+16, 1.5e-7). NaN and infinities give "null".
std::string format_double(double v);
// A JSON string literal: \" \\ \b \t \n \f \r escaped, other controls as \u00xx, the rest verbatim.
void append_json_string(std::string& out, std::string_view s);
std::string json_string(std::string_view s);
// Compact JSON text with sorted keys. Never throws: invalid UTF-8 is written byte for byte. Walks
// the value without recursion, so any depth can be written.
std::string canonical_json(const nlohmann::json& v);
void append_canonical_json(std::string& out, const nlohmann::json& v);
// True when text is one strict JSON value (no byte-order mark, nothing but blanks after it) with
// arrays and objects nested at most max_depth deep. Builds nothing: the cost in memory does not
// grow with the text.
bool is_json_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
// The value of a JSON text nested at most max_depth deep; none for text that does not parse or
// nests deeper.
std::optional<nlohmann::json> parse_json_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
// Stored data text: "{}" when the value cannot be written (never happens with our writer, kept
// for the rule), and parsing: text that does not parse, or nests deeper than kMaxJsonDepth, reads
// as JSON null.
nlohmann::json parse_stored_json(std::string_view text);

}  // namespace util
