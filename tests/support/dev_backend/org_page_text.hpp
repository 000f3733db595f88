#pragma once
// Texts the audit, calendar and support endpoints read and write: query parameters, ISO 8601
// times, CSV values and a search match.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dev_backend {

// The value of a query parameter, percent-decoded ('+' reads as a blank); none when absent.
std::optional<std::string> query_param(std::string_view target, std::string_view name);
// Milliseconds since the epoch as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string iso_millis(std::int64_t ms);
// A date-time or date text as milliseconds since the epoch: RFC 3339 with an offset, or a date
// ("YYYY-MM-DD") or a date-time without offset ("YYYY-MM-DDTHH:MM[:SS]") read as UTC.
std::optional<std::int64_t> parse_instant(std::string_view text);
// A CSV value, quoted (inner quotes doubled) only when it holds a comma, a quote, CR or LF.
std::string csv_value(std::string_view value);
// Whether `needle` occurs in `hay`, ASCII letters compared without case.
bool contains_nocase(std::string_view hay, std::string_view needle);

}  // namespace dev_backend
