/*
 * Converts between UTC instants (seconds plus nanoseconds since 1970-01-01T00:00:00Z) and RFC 3339
 * text using proleptic Gregorian day arithmetic. format_rfc3339 splits seconds into a day number
 * and seconds of day, turns the day into year, month and day with civil_from_days, and prints
 * them. parse_rfc3339 checks the text field by field, maps the date back with days_from_civil and
 * subtracts the offset. Negative inputs are floored throughout, so seconds of day and fractions
 * stay non-negative.
 */
#include "util/time.hpp"

#include "util/result.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>

namespace util {

// Counts days from 1970-01-01 by treating March as the first month, so the leap day ends the
// shifted year, and by splitting years into 400-year eras of 146097 days. Example: 1970,1,1
// becomes y=1969, era 4, yoe 369, doy 306, doe 135080; 4*146097+135080 = 719468, and subtracting
// 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Integer division truncates toward zero, so a negative year is shifted down by 399 first to
    // make era the floor of y/400.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil. Example: z=0 becomes 719468, giving era 4, doe 135080, yoe 369, doy
// 306 and mp 10, hence day 1, month 1 and year 1969+1 = 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The subtracted and added quotients cancel the leap days inside the era, so yoe stays within
    // 0..399 even on an era's final day.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    y += (m <= 2);
}

UtcInstant utc_now() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    std::int64_t s = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // A pre-epoch clock gives a negative remainder; borrowing one second keeps nanos in range, so
    // -1 ns becomes seconds -1 with nanos 999999999.
    if (rem < 0) { rem += 1'000'000'000; --s; }
    return {s, static_cast<std::uint32_t>(rem)};
}

std::int64_t unix_millis_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string format_rfc3339(UtcInstant t) {
    std::int64_t days = t.seconds / 86400;
    std::int64_t sod = t.seconds % 86400;
    // The same floor applies to negative seconds: -1 gives day -1 and 86399 seconds, which is
    // 23:59:59 on the day before the epoch.
    if (sod < 0) { sod += 86400; --days; }
    std::int64_t y; unsigned m, d;
    civil_from_days(days, y, m, d);
    std::string year;
    // Example years: -1 prints as -0001 and 10000 prints as +10000.
    if (y < 0) year = fmt::format("-{:04}", -y);
    else if (y > 9999) year = fmt::format("+{}", y);
    else year = fmt::format("{:04}", y);
    std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year, m, d, sod / 3600, (sod / 60) % 60, sod % 60);
    if (t.nanos != 0) {
        // The shortest exact width is chosen: 500000000 ns prints .500, 123000 prints .000123, and
        // 1500 prints .000001500.
        if (t.nanos % 1'000'000 == 0) out += fmt::format(".{:03}", t.nanos / 1'000'000);
        else if (t.nanos % 1000 == 0) out += fmt::format(".{:06}", t.nanos / 1000);
        else out += fmt::format(".{:09}", t.nanos);
    }
    out += "+00:00";
    return out;
}

std::string format_rfc3339_millis(std::int64_t ms) {
    std::int64_t s = ms / 1000;
    std::int64_t r = ms % 1000;
    // -1 ms floors to second -1 plus 999 ms, which prints with the fraction .999.
    if (r < 0) { r += 1000; --s; }
    return format_rfc3339({s, static_cast<std::uint32_t>(r * 1'000'000)});
}

namespace {
// Reads exactly n decimal digits starting at pos; a short string or a non-digit returns false and
// leaves out unchanged.
bool digits(std::string_view s, std::size_t pos, std::size_t n, std::int64_t& out) {
    if (pos + n > s.size()) return false;
    std::int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}
}  // namespace

util::Result<UtcInstant> parse_rfc3339(std::string_view s) {
    auto bad = [&] { return std::unexpected(fmt::format("invalid RFC 3339 time: {}", s)); };
    std::size_t p = 0;
    int sign = 1;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) { sign = s[0] == '-' ? -1 : 1; p = 1; }
    std::size_t ystart = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    // Four to nine year digits; nine digits stay far below the int64 limit.
    if (p - ystart < 4 || p - ystart > 9) return bad();
    std::int64_t year = 0;
    // The scan above already confirmed these are digits, so the result needs no check.
    digits(s, ystart, p - ystart, year);
    year *= sign;
    std::int64_t mo, d, h, mi, se;
    if (p >= s.size() || s[p] != '-' || !digits(s, p + 1, 2, mo)) return bad();
    p += 3;
    if (p >= s.size() || s[p] != '-' || !digits(s, p + 1, 2, d)) return bad();
    p += 3;
    if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return bad();
    // Each bound test on p+3 and p+6 runs before the separator is read, so text that is cut short
    // fails instead of reading past the end.
    if (!digits(s, p + 1, 2, h) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, mi) ||
        p + 6 >= s.size() || s[p + 6] != ':' || !digits(s, p + 7, 2, se))
        return bad();
    p += 9;
    // digits reads only digits, so no field can be negative and only upper limits are tested. mo
    // is checked here before it indexes mdays.
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 60) return bad();
    static constexpr unsigned mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The rule holds for negative years too, since -4 % 4 is 0.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    unsigned maxd = mdays[mo - 1] + ((mo == 2 && leap) ? 1 : 0);
    if (d > static_cast<std::int64_t>(maxd)) return bad();
    std::uint32_t nanos = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        std::size_t fs = p;
        std::uint64_t frac = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            // Digits after the ninth are consumed but dropped, truncating to nanoseconds. Fewer
            // digits are scaled up below: ".5" gives frac 5, times 10^8 = 500000000.
            if (p - fs < 9) frac = frac * 10 + static_cast<std::uint64_t>(s[p] - '0');
            ++p;
        }
        std::size_t n = p - fs;
        if (n == 0) return bad();
        for (std::size_t i = n; i < 9; ++i) frac *= 10;
        nanos = static_cast<std::uint32_t>(frac);
    }
    std::int64_t offset = 0;
    if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
        ++p;
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        int osign = s[p] == '-' ? -1 : 1;
        std::int64_t oh, om;
        if (!digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, om)) return bad();
        if (oh > 23 || om > 59) return bad();
        // Example: 1970-01-01T01:00:00+01:00 gives day 0, 3600 seconds and offset 3600, so secs is
        // 0.
        offset = osign * (oh * 3600 + om * 60);
        p += 6;
    } else {
        return bad();
    }
    // Any character left over, such as a second offset, rejects the text.
    if (p != s.size()) return bad();
    // The clamp comes after validation, so 60 passes the range check yet maps to the same instant
    // as second 59.
    if (se == 60) se = 59;  // leap second: clamp
    std::int64_t secs = days_from_civil(year, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                        h * 3600 + mi * 60 + se - offset;
    return UtcInstant{secs, nanos};
}

}  // namespace util
