#pragma once
// Parsing of command call text (a bridge message) into JSON. An upload carries its file as a
// JSON array with one number per byte; building an ordinary JSON value for it costs about
// 16 bytes and an allocation-heavy insert per byte. This parser keeps long arrays whose elements
// are all integers 0..255 as one JSON binary value (1 byte per element) instead. The readers of
// json_forms.hpp accept such a value wherever an array is accepted and turn it back into an
// ordinary array wherever a JSON value is taken over as it stands.
#include <nlohmann/json.hpp>

#include "util/result.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace args_json {

// Arrays of at least this many byte-sized integers become binary values.
inline constexpr std::size_t kCompactArrayMin = 4096;

// Deepest nesting of arrays and objects a call may carry. Every later step that walks a value
// (copies, the readers, the writers) recurses once per level, so a bound here keeps a caller
// from running the stack out; real forms nest a handful of levels.
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::string_view kTooDeep = "JSON nested deeper than 128 levels";

// Errors: the parser's text, or kTooDeep.
[[nodiscard]] util::Result<nlohmann::json> parse(std::string_view text);

// Replaces every binary value inside v by the equivalent array of integers.
void expand_binary(nlohmann::json& v);

}  // namespace args_json
