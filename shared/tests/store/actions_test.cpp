// Action operations: defaults, ACTION_CREATED and ENTITY_UPDATED events, scoping through the
// debtor, soft deletes and the lookups that do or do not look at the deleted flags.
#include "records_fixture.hpp"

#include "store/actions.hpp"

using namespace records_test;
using nlohmann::json;

namespace {

// Fills only debtor, type, status and data and leaves assigned_to, due_date and description as
// ActionInput sets them, so a test that needs those fields assigns them afterwards, as the
// full-insert case does.
ActionInput action(std::string debtor_id, std::string type = "CALL_BACK", std::optional<std::string> status = std::nullopt,
                   std::optional<json> data = std::nullopt) {
    ActionInput in;
    in.debtor_id = std::move(debtor_id);
    in.type = std::move(type);
    in.status = std::move(status);
    in.data = std::move(data);
    return in;
}

using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// An empty subclass that gives these tests the RecordsTest fixture helpers under their own suite
// name.
class ActionsTest : public RecordsTest {};

TEST_F(ActionsTest, InsertAppliesDefaultsAndRecordsAllSevenFields) {
    std::string id = add_debtor("Ann", "Lee");
    // Runs the insert twice, once with data absent and once with JSON null; both must come out as
    // an empty object, which the final row count of 2 confirms.
    for (std::optional<json> data : {std::optional<json>(), std::optional<json>(json(nullptr))}) {
        auto a = actions::insert_action(db(), kOrg, action(id, "VISIT", std::nullopt, data));
        ASSERT_TRUE(a) << a.error();
        // No status was given, so the insert falls back to PENDING.
        EXPECT_EQ(a->status, "PENDING");
        EXPECT_EQ(a->data, json::object());
        EXPECT_EQ(a->created_at, a->updated_at);
        EXPECT_EQ(a->assigned_to, std::nullopt);
        auto ev = last_event();
        EXPECT_EQ(ev.event_type, "ACTION_CREATED");
        EXPECT_EQ(ev.entity_type, "action");
        EXPECT_EQ(ev.entity_id, a->id);
        // Only four items appear because assigned_to, due_date and description are unset and are
        // left out, while data is always emitted, here as "{}".
        std::vector<std::pair<std::uint16_t, std::string>> want{
            {0x4001, id}, {0x4002, "VISIT"}, {0x4003, "PENDING"}, {0x4007, "{}"}};
        EXPECT_EQ(payload_items(ev.payload), want);
        // field_states still lists all seven fields in name order, including the three that had no
        // payload item.
        EXPECT_EQ(field_states("action", a->id), (std::vector<std::string>{"action_type", "assigned_to", "data_json",
                                                                           "debtor_id", "description", "due_date",
                                                                           "status"}));
        auto au = audit().back();
        EXPECT_EQ(au.action, "INSERT_ACTION");
        EXPECT_EQ(au.details, "Inserted action");
        EXPECT_EQ(au.debtor_id, id);
    }
    // One row per loop pass, and each stores '{}' as data and the deleted flag as the text
    // 'false'.
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE status = 'PENDING' AND data = '{}' AND deleted = 'false'"), 2);

    // The keys are given as b then a; the last payload item shows the stored data with its keys
    // sorted.
    ActionInput full = action(id, "CALL", "DONE", json{{"b", 1}, {"a", 0}});
    full.assigned_to = "agent-7";
    full.due_date = "2026-02-01";
    full.description = "ring";
    auto a = actions::insert_action(db(), kOrg, full);
    ASSERT_TRUE(a);
    // With every optional field set, the payload carries seven items in ascending tag order.
    std::vector<std::pair<std::uint16_t, std::string>> want{{0x4001, id},         {0x4002, "CALL"},
                                                            {0x4003, "DONE"},     {0x4004, "agent-7"},
                                                            {0x4005, "2026-02-01"}, {0x4006, "ring"},
                                                            {0x4007, R"({"a":0,"b":1})"}};
    EXPECT_EQ(payload_items(last_event().payload), want);
}

TEST_F(ActionsTest, InsertRefusesMissingDeletedAndForeignDebtors) {
    // Three refused debtors: one in the other organisation, one soft-deleted and one id that does
    // not exist; all three give the same message.
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    std::string gone = add_debtor("Cy", "Orr");
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, gone));
    // Comparing snapshot() before and after the loop shows that the refused inserts changed
    // nothing.
    std::string before = snapshot();
    for (const std::string& id : {theirs, gone, std::string("missing")}) {
        auto r = actions::insert_action(db(), kOrg, action(id));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Debtor not found or not in this organization");
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ActionsTest, UpdateResetsDefaultsRecordsSixChangesAndKeepsTheDebtor) {
    std::string id = add_debtor("Ann", "Lee");
    std::string other = add_debtor("Bob", "Ray");
    ActionInput start = action(id, "CALL", "COMPLETED", json{{"x", 1}});
    start.assigned_to = "me";
    auto a = actions::insert_action(db(), kOrg, start);
    ASSERT_TRUE(a);
    // Backdates created_at so the later count can show that the update keeps the stored creation
    // time.
    exec("UPDATE actions SET created_at = '2001-01-01T00:00:00+00:00'");
    // The update names a different debtor and omits status and data. The input replaces the row
    // wholesale, so status and data return to their defaults and assigned_to is cleared, but
    // debtor_id stays the original one.
    auto u = actions::update_action(db(), kOrg, a->id, action(other, "MAIL"));
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->debtor_id, id);
    EXPECT_EQ(u->status, "PENDING");
    EXPECT_EQ(u->data, json::object());
    EXPECT_EQ(u->created_at, u->updated_at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM actions WHERE debtor_id = '" + id +
                    "' AND type = 'MAIL' AND status = 'PENDING' AND assigned_to IS NULL AND data = '{}' "
                    "AND created_at LIKE '2001%'"),
              1);
    auto ev = last_event();
    EXPECT_EQ(ev.event_type, "ENTITY_UPDATED");
    EXPECT_EQ(ev.entity_id, a->id);
    // Six changes sorted by name, including those set to null. debtor_id is absent because the
    // update never changes it.
    EXPECT_EQ(entity_changes(ev.payload), (Changes{{"action_type", "MAIL"},
                                                   {"assigned_to", std::nullopt},
                                                   {"data_json", "{}"},
                                                   {"description", std::nullopt},
                                                   {"due_date", std::nullopt},
                                                   {"status", "PENDING"}}));
    auto au = audit().back();
    EXPECT_EQ(au.action, "UPDATE_ACTION");
    EXPECT_EQ(au.details, "Updated action");
    // The audit row is tied to the action's original debtor, not to the one passed in.
    EXPECT_EQ(au.debtor_id, id);
}

