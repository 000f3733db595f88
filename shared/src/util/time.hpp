#pragma once
// UTC time as RFC 3339 text: "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00".
// The fraction appears only when non-zero, with the fewest of 3, 6 or 9 digits that hold it
// exactly; a year before 0 or after 9999 carries its sign and at least four digits.
#include "util/result.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace util {

struct UtcInstant {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0..999,999,999
    friend bool operator==(const UtcInstant&, const UtcInstant&) = default;
};

UtcInstant utc_now();
std::int64_t unix_millis_now();
std::string format_rfc3339(UtcInstant t);
inline std::string rfc3339_now() { return format_rfc3339(utc_now()); }
// Milliseconds since the epoch (may be negative) as RFC 3339 text.
std::string format_rfc3339_millis(std::int64_t ms);
// Parses RFC 3339 with any offset ("Z" or "+hh:mm"/"-hh:mm") and any fraction length.
[[nodiscard]] util::Result<UtcInstant> parse_rfc3339(std::string_view text);

// Proleptic Gregorian helpers.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace util
