#pragma once
// Action rows (tasks on a debtor's case), scoped by organisation through their debtor and
// deleted softly. Each write runs in one transaction with its change event and audit row.
#include "store/records.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace actions {

using util::Result;

[[nodiscard]] Result<std::vector<Action>> get_actions(util::sql::Connection& conn, std::string_view organization_id,
                                                      std::string_view debtor_id);
// One action row as inserted, created and updated at the same time: the statement of every action
// insert, the received ones of the sync pipeline included. Writes that row alone.
struct ActionRow {
    std::string_view id;
    std::string_view debtor_id;
    std::string_view type;
    std::string_view status;
    std::optional<std::string_view> assigned_to;
    std::optional<std::string_view> due_date;
    std::optional<std::string_view> description;
    std::string_view data_text;
    std::string_view created_at;
};
[[nodiscard]] util::Status insert_action_row(util::sql::Connection& conn, const ActionRow& row);
// True when an action row with this id is stored (deleted or not); a failing lookup counts as none.
bool action_exists(util::sql::Connection& conn, std::string_view id);

[[nodiscard]] Result<Action> insert_action(util::sql::Connection& conn, std::string_view organization_id,
                                           const ActionInput& input);
[[nodiscard]] Result<Action> update_action(util::sql::Connection& conn, std::string_view organization_id, std::string_view id,
                                           const ActionInput& input);
[[nodiscard]] Result<bool> delete_action(util::sql::Connection& conn, std::string_view organization_id, std::string_view id);

}  // namespace actions
