#include "store/record_columns.hpp"

#include <fmt/format.h>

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
    if (t == SQLITE_INTEGER) return static_cast<double>(row.column_int64(i));
    return std::unexpected(conversion_error(row, i));
}

Result<nlohmann::json> json(const util::sql::Statement& row, int i) {
    if (row.column_type(i) != SQLITE_TEXT) return std::unexpected(conversion_error(row, i));
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), i));
    int n = sqlite3_column_bytes(row.raw(), i);
    return util::parse_stored_json(std::string_view(p ? p : "", static_cast<std::size_t>(n)));
}

}  // namespace record_columns
