// Local connector writes: one row per organisation and code, CONNECTOR_ENABLED and
// CONNECTOR_DISABLED events without field states, no audit, winning_* columns untouched.
#include "records_fixture.hpp"

#include "store/connectors/local_record.hpp"

using namespace records_test;
namespace lr = connectors::local_record;

namespace {

// Builds a record whose status is always "ENABLED". The parameters run code, credential, tier,
// configuration, but the struct takes code, tier, status, credential, configuration, so the moves
// are reordered. The defaults (three-byte credential, "TIER1", {"a":1}) let a test name only the
// code.
lr::LocalConnectorRecord record(std::string code, std::vector<std::uint8_t> credential = {1, 2, 3},
                                std::string tier = "TIER1", std::string configuration = R"({"a":1})") {
    return lr::LocalConnectorRecord{std::move(code), std::move(tier), "ENABLED", std::move(credential),
                                    std::move(configuration)};
}

class LocalConnectorsTest : public RecordsTest {
protected:
    // Returns the matching row as eleven columns, each followed by "|", or "none" when no row
    // exists. The credential is read through hex() and typeof(), so an empty blob shows as an
    // empty field with type "blob" and cannot be mistaken for NULL, whose type would read "null".
    std::string row(const std::string& org, const std::string& code) {
        auto st = db().prepare(
            "SELECT id, tier, status, hex(credential_value), typeof(credential_value), configuration, source_device_id, "
            "created_at, winning_logical_clock, hex(winning_device_id), winning_sequence FROM local_connectors "
            "WHERE organization_id = ?1 AND connector_code = ?2");
        EXPECT_TRUE(st->bind(1, org));
        EXPECT_TRUE(st->bind(2, code));
        if (!*st->step()) return "none";
        std::string out;
        for (int i = 0; i < st->column_count(); ++i) out += st->column_text(i) + "|";
        return out;
    }
};

TEST_F(LocalConnectorsTest, WriteInsertsThenUpdatesTheSameRow) {
    // An empty credential must still be stored as a zero-length blob, which the "||blob|" fragment
    // below checks.
    ASSERT_TRUE(lr::write_local_connector_credential(db(), kOrg, "local-device", record("sms", {})));
    std::string first = row(kOrg, "sms");
    // find is used rather than comparing the whole row because the row starts with the generated
    // id.
    EXPECT_NE(first.find("|TIER1|ENABLED||blob|{\"a\":1}|local-device|"), std::string::npos) << first;
    // On insert the write leaves winning_logical_clock at -1, winning_device_id empty and
    // winning_sequence at -1.
    EXPECT_NE(first.find("|-1||-1|"), std::string::npos) << first;

    auto ev = last_event();
    EXPECT_EQ(ev.event_type, "CONNECTOR_ENABLED");
    EXPECT_EQ(ev.entity_type, "connector");
    EXPECT_EQ(ev.entity_id, "sms");
    auto items = payload_items(ev.payload);
    // The ENABLED payload has five top-level items: the first is tag 0x6001 carrying the code, the
    // third is 0x6003 and the fifth is 0x6005.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], (std::pair<std::uint16_t, std::string>{0x6001, "sms"}));
    EXPECT_EQ(items[2].first, 0x6003);
    EXPECT_EQ(items[4].first, 0x6005);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_field_state"), 0);

    // Puts marker values into created_at and the winning_* columns, so the next write can show it
    // keeps them instead of resetting them.
    exec("UPDATE local_connectors SET winning_logical_clock = 9, winning_sequence = 4, created_at = 'then'");
    ASSERT_TRUE(lr::write_local_connector_credential(db(), kOrg, "dev-2", record("sms", {0xff}, "TIER2", "")));
    std::string second = row(kOrg, "sms");
    // The leading 36 characters, where the id comes first, must not change: the second write
    // updated the existing row in place.
    EXPECT_EQ(second.substr(0, 36), first.substr(0, 36));
    // Tier, credential (now FF), configuration (now empty) and source_device_id (now dev-2) are
    // replaced, while created_at 'then', clock 9 and sequence 4 survive.
    EXPECT_NE(second.find("|TIER2|ENABLED|FF|blob||dev-2|then|9||4|"), std::string::npos) << second;
    EXPECT_EQ(count("SELECT COUNT(*) FROM local_connectors"), 1);
    // Each write, whether it inserts or updates, records its own CONNECTOR_ENABLED event.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_events WHERE event_type = 'CONNECTOR_ENABLED'"), 2);

    // The same code in another organisation is a row of its own.
    ASSERT_TRUE(lr::write_local_connector_credential(db(), kOtherOrg, "local-device", record("sms")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM local_connectors"), 2);
    EXPECT_TRUE(audit().empty());
}

TEST_F(LocalConnectorsTest, DisableWipesTheRowAndAlwaysRecordsAnEvent) {
    ASSERT_TRUE(lr::write_local_connector_credential(db(), kOrg, "local-device", record("mail")));
    // Disabling clears tier, credential (to an empty blob) and configuration, sets status DISABLED
    // and stores the calling device as source_device_id.
    ASSERT_TRUE(lr::disable_local_connector(db(), kOrg, "local-device", "mail"));
    std::string r = row(kOrg, "mail");
    EXPECT_NE(r.find("||DISABLED||blob||local-device|"), std::string::npos) << r;
    auto ev = last_event();
    EXPECT_EQ(ev.event_type, "CONNECTOR_DISABLED");
    EXPECT_EQ(ev.entity_id, "mail");
    auto items = payload_items(ev.payload);
    // A DISABLED payload has only two items, the second tagged 0x6006.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].first, 0x6006);

    // No row: nothing changes, yet the event is recorded; twice gives two events.
    ASSERT_TRUE(lr::disable_local_connector(db(), kOrg, "local-device", "ghost"));
    ASSERT_TRUE(lr::disable_local_connector(db(), kOrg, "local-device", "ghost"));
    EXPECT_EQ(row(kOrg, "ghost"), "none");
    // Three events: one for "mail" and one for each of the two "ghost" calls.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_events WHERE event_type = 'CONNECTOR_DISABLED'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_field_state"), 0);
    EXPECT_TRUE(audit().empty());
}

TEST_F(LocalConnectorsTest, FailedEventLeavesTheRowUntouched) {
    ASSERT_TRUE(lr::write_local_connector_credential(db(), kOrg, "local-device", record("sms")));
    std::string before = snapshot();
    // A temporary trigger makes every insert into sync_events abort with a known message, so only
    // the event step can fail.
    exec("CREATE TEMP TRIGGER inject BEFORE INSERT ON sync_events BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    auto w = lr::write_local_connector_credential(db(), kOrg, "x", record("sms", {9}));
    ASSERT_FALSE(w);
    // The database's error text reaches the caller unchanged.
    EXPECT_EQ(w.error(), "injected failure");
    auto d = lr::disable_local_connector(db(), kOrg, "x", "sms");
    ASSERT_FALSE(d);
    exec("DROP TRIGGER inject");
    // An unchanged snapshot shows that the row change and its event commit or roll back together,
    // for both write and disable.
    EXPECT_EQ(snapshot(), before);
}

}  // namespace
