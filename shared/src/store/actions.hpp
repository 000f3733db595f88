#pragma once
// Action rows (tasks on a debtor's case), scoped by organisation through their debtor and
// deleted softly. Each write runs in one transaction with its change event and audit row.
#include "store/records.hpp"
#include "util/sqlite.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace actions {

template <class T>
using Result = std::expected<T, std::string>;

[[nodiscard]] Result<std::vector<Action>> get_actions(util::sql::Connection& conn, std::string_view organization_id,
                                                      std::string_view debtor_id);
[[nodiscard]] Result<Action> insert_action(util::sql::Connection& conn, std::string_view organization_id,
                                           const ActionInput& input);
[[nodiscard]] Result<Action> update_action(util::sql::Connection& conn, std::string_view organization_id, std::string_view id,
                                           const ActionInput& input);
[[nodiscard]] Result<bool> delete_action(util::sql::Connection& conn, std::string_view organization_id, std::string_view id);

}  // namespace actions
