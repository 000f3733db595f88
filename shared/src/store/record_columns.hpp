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

// Texts in the columns declared JSON or DATETIME that hold what a caller or a peer gave (the
// `data` of debtors, debts, actions and communications; the `due_date` of debts and actions).
// Those declared types give a column NUMERIC affinity: SQLite turns a text that reads as a
// decimal number ("5", "1.5", "2024", "1e3", " 7", "007") into an INTEGER or REAL on the way
// in, and after that "1e3", "007" or "1.0" cannot be told apart from "1000", "7" or "1". A CAST
// in the statement does not help, since the column's affinity applies after it. So:
// - Writing (bind_kept_text): a text that the column would turn into a number is bound as a
//   BLOB holding its bytes, which no affinity touches; any other text is bound as text.
// - Reading (kept_text, kept_text_opt, json): TEXT and BLOB give their bytes, so every value
//   written since reads back exactly as given. An INTEGER or REAL can only come from a file
//   written before this rule, where the given text is lost; it reads back as the number: in
//   `data` as that JSON number (a non-finite REAL as JSON null), as a due date as the shortest
//   text that reads back as the same number (INTEGER 2024 gives "2024", REAL 2024.5 "2024.5",
//   REAL 1e20 "1e+20"). A text given in that form reads back unchanged from old files too;
//   "1e3" reads as "1000". Nothing is migrated: such rows stay as they are until rewritten.
// The debtor search runs json_extract over `data`; it takes a kept BLOB as JSONB or as JSON
// text, and either way finds a bare number, which has none of the paths searched.

// True when SQLite's numeric affinity turns the text into an INTEGER or REAL: optional blanks
// (space, \t, \n, \v, \f, \r), an optional sign, digits with at most one decimal point and at
// least one digit, an optional exponent (e or E, optional sign, at least one digit), optional
// blanks.
bool becomes_number(std::string_view text);
// Binds a text for one of those columns (see above); none binds NULL.
[[nodiscard]] util::Status bind_kept_text(util::sql::Statement& st, int idx, std::string_view text);
[[nodiscard]] inline util::Status bind_kept_text(util::sql::Statement& st, int idx, const std::string& text) {
    return bind_kept_text(st, idx, std::string_view(text));
}
[[nodiscard]] util::Status bind_kept_text(util::sql::Statement& st, int idx, std::optional<std::string_view> text);
[[nodiscard]] util::Status bind_kept_text(util::sql::Statement& st, int idx, const std::optional<std::string>& text);
// Required text of one of those columns: NULL is a conversion error.
[[nodiscard]] Result<std::string> kept_text(const util::sql::Statement& row, int i);
// Optional text of one of those columns: NULL gives none.
[[nodiscard]] Result<std::optional<std::string>> kept_text_opt(const util::sql::Statement& row, int i);
// A `data` column parsed as JSON: text that does not parse gives JSON null; NULL is a
// conversion error.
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
