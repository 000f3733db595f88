#pragma once
// Debtor rows: list, read, count, search, create (one or many), update, soft delete. Every
// operation is scoped by the caller's organisation id; each write runs in one transaction with
// its change event and audit row.
#include "store/records.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace debtors {

using util::Result;

// Reads a row of the columns id, organization_id, name, surname, email, phone, data,
// created_at, updated_at (in this order) into a Debtor. A data text that does not parse gives
// JSON null; a NULL or non-text value in a required column is an error.
[[nodiscard]] Result<Debtor> read_debtor_row(const util::sql::Statement& row);

// The statement search_debtors runs (?1 organisation id, ?2 the LIKE pattern); benchmarks run it
// directly as their baseline.
inline constexpr std::string_view kSearchSql =
    "SELECT id, organization_id, name, surname, email, phone, data, created_at, updated_at\n"
    "         FROM debtors\n"
    "         WHERE organization_id = ?1\n"
    "         AND deleted != 'true'\n"
    "         AND (name LIKE ?2 OR surname LIKE ?2 OR email LIKE ?2 OR phone LIKE ?2\n"
    "         OR json_extract(data, '$.contacts.phone1') LIKE ?2\n"
    "         OR json_extract(data, '$.contacts.email1') LIKE ?2\n"
    "         OR json_extract(data, '$.guarantor.name') LIKE ?2)\n"
    "         ORDER BY surname, name";

[[nodiscard]] Result<std::vector<Debtor>> get_debtors(util::sql::Connection& conn, std::string_view organization_id);
[[nodiscard]] Result<Debtor> get_debtor(util::sql::Connection& conn, std::string_view organization_id, std::string_view id);
[[nodiscard]] Result<std::int64_t> get_debtor_count(util::sql::Connection& conn, std::string_view organization_id);
// Matches "%query%" (unescaped: % and _ act as wildcards) against name, surname, email, phone
// and data's contacts.phone1, contacts.email1 and guarantor.name.
[[nodiscard]] Result<std::vector<Debtor>> search_debtors(util::sql::Connection& conn, std::string_view organization_id,
                                                         std::string_view query);
[[nodiscard]] Result<Debtor> insert_debtor(util::sql::Connection& conn, std::string_view organization_id,
                                           const DebtorInput& input);

// One debtor row as inserted, created and updated at the same time: the statement of every
// debtor insert, the received ones of the sync pipeline included. Writes that row alone.
struct DebtorRow {
    std::string_view id;
    std::string_view organization_id;
    std::string_view name;
    std::string_view surname;
    std::optional<std::string_view> email;
    std::optional<std::string_view> phone;
    std::string_view data_text;
    std::string_view created_at;
};
[[nodiscard]] util::Status insert_debtor_row(util::sql::Connection& conn, const DebtorRow& row);
// True when a debtor row with this id is stored (deleted or not); a failing lookup counts as none.
bool debtor_exists(util::sql::Connection& conn, std::string_view id);
// All or nothing: every debtor, its event and one BULK_INSERT audit row in one transaction.
[[nodiscard]] Result<std::vector<Debtor>> bulk_insert_debtors(util::sql::Connection& conn, std::string_view organization_id,
                                                              const std::vector<DebtorInput>& inputs);
// Error "Debtor not found or not in this organization" when no row matches; a soft-deleted
// debtor is updated and stays deleted. The returned record carries the update's time in both
// created_at and updated_at.
[[nodiscard]] Result<Debtor> update_debtor(util::sql::Connection& conn, std::string_view organization_id,
                                           std::string_view id, const DebtorInput& input);
// Soft delete: true when a live debtor was marked deleted, false when none matched.
[[nodiscard]] Result<bool> delete_debtor(util::sql::Connection& conn, std::string_view organization_id, std::string_view id);

}  // namespace debtors
