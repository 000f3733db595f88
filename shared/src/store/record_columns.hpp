#pragma once
// Helpers shared by the record modules (debtors, debts, actions, communications, documents,
// compliance, connectors): strict column readers, the stored JSON data text, optional views and
// a write transaction that can end early with "nothing done".
#include "util/json_text.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace record_columns {

using util::Result;

// The conversion error of a column whose value has the wrong type for the field
// ("Invalid column type Null at index: 4, name: email").
std::string conversion_error(const util::sql::Statement& row, int i);

// Required text: a NULL or non-text value is a conversion error.
[[nodiscard]] Result<std::string> text(const util::sql::Statement& row, int i);
// Optional text: NULL gives none; a non-text value is a conversion error.
[[nodiscard]] Result<std::optional<std::string>> text_opt(const util::sql::Statement& row, int i);
// Required integer.
[[nodiscard]] Result<std::int64_t> int64(const util::sql::Statement& row, int i);
// Optional integer: NULL gives none.
[[nodiscard]] Result<std::optional<std::int64_t>> int64_opt(const util::sql::Statement& row, int i);
// An integer or real value as a double.
[[nodiscard]] Result<double> real(const util::sql::Statement& row, int i);
// A required text column parsed as JSON; text that does not parse gives JSON null.
[[nodiscard]] Result<nlohmann::json> json(const util::sql::Statement& row, int i);

// The stored form of a data value: compact JSON text, object keys in ascending byte order.
inline std::string data_text(const nlohmann::json& v) { return util::canonical_json(v); }

inline std::optional<std::string_view> opt_view(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return std::string_view(*v);
}

// Runs body inside util::sql::write_transaction. Body returns Result<std::optional<T>>:
// a value commits; std::nullopt rolls the transaction back and yields std::nullopt (an
// operation that found nothing to do); an error rolls back and is returned.
template <class T, class F>
Result<std::optional<T>> write_or_abort(util::sql::Connection& conn, F&& body) {
    bool aborted = false;
    auto r = util::sql::write_transaction(conn, [&]() -> Result<T> {
        Result<std::optional<T>> b = body();
        if (!b) return std::unexpected(std::move(b.error()));
        if (!*b) {
            aborted = true;
            return std::unexpected(std::string());
        }
        return std::move(**b);
    });
    if (aborted) return std::optional<T>();
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
}

}  // namespace record_columns
