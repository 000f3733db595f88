#pragma once
// The dashboard's three totals for one organisation, from a single statement.
#include "store/records.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace dashboard {

// Reads total_debtors (integer), total_debt (real or integer, as a double) and total_actions
// (integer) from columns 0, 1 and 2.
[[nodiscard]] util::Result<DashboardStats> read_stats_row(const util::sql::Statement& row);
[[nodiscard]] util::Result<DashboardStats> get_dashboard_stats(util::sql::Connection& conn,
                                                               std::string_view organization_id);

}  // namespace dashboard
