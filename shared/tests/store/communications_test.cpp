// Communication operations: the check order, COMMUNICATION_LOGGED payloads, soft deletes and
// the list and delete filters.
#include "records_fixture.hpp"

#include "store/communications.hpp"

using namespace records_test;
using nlohmann::json;

namespace {

// Takes the fields in aggregate order: debtor, type, direction, content, duration, data. With the
// defaults it builds an outbound CALL with no optional values.
CommunicationInput comm(std::string debtor_id, std::string type = "CALL", std::string direction = "OUTBOUND",
                        std::optional<std::string> content = std::nullopt, std::optional<std::int64_t> duration = std::nullopt,
                        std::optional<json> data = std::nullopt) {
    return CommunicationInput{std::move(debtor_id), std::move(type), std::move(direction),
                              std::move(content),   duration,        std::move(data)};
}

using Items = std::vector<std::pair<std::uint16_t, std::string>>;

class CommunicationsTest : public RecordsTest {};

TEST_F(CommunicationsTest, InsertStoresRowAndPayloadPerType) {
    std::string id = add_debtor("Ann", "Lee");
    // Each case pairs an input with its expected payload and the exact text expected in the data
    // column.
    struct Case {
        CommunicationInput in;
        Items payload;
        const char* stored_data;
    };
    // Absent content is still emitted as an empty string. Only the CALL cases carry a duration
    // item, even though the EMAIL case supplies 30, and -5 passes through unchanged. Null data is
    // stored as "{}", an array is kept as "[1]" and object keys are sorted.
    const Case cases[] = {
        {comm(id, "CALL", "OUTBOUND", "talked", 125), {{0x5001, id}, {0x5002, "CALL"}, {0x5003, "OUTBOUND"},
                                                     {0x5004, "talked"}, {0x5005, "125"}, {0x5006, "user-9"}}, "{}"},
        {comm(id, "CALL", "INBOUND", std::nullopt, -5), {{0x5001, id}, {0x5002, "CALL"}, {0x5003, "INBOUND"},
                                                        {0x5004, ""}, {0x5005, "-5"}, {0x5006, "user-9"}}, "{}"},
        {comm(id, "EMAIL", "INBOUND", "hi", 30, json{{"b", 1}, {"a", 2}}),
         {{0x5001, id}, {0x5002, "EMAIL"}, {0x5003, "INBOUND"}, {0x5004, "hi"}, {0x5006, "user-9"}}, R"({"a":2,"b":1})"},
        {comm(id, "NOTE", "OUTBOUND", std::nullopt, std::nullopt, json::array({1})),
         {{0x5001, id}, {0x5002, "NOTE"}, {0x5003, "OUTBOUND"}, {0x5004, ""}, {0x5006, "user-9"}}, "[1]"},
        {comm(id, "SMS", "OUTBOUND", "x", std::nullopt, json(nullptr)),
         {{0x5001, id}, {0x5002, "SMS"}, {0x5003, "OUTBOUND"}, {0x5004, "x"}, {0x5006, "user-9"}}, "{}"},
    };
    for (const auto& c : cases) {
        // The last argument becomes created_by and the final payload item for every type.
        auto r = communications::insert_communication(db(), kOrg, c.in, "user-9");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->created_by, "user-9");
        EXPECT_EQ(r->content, c.in.content);
        EXPECT_EQ(r->duration, c.in.duration);
        EXPECT_EQ(r->data, json::parse(c.stored_data));
        auto ev = last_event();
        EXPECT_EQ(ev.event_type, "COMMUNICATION_LOGGED");
        EXPECT_EQ(ev.entity_type, "communication");
        EXPECT_EQ(ev.entity_id, r->id);
        EXPECT_EQ(payload_items(ev.payload), c.payload) << c.in.type;
        // Communications track four fields, unlike the seven for actions.
        EXPECT_EQ(field_states("communication", r->id),
                  (std::vector<std::string>{"communication_type", "content", "debtor_id", "direction"}));
        // Reads the row directly to check what the returned struct cannot show: the raw data text,
        // whether content is really NULL rather than empty, duration as text, and whether
        // connector_code and send_attempt_id are both NULL.
        auto st = db().prepare("SELECT data, content IS NULL, duration, connector_code IS NULL AND send_attempt_id IS NULL, "
                               "created_at FROM communications WHERE id = ?1");
        ASSERT_TRUE(st->bind(1, r->id));
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->column_text(0), c.stored_data);
        EXPECT_EQ(st->column_int64(1), c.in.content ? 0 : 1);
        // A set duration reads back as its decimal text, for example 125 as "125"; an unset one is
        // NULL.
        EXPECT_EQ(st->column_text_opt(2), c.in.duration ? std::optional(std::to_string(*c.in.duration)) : std::nullopt);
        EXPECT_EQ(st->column_int64(3), 1);
        EXPECT_EQ(st->column_text(4), r->created_at);
        auto a = audit().back();
        EXPECT_EQ(a.action, "INSERT_COMM");
        EXPECT_EQ(a.details, "Inserted communication");
        EXPECT_EQ(a.debtor_id, id);
    }
}

