#pragma once
// Debt rows, scoped by organisation through their debtor and deleted for good. Every write also
// rebuilds the debtor's debt mirror (data.debts) and records that as a change of the debtor's
// data_json, with an audit row, in one transaction.
#include "store/records.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace debts {

using util::Result;

// The largest debt amount in magnitude that the debt writes accept. Whole amounts up to it are
// exact doubles, and a sum of amounts within it cannot overflow for any number of rows a file
// can hold.
inline constexpr double kMaxAmount = 1e15;
inline constexpr std::string_view kAmountRefused = "Debt amount must be a finite number of at most 1e15 in magnitude";
// True for a finite amount of at most kMaxAmount in magnitude (NaN fails too).
constexpr bool valid_amount(double amount) { return amount >= -kMaxAmount && amount <= kMaxAmount; }

// Newest first; an unknown, foreign or soft-deleted debtor gives an empty list.
[[nodiscard]] Result<std::vector<Debt>> get_debts(util::sql::Connection& conn, std::string_view organization_id,
                                                  std::string_view debtor_id);
// Insert and update refuse an amount that is not valid_amount with kAmountRefused before they
// touch the database.
[[nodiscard]] Result<Debt> insert_debt(util::sql::Connection& conn, std::string_view organization_id, const DebtInput& input);
// The input's debtor_id is ignored: a debt stays with its debtor.
[[nodiscard]] Result<Debt> update_debt(util::sql::Connection& conn, std::string_view organization_id, std::string_view id,
                                       const DebtInput& input);
[[nodiscard]] Result<bool> delete_debt(util::sql::Connection& conn, std::string_view organization_id, std::string_view id);

// Inside an open transaction: rebuilds data.debts of the debtor from the debts table, stores
// the new data text on the debtor row and returns it. A debtor whose data is not a JSON object
// is refused ("debtor.data is not a JSON object") so that its content is never lost.
[[nodiscard]] Result<std::string> refresh_debtor_debts(util::sql::Connection& tx, std::string_view organization_id,
                                                       std::string_view debtor_id);

}  // namespace debts