TEST_F(ActionsTest, LookupsFollowTheirOwnDeletedRules) {
    std::string id = add_debtor("Ann", "Lee");
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    auto a = actions::insert_action(db(), kOrg, action(id));
    auto keep = actions::insert_action(db(), kOrg, action(id, "KEEP"));
    auto foreign = actions::insert_action(db(), kOtherOrg, action(theirs));
    ASSERT_TRUE(a && keep && foreign);

    std::string before = snapshot();
    // A cross-organisation update is an error, while a cross-organisation or unknown delete
    // returns false. The snapshot shows that none of them wrote anything.
    auto u = actions::update_action(db(), kOrg, foreign->id, action(id));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), "Action not found or not in this organization");
    EXPECT_FALSE(*actions::delete_action(db(), kOrg, foreign->id));
    EXPECT_FALSE(*actions::delete_action(db(), kOrg, "missing"));
    EXPECT_EQ(snapshot(), before);

    // The soft delete emits a single change: deleted set to "true".
    EXPECT_TRUE(*actions::delete_action(db(), kOrg, a->id));
    EXPECT_EQ(entity_changes(last_event().payload), (Changes{{"deleted", "true"}}));
    EXPECT_EQ(audit().back().details, "Deleted action (soft delete)");
    EXPECT_EQ(audit().back().action, "DELETE_ACTION");
    before = snapshot();
    // A second delete of the same id returns false and adds no event or audit, so delete checks
    // the action's own deleted flag.
    EXPECT_FALSE(*actions::delete_action(db(), kOrg, a->id));
    EXPECT_EQ(snapshot(), before);

    // A deleted action can still be updated and stays deleted and unlisted.
    ASSERT_TRUE(actions::update_action(db(), kOrg, a->id, action(id, "LATE")));
    // The update leaves the deleted flag as the text "true".
    EXPECT_EQ(text("SELECT deleted FROM actions WHERE id = '" + a->id + "'"), "true");
    // The list skips the deleted action, so only KEEP remains.
    auto list = actions::get_actions(db(), kOrg, id);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().type, "KEEP");

    // The debtor's deletion hides the list but not the action operations by id.
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, id));
    // get_actions checks the debtor's deleted flag, yet update and delete by id still succeed on
    // that debtor's action.
    EXPECT_TRUE(actions::get_actions(db(), kOrg, id)->empty());
    EXPECT_TRUE(actions::update_action(db(), kOrg, keep->id, action(id)));
    EXPECT_TRUE(*actions::delete_action(db(), kOrg, keep->id));
}

TEST_F(ActionsTest, ListIsNewestFirstWithSortedDataAndNullForBrokenData) {
    std::string id = add_debtor("Ann", "Lee");
    auto older = actions::insert_action(db(), kOrg, action(id, "OLD", std::nullopt, json{{"b", 2}, {"a", 1}}));
    // Backdating guarantees that OLD sorts after NEW, whatever the clock resolution.
    exec("UPDATE actions SET created_at = '2000-01-01T00:00:00+00:00'");
    auto newer = actions::insert_action(db(), kOrg, action(id, "NEW"));
    ASSERT_TRUE(older && newer);
    // Stored data is serialised with sorted keys.
    EXPECT_EQ(text("SELECT data FROM actions WHERE type = 'OLD'"), R"({"a":1,"b":2})");
    // Corrupts NEW's stored data; the list must still return it, with data read as JSON null
    // instead of failing.
    exec("UPDATE actions SET data = '{oops' WHERE type = 'NEW'");
    auto list = actions::get_actions(db(), kOrg, id);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].type, "NEW");
    EXPECT_TRUE((*list)[0].data.is_null());
    EXPECT_EQ((*list)[1].data, (json{{"a", 1}, {"b", 2}}));
    // The same debtor id read under the other organisation gives an empty list, not an error.
    EXPECT_TRUE(actions::get_actions(db(), kOtherOrg, id)->empty());
}

}  // namespace
