// Opt-outs inside a debtor's data (synchronised, not audited) and the shared disclosure text.
#include "records_fixture.hpp"

#include "store/compliance.hpp"

using namespace records_test;
using nlohmann::json;
using compliance::OptOutChannel;

namespace {

// An empty subclass that gives these tests the RecordsTest fixture under their own suite name.
class ComplianceTest : public RecordsTest {};

// Matching is exact, so case and leading spaces fail, as does the empty string. For each accepted
// key, channel_key gives back the same text, and a refusal reports "unknown channel: " followed by
// the input.
TEST(OptOutChannelTest, ParsesExactKeysOnly) {
    struct Case { const char* text; std::optional<OptOutChannel> channel; };
    const Case cases[] = {
        {"email", OptOutChannel::Email}, {"sms", OptOutChannel::Sms}, {"voice", OptOutChannel::Voice},
        {"Email", std::nullopt},         {" sms", std::nullopt},      {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = compliance::parse_opt_out_channel(c.text);
        if (c.channel) {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(*r, *c.channel);
            EXPECT_EQ(compliance::channel_key(*r), c.text);
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), std::string("unknown channel: ") + c.text);
        }
    }
}

TEST_F(ComplianceTest, SetOptOutRewritesDataWithOneEventAndNoAudit) {
    std::string id = add_debtor("Ann", "Lee");
    // Records the audit count so the test can show that an opt-out adds no audit entry.
    std::size_t audits = audit().size();
    ASSERT_TRUE(compliance::set_debtor_opt_out(db(), kOrg, id, OptOutChannel::Sms, true));
    // Starting from empty data, the call creates the opt_out object that holds the channel.
    EXPECT_EQ(text("SELECT data FROM debtors"), R"({"opt_out":{"sms":true}})");
    auto ev = last_event();
    EXPECT_EQ(ev.event_type, "ENTITY_UPDATED");
    EXPECT_EQ(ev.entity_id, id);
    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // The event carries the whole rewritten data as a single data_json change.
    EXPECT_EQ(entity_changes(ev.payload), (Changes{{"data_json", R"({"opt_out":{"sms":true}})"}}));
    EXPECT_EQ(audit().size(), audits);

    ASSERT_TRUE(compliance::set_debtor_opt_out(db(), kOrg, id, OptOutChannel::Email, false));
    // Setting false stores an explicit false rather than removing the key, and keys stay sorted,
    // so email precedes sms.
    EXPECT_EQ(text("SELECT data FROM debtors"), R"({"opt_out":{"email":false,"sms":true}})");
    ASSERT_TRUE(compliance::set_debtor_opt_out(db(), kOrg, id, OptOutChannel::Sms, false));
    EXPECT_EQ(text("SELECT data FROM debtors"), R"({"opt_out":{"email":false,"sms":false}})");
}

TEST_F(ComplianceTest, OtherKeysSurviveAndBadDataIsRefusedUnchanged) {
    // The seed has unrelated keys both at the top level and inside opt_out.
    std::string id = add_debtor("Ann", "Lee", json{{"z", 1}, {"opt_out", {{"voice", true}, {"x", "y"}}}});
    ASSERT_TRUE(compliance::set_debtor_opt_out(db(), kOrg, id, OptOutChannel::Email, true));
    // The unrelated keys survive and every level is written with sorted keys.
    EXPECT_EQ(text("SELECT data FROM debtors"), R"({"opt_out":{"email":true,"voice":true,"x":"y"},"z":1})");

    struct Case { const char* stored; const char* error_prefix; };
    // Covers a top level that is not an object, an opt_out that is not an object (null included)
    // and text that does not parse. Only the prefix is checked because the rest of the parse error
    // is the parser's own text.
    const Case cases[] = {
        {"null", "debtor.data is not a JSON object"},
        {"[1]", "debtor.data is not a JSON object"},
        {"\"s\"", "debtor.data is not a JSON object"},
        {R"({"opt_out":true})", "debtor.data.opt_out is not an object"},
        {R"({"opt_out":null})", "debtor.data.opt_out is not an object"},
        {"{broken", "data is not valid JSON: "},
    };
    for (const auto& c : cases) {
        // Writes the raw text into every debtors row directly, without going through the store.
        auto st = db().prepare("UPDATE debtors SET data = ?1");
        ASSERT_TRUE(st->bind(1, std::string(c.stored)));
        ASSERT_TRUE(st->run());
        std::string before = snapshot();
        auto r = compliance::set_debtor_opt_out(db(), kOrg, id, OptOutChannel::Sms, true);
        ASSERT_FALSE(r) << c.stored;
        // rfind starting at position 0 returns 0 only when the message begins with the expected
        // prefix.
        EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
        EXPECT_EQ(snapshot(), before);
    }
}

// The same three refusals and message as for action inserts, and the snapshot shows nothing
// written.
TEST_F(ComplianceTest, OptOutNeedsALiveDebtorOfTheOrganisation) {
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    std::string gone = add_debtor("Cy", "Orr");
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, gone));
    std::string before = snapshot();
    for (const std::string& id : {theirs, gone, std::string("missing")}) {
        auto r = compliance::set_debtor_opt_out(db(), kOrg, id, OptOutChannel::Voice, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Debtor not found or not in this organization");
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ComplianceTest, DisclosureTextLifecycle) {
    // With nothing stored yet, the call succeeds and holds an empty optional rather than returning
    // an error.
    auto none = compliance::get_disclosure_text(db());
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt);

    ASSERT_TRUE(compliance::set_disclosure_text(db(), kOrg, std::string("Calls are recorded.")));
    EXPECT_EQ(*compliance::get_disclosure_text(db()), "Calls are recorded.");
    // The text lives in a single row with id 1, which records the organisation of the first
    // caller.
    EXPECT_EQ(text("SELECT organization_id FROM compliance_rules WHERE id = 1"), kOrg);

    // A call from another organisation replaces the shared text but leaves the recorded
    // organisation unchanged.
    ASSERT_TRUE(compliance::set_disclosure_text(db(), kOtherOrg, std::string("Changed")));
    EXPECT_EQ(*compliance::get_disclosure_text(db()), "Changed");
    EXPECT_EQ(text("SELECT organization_id FROM compliance_rules WHERE id = 1"), kOrg);

    // Passing nullopt clears the text but keeps the single row.
    ASSERT_TRUE(compliance::set_disclosure_text(db(), kOrg, std::nullopt));
    EXPECT_EQ(*compliance::get_disclosure_text(db()), std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM compliance_rules"), 1);
    // Neither disclosure call emits events or audit entries.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(audit().empty());
}

}  // namespace
