/*
 * Shared text helpers for the calendar, audit and support handlers; none of them keeps any state.
 * query_param splits the target after '?' into '&'-separated pairs and percent-decodes both names
 * and values. parse_instant turns accepted date texts into epoch milliseconds, which iso_millis
 * formats back. csv_value quotes export cells, and contains_nocase does a case-blind substring
 * test.
 */
#include "org_page_text.hpp"

#include "util/time.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace dev_backend {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' is decoded only when two hex digits follow it; otherwise it is kept as it is. For example,
// "a%2Cb+c" becomes "a,b c", and "%zz" stays "%zz".
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// The first pair whose decoded name matches wins. A name without '=' gives an empty string, so for
// "?a&b=1", "a" gives "" and "b" gives "1".
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return std::nullopt;
}

std::string iso_millis(std::int64_t ms) {
    std::int64_t days = ms / 86'400'000;
    std::int64_t rem = ms % 86'400'000;
    // Moves a negative remainder into the previous day so the time of day stays in range. For
    // example, ms = -1 gives day -1 with 86399999 ms left, which prints as
    // 1969-12-31T23:59:59.999Z.
    if (rem < 0) {
        rem += 86'400'000;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    util::civil_from_days(days, y, m, d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(y), m, d,
                  static_cast<long long>(rem / 3'600'000), static_cast<long long>(rem / 60'000 % 60),
                  static_cast<long long>(rem / 1000 % 60), static_cast<long long>(rem % 1000));
    return buf;
}

std::optional<std::int64_t> parse_instant(std::string_view text) {
    // RFC 3339 input is cut down to whole milliseconds; anything finer is dropped.
    if (auto t = util::parse_rfc3339(text)) return t->seconds * 1000 + t->nanos / 1'000'000;
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int used = 0;
    const std::string copy(text);
    // The %n count must be exactly 10, so the date must be written with four-digit and two-digit
    // parts. The size checks then accept only 10, 16 or 19 characters in total; for example,
    // "2025-01-05T07:30" is read as UTC and anything after the seconds is refused.
    if (std::sscanf(copy.c_str(), "%4u-%2u-%2u%n", &y, &mo, &d, &used) == 3 && used == 10) {
        if (copy.size() == 10 || (std::sscanf(copy.c_str() + 10, "T%2u:%2u%n", &h, &mi, &used) == 2 &&
                                  (copy.size() == 16 || (std::sscanf(copy.c_str() + 16, ":%2u%n", &s, &used) == 1 &&
                                                         copy.size() == 19)))) {
            if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
            return (util::days_from_civil(y, mo, d) * 86'400 + h * 3600 + mi * 60 + s) * 1000;
        }
    }
    return std::nullopt;
}

std::string csv_value(std::string_view value) {
    // For example, a,b becomes "a,b" and say "hi" becomes "say ""hi""". Values with none of these
    // characters come back unchanged.
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

bool contains_nocase(std::string_view hay, std::string_view needle) {
    // With an empty needle, std::search returns the start of hay, so the result is true for any
    // non-empty hay and false when hay is empty.
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != hay.end();
}

}  // namespace dev_backend