TEST_F(CommunicationsTest, ChecksRunDebtorThenTypeThenDirection) {
    std::string id = add_debtor("Ann", "Lee");
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    std::string gone = add_debtor("Cy", "Orr");
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, gone));
    struct Case { CommunicationInput in; const char* error; };
    // The order of the cases shows precedence. The missing debtor also has a bad type and
    // direction, but the debtor error wins. Type is checked case-sensitively ("call" fails) and
    // before direction. Lowercase "inbound" and an empty direction are both refused.
    const Case cases[] = {
        {comm("missing", "bad", "bad"), "Debtor not found or not in this organization"},
        {comm(theirs), "Debtor not found or not in this organization"},
        {comm(gone), "Debtor not found or not in this organization"},
        {comm(id, "call", "bad"), "Invalid communication type"},
        {comm(id, "FAX"), "Invalid communication type"},
        {comm(id, "CALL", "inbound"), "Invalid communication direction"},
        {comm(id, "SMS", ""), "Invalid communication direction"},
    };
    std::string before = snapshot();
    for (const auto& c : cases) {
        auto r = communications::insert_communication(db(), kOrg, c.in, "u");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error) << c.in.type << "/" << c.in.direction;
    }
    // No failed check leaves a row, event or audit entry.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CommunicationsTest, DeleteIsSoftOnceAndIgnoresTheDebtorsFlag) {
    std::string id = add_debtor("Ann", "Lee");
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    auto c1 = communications::insert_communication(db(), kOrg, comm(id), "u");
    auto c2 = communications::insert_communication(db(), kOrg, comm(id, "NOTE"), "u");
    auto foreign = communications::insert_communication(db(), kOtherOrg, comm(theirs), "u");
    ASSERT_TRUE(c1 && c2 && foreign);

    std::string before = snapshot();
    // Cross-organisation and unknown ids return false rather than an error, and change nothing.
    EXPECT_FALSE(*communications::delete_communication(db(), kOrg, foreign->id));
    EXPECT_FALSE(*communications::delete_communication(db(), kOrg, "missing"));
    EXPECT_EQ(snapshot(), before);

    // The soft delete emits ENTITY_UPDATED with only deleted set to "true" and is audited as
    // DELETE_COMM against the debtor.
    EXPECT_TRUE(*communications::delete_communication(db(), kOrg, c1->id));
    auto ev = last_event();
    EXPECT_EQ(ev.event_type, "ENTITY_UPDATED");
    EXPECT_EQ(ev.entity_type, "communication");
    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(entity_changes(ev.payload), (Changes{{"deleted", "true"}}));
    auto a = audit().back();
    EXPECT_EQ(a.action, "DELETE_COMM");
    EXPECT_EQ(a.details, "Deleted communication (soft delete)");
    EXPECT_EQ(a.debtor_id, id);
    before = snapshot();
    // A repeat delete finds no live row, so it returns false and writes nothing.
    EXPECT_FALSE(*communications::delete_communication(db(), kOrg, c1->id));
    EXPECT_EQ(snapshot(), before);

    // The list skips the deleted c1 and leaves only c2.
    auto list = communications::get_communications(db(), kOrg, id);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().id, c2->id);

    // After the debtor is deleted the list is empty, but delete by id still succeeds, so delete
    // ignores the debtor's flag.
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, id));
    EXPECT_TRUE(communications::get_communications(db(), kOrg, id)->empty());
    EXPECT_TRUE(*communications::delete_communication(db(), kOrg, c2->id));
}

TEST_F(CommunicationsTest, ListIsNewestFirstAndToleratesBrokenData) {
    std::string id = add_debtor("Ann", "Lee");
    auto old = communications::insert_communication(db(), kOrg, comm(id, "CALL", "INBOUND", "a", 3), "u");
    // Only the old row exists at this point, so this unfiltered update backdates and corrupts that
    // row alone.
    exec("UPDATE communications SET created_at = '2000-01-01T00:00:00+00:00', data = 'nope'");
    auto fresh = communications::insert_communication(db(), kOrg, comm(id, "NOTE"), "u");
    ASSERT_TRUE(old && fresh);
    auto list = communications::get_communications(db(), kOrg, id);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, fresh->id);
    // Unparseable data reads back as JSON null, while content and duration still load.
    EXPECT_TRUE((*list)[1].data.is_null());
    EXPECT_EQ((*list)[1].duration, 3);
    EXPECT_EQ((*list)[1].content, "a");
    EXPECT_TRUE(communications::get_communications(db(), kOtherOrg, id)->empty());
}

}  // namespace
