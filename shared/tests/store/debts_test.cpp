// Debt operations: defaults, scoping through the debtor, hard deletes and the debt mirror in the
// debtor's data that every debt write rebuilds and records as a data_json change.
#include "records_fixture.hpp"

#include "store/debts.hpp"
#include "support/vm_steps.hpp"

using namespace records_test;
using nlohmann::json;

namespace {

// Only debtor, amount, status and data are set here. Currency, due_date and description keep the
// DebtInput defaults, which the insert fills (currency becomes USD) or stores as NULL.
DebtInput debt(std::string debtor_id, double amount, std::optional<std::string> status = std::nullopt,
               std::optional<json> data = std::nullopt) {
    DebtInput in;
    in.debtor_id = std::move(debtor_id);
    in.amount = amount;
    in.status = std::move(status);
    in.data = std::move(data);
    return in;
}

class DebtsTest : public RecordsTest {
protected:
    // Parses the debtor's stored data text so a test can read the debt mirror written there.
    // json::parse throws if the column holds anything that is not JSON.
    json debtor_data(const std::string& id) {
        return json::parse(text("SELECT data FROM debtors WHERE id = '" + id + "'"));
    }
};

TEST_F(DebtsTest, InsertAppliesDefaultsMirrorsAndAudits) {
    std::string id = add_debtor("Ann", "Lee", json{{"contacts", {{"phone1", "1"}}}});
    // Both an absent data and an explicit JSON null must be stored as an empty object.
    for (std::optional<json> data : {std::optional<json>(), std::optional<json>(json(nullptr))}) {
        auto d = debts::insert_debt(db(), kOrg, debt(id, 250, std::nullopt, data));
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->currency, "USD");
        EXPECT_EQ(d->status, "ACTIVE");
        EXPECT_EQ(d->data, json::object());
        EXPECT_EQ(d->amount, 250.0);
        EXPECT_EQ(d->created_at, d->updated_at);
        EXPECT_EQ(d->debtor_id, id);
    }
    // One row per loop pass. The defaults were written into the columns, and the optional text
    // columns stayed NULL.
    EXPECT_EQ(count("SELECT COUNT(*) FROM debts WHERE currency = 'USD' AND status = 'ACTIVE' AND data = '{}' "
                    "AND due_date IS NULL AND description IS NULL"),
              2);
    // The debtor's data still mirrors the two deleted debts. The next insert rebuilds the mirror
    // from the table, so it ends up listing only the new debt.
    exec("DELETE FROM debts");
    // The worked example: contacts unchanged, then the one debt with its members in key order.
    auto d = debts::insert_debt(db(), kOrg, debt(id, 250));
    ASSERT_TRUE(d);
    // The dump is compact with sorted keys. The amount 250 prints as 250.0 because it is a double,
    // and due_date and description are absent because their columns are NULL.
    std::string want = R"({"contacts":{"phone1":"1"},"debts":[{"amount":250.0,"currency":"USD","id":")" + d->id +
                       R"(","status":"ACTIVE"}]})";
    EXPECT_EQ(text("SELECT data FROM debtors"), want);
    // A debt insert is recorded as an update of the debtor that owns it, not as an event about the
    // debt.
    auto ev = last_event();
    EXPECT_EQ(ev.event_type, "ENTITY_UPDATED");
    EXPECT_EQ(ev.entity_type, "debtor");
    EXPECT_EQ(ev.entity_id, id);
    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Exactly one change is listed: data_json, whose value is the whole new data text.
    EXPECT_EQ(entity_changes(ev.payload), (Changes{{"data_json", want}}));
    auto a = audit().back();
    EXPECT_EQ(a.action, "INSERT_DEBT");
    EXPECT_EQ(a.details, "Inserted debt");
    EXPECT_EQ(a.debtor_id, id);
    EXPECT_EQ(a.record_count, 1);
}

