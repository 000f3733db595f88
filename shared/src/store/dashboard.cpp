#include "store/dashboard.hpp"

#include "store/debts.hpp"
#include "store/record_columns.hpp"
#include "util/result.hpp"

namespace dashboard {

namespace col = record_columns;

namespace {

// The debt total adds each amount bounded to the accepted range (debts::kMaxAmount): debt writes
// accept nothing larger, so only a file written before that limit holds such an amount, and
// with every term bounded the sum stays a finite number (a sum of doubles overflowing to
// infinity would reach the page as null).
constexpr std::string_view kStats =
    "SELECT\n"
    "            (SELECT COUNT(*) FROM debtors\n"
    "               WHERE organization_id = ?1) AS total_debtors,\n"
    "            (SELECT COALESCE(SUM(MIN(MAX(d.amount, -1e15), 1e15)), 0)\n"
    "               FROM debts d\n"
    "               INNER JOIN debtors b ON b.id = d.debtor_id\n"
    "               WHERE b.organization_id = ?1\n"
    "                 AND d.status NOT IN ('PAID', 'CANCELLED')) AS total_debt,\n"
    "            (SELECT COUNT(*) FROM actions a\n"
    "               INNER JOIN debtors b ON b.id = a.debtor_id\n"
    "               WHERE b.organization_id = ?1) AS total_actions";
static_assert(debts::kMaxAmount == 1e15, "the statement bounds each amount by the literal 1e15");

}  // namespace

util::Result<DashboardStats> read_stats_row(const util::sql::Statement& row) {
    auto debtors = col::int64(row, 0);
    if (!debtors) return std::unexpected(debtors.error());
    auto debt = col::real(row, 1);
    if (!debt) return std::unexpected(debt.error());
    auto actions = col::int64(row, 2);
    if (!actions) return std::unexpected(actions.error());
    return DashboardStats{*debtors, *debt, *actions};
}

util::Result<DashboardStats> get_dashboard_stats(util::sql::Connection& conn,
                                                 std::string_view organization_id) {
    auto st = conn.prepare_cached(kStats);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, organization_id); !b) return std::unexpected(b.error());
    auto has = st->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) return std::unexpected(std::string(util::sql::kNoRows));
    return read_stats_row(*st);
}

}  // namespace dashboard
