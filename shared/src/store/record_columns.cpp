/*
 * Reads record columns strictly and applies the kept-text rule to columns declared JSON or
 * DATETIME. Each plain reader checks the SQLite storage type and returns conversion_error, naming
 * the type, index and column name, on a mismatch; real also accepts INTEGER. becomes_number
 * follows the shape of text that numeric affinity converts, and bind_kept_text binds such text as
 * a BLOB. kept_text_opt and json then read TEXT and BLOB bytes back unchanged and turn numbers
 * from older rows into text or JSON.
 */
#include "store/record_columns.hpp"

#include <fmt/format.h>

#include <cmath>
#include <span>

namespace record_columns {

namespace {

std::string_view type_name(int t) {
    switch (t) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Unknown";
    }
}

// The bytes of a TEXT or BLOB column, valid until the row moves on.
std::string_view bytes(const util::sql::Statement& row, int i) {
    // The byte count is taken after the pointer, the order SQLite requires so that the count
    // describes the value actually returned.
    const void* p = row.column_type(i) == SQLITE_BLOB ? sqlite3_column_blob(row.raw(), i)
                                                      : static_cast<const void*>(sqlite3_column_text(row.raw(), i));
    const int n = sqlite3_column_bytes(row.raw(), i);
    // A null pointer, as from an empty blob, gives an empty view instead of building one from
    // nullptr.
    return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

}  // namespace

std::string conversion_error(const util::sql::Statement& row, int i) {
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(row.column_type(i)), i,
                       row.column_name(i));
}

Result<std::string> text(const util::sql::Statement& row, int i) {
    if (row.column_type(i) != SQLITE_TEXT) return std::unexpected(conversion_error(row, i));
    return row.column_text(i);
}

Result<std::optional<std::string>> text_opt(const util::sql::Statement& row, int i) {
    int t = row.column_type(i);
    if (t == SQLITE_NULL) return std::optional<std::string>();
    if (t != SQLITE_TEXT) return std::unexpected(conversion_error(row, i));
    return std::optional<std::string>(row.column_text(i));
}

Result<std::int64_t> int64(const util::sql::Statement& row, int i) {
    if (row.column_type(i) != SQLITE_INTEGER) return std::unexpected(conversion_error(row, i));
    return row.column_int64(i);
}

Result<std::optional<std::int64_t>> int64_opt(const util::sql::Statement& row, int i) {
    int t = row.column_type(i);
    if (t == SQLITE_NULL) return std::optional<std::int64_t>();
    if (t != SQLITE_INTEGER) return std::unexpected(conversion_error(row, i));
    return std::optional<std::int64_t>(row.column_int64(i));
}

Result<double> real(const util::sql::Statement& row, int i) {
    int t = row.column_type(i);
    if (t == SQLITE_FLOAT) return row.column_double(i);
    // An INTEGER is widened to double, which is exact only up to 2^53.
    if (t == SQLITE_INTEGER) return static_cast<double>(row.column_int64(i));
    return std::unexpected(conversion_error(row, i));
}

bool becomes_number(std::string_view text) {
    // The blank characters 9 to 13 are \t, \n, \v, \f and \r.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, end = text.size();
    while (i < end && blank(text[i])) ++i;
    while (end > i && blank(text[end - 1])) --end;
    // Trace of " -1.5e3 ": the blanks are trimmed, the sign is skipped, "1.5" counts 2 digits,
    // "e3" counts 1 exponent digit, and i reaches end, so the result is true. "12abc" stops at 'a'
    // and gives false.
    if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < end && digit(text[i])) ++i, ++digits;
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && digit(text[i])) ++i, ++digits;
    }
    // A bare sign or a lone "." has no digit and is not a number.
    if (digits == 0) return false;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < end && digit(text[i])) ++i, ++exponent;
        // An exponent marker with no digits, as in "1e" or "1e+", makes the text stay text.
        if (exponent == 0) return false;
    }
    return i == end;
}

util::Status bind_kept_text(util::sql::Statement& st, int idx, std::string_view text) {
    // For example, "007" is stored as three bytes rather than INTEGER 7.
    if (!becomes_number(text)) return st.bind(idx, text);
    return st.bind_blob(idx, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

util::Status bind_kept_text(util::sql::Statement& st, int idx, std::optional<std::string_view> text) {
    // nullopt binds NULL; present text goes through the same number check.
    if (!text) return st.bind(idx, nullptr);
    return bind_kept_text(st, idx, *text);
}

util::Status bind_kept_text(util::sql::Statement& st, int idx, const std::optional<std::string>& text) {
    if (!text) return st.bind(idx, nullptr);
    return bind_kept_text(st, idx, std::string_view(*text));
}

Result<std::string> kept_text(const util::sql::Statement& row, int i) {
    auto v = kept_text_opt(row, i);
    if (!v) return std::unexpected(std::move(v.error()));
    // NULL in a required kept column gets the same conversion error as a wrong type.
    if (!*v) return std::unexpected(conversion_error(row, i));
    return std::move(**v);
}

Result<std::optional<std::string>> kept_text_opt(const util::sql::Statement& row, int i) {
    switch (row.column_type(i)) {
        case SQLITE_NULL: return std::optional<std::string>();
        case SQLITE_TEXT:
        // A BLOB written by bind_kept_text gives back exactly the bytes it was bound with.
        case SQLITE_BLOB: return std::optional<std::string>(std::string(bytes(row, i)));
        case SQLITE_INTEGER: return std::optional<std::string>(fmt::format("{}", row.column_int64(i)));
        case SQLITE_FLOAT: return std::optional<std::string>(fmt::format("{}", row.column_double(i)));
        default: return std::unexpected(conversion_error(row, i));
    }
}

Result<nlohmann::json> json(const util::sql::Statement& row, int i) {
    switch (row.column_type(i)) {
        case SQLITE_TEXT:
        // Both TEXT and BLOB go through parse_stored_json, so a kept BLOB such as "5" parses as it
        // would have as text.
        case SQLITE_BLOB: return util::parse_stored_json(bytes(row, i));
        case SQLITE_INTEGER: return nlohmann::json(row.column_int64(i));
        case SQLITE_FLOAT: {
            const double v = row.column_double(i);
            // JSON has no NaN or infinity, so such a REAL becomes null.
            return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
        }
        // NULL lands here and is a conversion error, unlike in kept_text_opt.
        default: return std::unexpected(conversion_error(row, i));
    }
}

}  // namespace record_columns