TEST_F(DebtsTest, MirrorListsNewestFirstOmitsNullsAndKeepsOtherKeys) {
    std::string id = add_debtor("Ann", "Lee", json{{"opt_out", {{"sms", true}}}});
    DebtInput full = debt(id, 12.5, "PAID", json{{"note", "x"}});
    full.currency = "EUR";
    full.due_date = "2026-01-31";
    full.description = "loan";
    auto first = debts::insert_debt(db(), kOrg, full);
    ASSERT_TRUE(first);
    // Backdating the first debt makes the second one, inserted later, sort first by created_at.
    exec("UPDATE debts SET created_at = '2000-01-01T00:00:00+00:00'");
    // A large negative amount is accepted and mirrored unchanged.
    auto second = debts::insert_debt(db(), kOrg, debt(id, -1e15));
    ASSERT_TRUE(second);

    json data = debtor_data(id);
    EXPECT_EQ(data["opt_out"], (json{{"sms", true}}));
    ASSERT_EQ(data["debts"].size(), 2u);
    EXPECT_EQ(data["debts"][0]["id"], second->id);
    EXPECT_FALSE(data["debts"][0].contains("due_date"));
    EXPECT_FALSE(data["debts"][0].contains("description"));
    EXPECT_EQ(data["debts"][0]["amount"].get<double>(), -1e15);
    // With every column set, all six members appear. The debt's own data ({"note":"x"}) is not
    // copied into the mirror.
    EXPECT_EQ(data["debts"][1], (json{{"amount", 12.5},
                                      {"currency", "EUR"},
                                      {"description", "loan"},
                                      {"due_date", "2026-01-31"},
                                      {"id", first->id},
                                      {"status", "PAID"}}));
    auto list = debts::get_debts(db(), kOrg, id);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, second->id);
    // get_debts uses the same newest-first order and returns each debt's own data and due_date.
    EXPECT_EQ((*list)[1].data, (json{{"note", "x"}}));
    EXPECT_EQ((*list)[1].due_date, "2026-01-31");

    // A NULL column is left out of the mirror, never written as null.
    exec("UPDATE debts SET currency = NULL, status = x'37' WHERE id = '" + first->id + "'");
    // Status is now a blob rather than text. Deleting the second debt rebuilds the mirror, and the
    // remaining entry drops both currency and status.
    ASSERT_TRUE(debts::delete_debt(db(), kOrg, second->id));
    data = debtor_data(id);
    EXPECT_EQ(data["debts"], json::array({json{{"amount", 12.5}, {"description", "loan"}, {"due_date", "2026-01-31"},
                                               {"id", first->id}}}));
}

TEST_F(DebtsTest, InsertRefusesMissingDeletedAndForeignDebtors) {
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    std::string gone = add_debtor("Cy", "Orr");
    // delete_debtor yields a bool inside the result; dereferencing it asserts that the debtor was
    // deleted.
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, gone));
    std::string before = snapshot();
    // The three refusals are a debtor of another organization, a deleted debtor and an id that
    // matches no row. All give the same message.
    for (const std::string& id : {theirs, gone, std::string("missing")}) {
        auto r = debts::insert_debt(db(), kOrg, debt(id, 1));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Debtor not found or not in this organization");
    }
    // The snapshot is unchanged, so a refused insert writes no row, mirror, event or audit entry.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DebtsTest, UpdateReappliesDefaultsAndNeverMovesTheDebt) {
    std::string id = add_debtor("Ann", "Lee");
    std::string other = add_debtor("Bob", "Ray");
    auto d = debts::insert_debt(db(), kOrg, debt(id, 100, "PAID", json{{"k", 1}}));
    ASSERT_TRUE(d);
    exec("UPDATE debts SET created_at = '2001-01-01T00:00:00+00:00'");
    // The update is passed another debtor's id, but the debt stays on its original debtor. The
    // omitted status and data are reset to ACTIVE and {} instead of keeping PAID and {"k":1}.
    auto u = debts::update_debt(db(), kOrg, d->id, debt(other, 75.5));
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->debtor_id, id);
    EXPECT_EQ(u->status, "ACTIVE");
    EXPECT_EQ(u->currency, "USD");
    EXPECT_EQ(u->data, json::object());
    // The returned created_at equals updated_at, while the count below shows that the stored
    // created_at kept its backdated value.
    EXPECT_EQ(u->created_at, u->updated_at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM debts WHERE debtor_id = '" + id +
                    "' AND status = 'ACTIVE' AND data = '{}' AND amount = 75.5 AND created_at LIKE '2001%'"),
              1);
    EXPECT_EQ(debtor_data(id)["debts"][0]["amount"], 75.5);
    EXPECT_EQ(last_event().entity_id, id);
    auto a = audit().back();
    EXPECT_EQ(a.action, "UPDATE_DEBT");
    EXPECT_EQ(a.details, "Updated debt");
    EXPECT_EQ(a.debtor_id, id);
    // The debtor id passed to the update never gains a debts key in its data.
    EXPECT_FALSE(debtor_data(other).contains("debts"));
}

