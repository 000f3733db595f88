// Dashboard totals: what each of the three counts and sums takes in.
#include "records_fixture.hpp"

#include "store/actions.hpp"
#include "store/dashboard.hpp"
#include "store/debts.hpp"

using namespace records_test;
using nlohmann::json;

namespace {

class DashboardTest : public RecordsTest {};

TEST_F(DashboardTest, EmptyOrganisationGivesZeros) {
    auto s = dashboard::get_dashboard_stats(db(), kOrg);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->total_debtors, 0);
    EXPECT_EQ(s->total_debt, 0.0);
    EXPECT_EQ(s->total_actions, 0);
}

TEST_F(DashboardTest, CountsDeletedRowsAndSumsOnlyOpenDebts) {
    std::string live = add_debtor("Ann", "Lee");
    std::string gone = add_debtor("Cy", "Orr");
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    auto add_debt = [&](const std::string& debtor, double amount, const char* status, const char* org = kOrg) {
        DebtInput in;
        in.debtor_id = debtor;
        in.amount = amount;
        if (status) in.status = status;
        ASSERT_TRUE(debts::insert_debt(db(), org, in));
    };
    add_debt(live, 100, nullptr);
    add_debt(live, 1000, "PAID");
    add_debt(live, 2000, "CANCELLED");
    add_debt(live, 7, "paid");
    add_debt(live, 5000, "X");
    add_debt(gone, 30, "ACTIVE");
    add_debt(theirs, 900, "ACTIVE", kOtherOrg);
    exec("UPDATE debts SET status = NULL WHERE status = 'X'");
    add_debt(live, 0.5, "OVERDUE");
    exec("UPDATE debts SET amount = NULL WHERE amount = 0.5");

    ActionInput a;
    a.debtor_id = gone;
    a.type = "CALL";
    auto a1 = actions::insert_action(db(), kOrg, a);
    ASSERT_TRUE(a1 && actions::insert_action(db(), kOrg, a));
    a.debtor_id = live;
    auto a3 = actions::insert_action(db(), kOrg, a);
    ASSERT_TRUE(a3 && *actions::delete_action(db(), kOrg, a3->id));
    a.debtor_id = theirs;
    ASSERT_TRUE(actions::insert_action(db(), kOtherOrg, a));
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, gone));

    auto s = dashboard::get_dashboard_stats(db(), kOrg);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->total_debtors, 2);
    EXPECT_EQ(s->total_debt, 137.0);
    EXPECT_EQ(s->total_actions, 3);
}

TEST_F(DashboardTest, IntegerSumsBecomeDoublesAndTextFails) {
    std::string id = add_debtor("Ann", "Lee");
    exec("INSERT INTO debts (id, debtor_id, amount, status) VALUES ('d1', '" + id + "', 40, 'ACTIVE'), ('d2', '" + id +
         "', 2, 'ACTIVE')");
    EXPECT_EQ(text("SELECT typeof(amount) FROM debts LIMIT 1"), "real");
    auto s = dashboard::get_dashboard_stats(db(), kOrg);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->total_debt, 42.0);
    // A row reader refuses a total that is not a number.
    auto st = db().prepare("SELECT 1, 'lots', 2");
    ASSERT_TRUE(*st->step());
    EXPECT_FALSE(dashboard::read_stats_row(*st));
    auto ints = db().prepare("SELECT 1, 5, 2");
    ASSERT_TRUE(*ints->step());
    EXPECT_EQ(dashboard::read_stats_row(*ints)->total_debt, 5.0);
}

}  // namespace