TEST_F(DebtsTest, UpdateAndDeleteReachDebtsOfDeletedDebtorsButNotForeignOnes) {
    std::string id = add_debtor("Ann", "Lee");
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    auto mine = debts::insert_debt(db(), kOrg, debt(id, 1));
    auto foreign = debts::insert_debt(db(), kOtherOrg, debt(theirs, 2));
    ASSERT_TRUE(mine && foreign);

    std::string before = snapshot();
    // A debt of another organization and an unknown id both fail update with the same message.
    // delete_debt reports them as false instead of an error.
    for (const std::string& debt_id : {foreign->id, std::string("missing")}) {
        auto u = debts::update_debt(db(), kOrg, debt_id, debt(id, 9));
        ASSERT_FALSE(u);
        EXPECT_EQ(u.error(), "Debt not found or not in this organization");
        EXPECT_FALSE(*debts::delete_debt(db(), kOrg, debt_id));
    }
    EXPECT_EQ(snapshot(), before);

    // After the debtor is deleted, get_debts lists none of its debts. Update and delete by debt id
    // still reach them and still rebuild the debtor's mirror.
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, id));
    EXPECT_TRUE(debts::get_debts(db(), kOrg, id)->empty());
    EXPECT_TRUE(debts::get_debts(db(), kOrg, theirs)->empty());
    ASSERT_TRUE(debts::update_debt(db(), kOrg, mine->id, debt(id, 3)));
    EXPECT_TRUE(*debts::delete_debt(db(), kOrg, mine->id));
    // After the last debt is removed, the mirror becomes an empty array rather than disappearing.
    EXPECT_EQ(debtor_data(id)["debts"], json::array());
    auto a = audit().back();
    EXPECT_EQ(a.action, "DELETE_DEBT");
    EXPECT_EQ(a.details, "Deleted debt");
    EXPECT_EQ(a.debtor_id, id);

    before = snapshot();
    // Deleting the same id again returns false and changes nothing.
    EXPECT_FALSE(*debts::delete_debt(db(), kOrg, mine->id));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DebtsTest, DebtorDataThatIsNoObjectIsRefusedAndKept) {
    // Each stored value is text that is not a JSON object: an array, a string, a JSON null, or
    // text that does not parse.
    for (const char* stored : {"[1,2]", "\"text\"", "null", "not json"}) {
        std::string id = add_debtor("Ann", "Lee");
        // Bound parameters store the values verbatim, including the embedded quotes.
        auto st = db().prepare("UPDATE debtors SET data = ?1 WHERE id = ?2");
        ASSERT_TRUE(st->bind(1, std::string(stored)));
        ASSERT_TRUE(st->bind(2, id));
        ASSERT_TRUE(st->run());
        std::string before = snapshot();
        auto r = debts::insert_debt(db(), kOrg, debt(id, 1));
        ASSERT_FALSE(r) << stored;
        EXPECT_EQ(r.error(), "debtor.data is not a JSON object");
        // The insert is refused before anything is written, and the bad data stays as it was.
        EXPECT_EQ(snapshot(), before) << stored;
    }
}

TEST_F(DebtsTest, ReadsConvertIntegersAndRefuseBadColumns) {
    std::string id = add_debtor("Ann", "Lee");
    auto d = debts::insert_debt(db(), kOrg, debt(id, 1));
    ASSERT_TRUE(d);
    // The amount becomes an integer and the data becomes text that does not parse.
    exec("UPDATE debts SET amount = 40, data = 'broken'");
    auto list = debts::get_debts(db(), kOrg, id);
    ASSERT_TRUE(list) << list.error();
    // The integer 40 is read as 40.0, and unparsable data reads as a JSON null instead of failing
    // the read.
    EXPECT_EQ(list->front().amount, 40.0);
    EXPECT_TRUE(list->front().data.is_null());
    // A NULL status makes the whole get_debts call fail.
    exec("UPDATE debts SET status = NULL");
    EXPECT_FALSE(debts::get_debts(db(), kOrg, id));
    // A mirrored amount that is not a number fails the whole write.
    exec("UPDATE debts SET status = 'ACTIVE', amount = 'lots'");
    std::string before = snapshot();
    // The insert rebuilds the mirror from the existing debt, whose amount is text. That failure
    // rolls back the new row as well.
    EXPECT_FALSE(debts::insert_debt(db(), kOrg, debt(id, 2)));
    EXPECT_EQ(snapshot(), before);
}

}  // namespace

// The mirror rebuild reads the debtor's own debts through the index on debtor_id: a debt write
// does the same database work whether the table holds 50 debts of another debtor or 5,000.
TEST_F(DebtsTest, DebtWritesDoNotGrowWithTheDebtsOfOtherDebtors) {
    const std::string target = add_debtor("Ann", "Lee");
    const std::string other = add_debtor("Bob", "Roe");
    // The running total gives each batch its own id prefix. The first batch writes other-0-1 to
    // other-0-50 and the second writes other-50-1 to other-50-4950, so no ids collide.
    int written = 0;
    auto add_other_debts = [&](int n) {
        // A recursive CTE produces n rows for the other debtor, each with amount i.
        exec("INSERT INTO debts (id, debtor_id, amount, created_at, updated_at) WITH RECURSIVE n(i) AS (SELECT 1 "
             "UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") SELECT 'other-" +
             std::to_string(written) + "-' || i, '" + other + "', i, '2024-01-01T00:00:00+00:00', "
             "'2024-01-01T00:00:00+00:00' FROM n");
        written += n;
    };
    auto steps_of_one_write = [&] {
        // The VmSteps object lives only for this one insert, and its count is read before it goes
        // out of scope.
        VmSteps counted(db());
        EXPECT_TRUE(debts::insert_debt(db(), kOrg, debt(target, 1)));
        return counted.count();
    };
    // This warm-up call's count is discarded, so preparing statements and reading the schema are
    // not measured.
    steps_of_one_write();  // statements prepared, schema read
    add_other_debts(50);
    const long small = steps_of_one_write();
    add_other_debts(4950);
    // The allowed growth is 25% in integer arithmetic; for example, with small = 800 the bound is
    // 800*5/4 = 1000. This must hold with a hundred times as many other debts.
    EXPECT_LT(steps_of_one_write(), small * 5 / 4) << "with 50 other debts: " << small;
}
