// Change-event payload builders (byte layouts) and the change-event recorder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "db_test_support.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/payload_tags.hpp"
#include "sync/wire/payloads.hpp"
#include "util/encoding.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

using namespace db_test;
using sync_events::ChangeRecord;

namespace {

// Strips the spaces used to group fields, then parses the rest as hex. On a parse error it fails
// the test with the text and returns no bytes, so the comparison that follows also fails under the
// case's name.
util::Bytes hex(std::string text) {
    std::erase(text, ' ');
    auto b = util::from_hex(text);
    EXPECT_TRUE(b) << text;
    return b.value_or(util::Bytes{});
}

// Both sides are compared as hex text so that a mismatch prints readable bytes rather than two
// byte vectors.
std::string as_hex(const util::Bytes& b) { return util::to_hex(b); }

// ---- payload layouts --------------------------------------------------------------------------

struct LayoutCase {
    // Shown by the failure message, so a broken layout names its case.
    const char* name;
    util::Bytes actual;
    // Spaced hex: a two-byte tag, a four-byte big-endian length, then the value. Text values carry
    // their own four-byte byte count, so "Ann" gives 2001 00000007 00000003 416e6e, where 7 = 4 +
    // 3.
    const char* expected_hex;
};

// An absent optional writes no record at all, while an empty text writes a record of length 4
// holding a zero count. An absent update value is a zero-length 3012 with no count, and times are
// plain 8-byte values without a count: 1000 gives 00000000000003e8.
TEST(Payloads, ReproduceTheirLayoutsByteForByte) {
    const util::Bytes credential = {0x00, 0xff};
    const LayoutCase cases[] = {
        {"debtor created, no email or phone",
         sync_events::encode_debtor_created("Ann", "Lee", std::nullopt, std::nullopt, "{}"),
         "2001 00000007 00000003 416e6e"
         "2002 00000007 00000003 4c6565"
         "2005 00000006 00000002 7b7d"},
        {"debtor created, every field",
         sync_events::encode_debtor_created("A", "B", "e", "", std::nullopt),
         "2001 00000005 00000001 41"
         "2002 00000005 00000001 42"
         "2003 00000005 00000001 65"
         "2004 00000004 00000000"},
        {"entity updated, deleted = true", sync_events::encode_entity_updated({{"deleted", "true"}}),
         "3001 0000001f"
         "3011 0000000b 00000007 64656c65746564"
         "3012 00000008 00000004 74727565"},
        {"entity updated, absent email", sync_events::encode_entity_updated({{"email", std::nullopt}}),
         "3001 00000015"
         "3011 00000009 00000005 656d61696c"
         "3012 00000000"},
        {"entity updated, empty text is not absent", sync_events::encode_entity_updated({{"x", ""}}),
         "3001 00000015"
         "3011 00000005 00000001 78"
         "3012 00000004 00000000"},
        {"entity updated, no records", sync_events::encode_entity_updated({}), ""},
        {"connector disabled", sync_events::encode_connector_disabled("xyz", 1000),
         "6001 00000007 00000003 78797a"
         "6006 00000008 00000000000003e8"},
        {"connector enabled",
         sync_events::encode_connector_enabled("c", "T", credential, "{}", 0x0102030405060708ULL),
         "6001 00000005 00000001 63"
         "6002 00000005 00000001 54"
         "6003 00000006 00000002 00ff"
         "6004 00000006 00000002 7b7d"
         "6005 00000008 0102030405060708"},
        {"connector enabled, empty credential and configuration",
         sync_events::encode_connector_enabled("c", "", {}, "", 0),
         "6001 00000005 00000001 63"
         "6002 00000004 00000000"
         "6003 00000004 00000000"
         "6004 00000004 00000000"
         "6005 00000008 0000000000000000"},
        {"action created, only required fields",
         sync_events::encode_action_created("d1", "CALL", "PENDING", std::nullopt, std::nullopt, std::nullopt, "{}"),
         "4001 00000006 00000002 6431"
         "4002 00000008 00000004 43414c4c"
         "4003 0000000b 00000007 50454e44494e47"
         "4007 00000006 00000002 7b7d"},
        {"action created, every field",
         sync_events::encode_action_created("d", "t", "s", "a", "b", "", "{}"),
         "4001 00000005 00000001 64"
         "4002 00000005 00000001 74"
         "4003 00000005 00000001 73"
         "4004 00000005 00000001 61"
         "4005 00000005 00000001 62"
         "4006 00000004 00000000"
         "4007 00000006 00000002 7b7d"},
        {"communication logged, email with empty content",
         sync_events::encode_communication_logged("d", "EMAIL", "OUTBOUND", "", std::nullopt, "u"),
         "5001 00000005 00000001 64"
         "5002 00000009 00000005 454d41494c"
         "5003 0000000c 00000008 4f5554424f554e44"
         "5004 00000004 00000000"
         "5006 00000005 00000001 75"},
        {"communication logged, call with a negative duration",
         sync_events::encode_communication_logged("d", "CALL", "INBOUND", "hi", "-5", "u"),
         "5001 00000005 00000001 64"
         "5002 00000008 00000004 43414c4c"
         "5003 0000000b 00000007 494e424f554e44"
         "5004 00000006 00000002 6869"
         "5005 00000006 00000002 2d35"
         "5006 00000005 00000001 75"},
        {"length prefix of an empty text", sync_events::encode_len_prefixed(std::string_view("")), "00000000"},
        {"length prefix counts bytes, not characters", sync_events::encode_len_prefixed(std::string_view("h\xc3\xa9llo")),
         "00000006 68c3a96c6c6f"},
        {"length prefix of bytes", sync_events::encode_len_prefixed(util::Bytes{1, 2, 3}), "00000003 010203"},
    };
    // Each case is checked on its own, so one wrong layout does not hide the others.
    for (const auto& c : cases) EXPECT_EQ(as_hex(c.actual), as_hex(hex(c.expected_hex))) << c.name;
}

// Traced sums: 2001 and 2002 are 2+4+4+3 = 13 each and 2005 is 2+4+4+2 = 12, giving 38. The
// deleted update is a 6-byte outer header plus 0x1f = 31, giving 37. The absent email is 6 + 21 =
// 27. Connector disabled is 13 (6+4+3) plus 14 (2+4+8), also 27.
TEST(Payloads, WorkedExampleSizes) {
    EXPECT_EQ(sync_events::encode_debtor_created("Ann", "Lee", std::nullopt, std::nullopt, "{}").size(), 38u);
    EXPECT_EQ(sync_events::encode_entity_updated({{"deleted", "true"}}).size(), 37u);
    EXPECT_EQ(sync_events::encode_entity_updated({{"email", std::nullopt}}).size(), 27u);
    EXPECT_EQ(sync_events::encode_connector_disabled("xyz", 1000).size(), 27u);
}

// Field names (and values) of an ENTITY_UPDATED payload in payload order.
std::vector<std::pair<std::string, std::optional<std::string>>> decode_changes(const util::Bytes& payload) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    // Every outer record must be a change record holding exactly two inner records: the name, then
    // the value.
    util::TlvReader outer(payload);
    while (auto rec = outer.next()) {
        EXPECT_EQ(rec->type, sync_payload_tags::kChangeRecord);
        util::TlvReader inner(rec->value);
        auto name = inner.next();
        auto value = inner.next();
        EXPECT_TRUE(name && value);
        EXPECT_FALSE(inner.next());
        // Skips the four-byte count that starts each text value.
        auto text = [](std::span<const std::uint8_t> v) { return std::string(v.begin() + 4, v.end()); };
        // A zero-length value record means absent. Empty text still carries its four count bytes,
        // so it comes back as "" and not as nullopt.
        out.emplace_back(text(name->value),
                         value->value.empty() ? std::nullopt : std::optional<std::string>(text(value->value)));
    }
    // Fails if the payload ended inside a record, which would otherwise stop the loop silently.
    EXPECT_FALSE(outer.truncated());
    return out;
}

// Only the field names, in payload order, for the sorting checks.
std::vector<std::string> names(const util::Bytes& payload) {
    std::vector<std::string> out;
    for (auto& [n, v] : decode_changes(payload)) out.push_back(n);
    return out;
}

// The order is by raw bytes, not by letters: "Zeta" (0x5a) sorts before "alpha" (0x61), and "name"
// sorts before "name2" because a prefix comes first.
TEST(Payloads, EntityUpdatedSortsRecordsByNameBytes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(names(sync_events::encode_entity_updated(
                  {{"name", "a"}, {"surname", "b"}, {"email", "c"}, {"phone", "d"}, {"data_json", "{}"}})),
              (V{"data_json", "email", "name", "phone", "surname"}));
    EXPECT_EQ(names(sync_events::encode_entity_updated({{"name2", "1"}, {"name", "2"}, {"Zeta", "3"}, {"alpha", "4"}})),
              (V{"Zeta", "alpha", "name", "name2"}));
    // Bytes compare unsigned: a name with a non-ASCII first byte sorts after every ASCII name.
    EXPECT_EQ(names(sync_events::encode_entity_updated({{"\xc3\xa9t\xc3\xa9", "1"}, {"z", "2"}})),
              (V{"z", "\xc3\xa9t\xc3\xa9"}));
    // Stable: equal names keep their input order (values show it).
    auto dup = decode_changes(sync_events::encode_entity_updated({{"b", "first"}, {"a", "x"}, {"b", "second"}}));
    // After sorting, dup[0] is "a" and both "b" records follow it.
    ASSERT_EQ(dup.size(), 3u);
    EXPECT_EQ(dup[1].second, "first");
    EXPECT_EQ(dup[2].second, "second");
}

// ---- recorder ---------------------------------------------------------------------------------

class Recorder : public testing::Test {
protected:
    // A fresh database in the fixture's own temporary directory. A failure stops the test before
    // its body runs.
    void SetUp() override {
        auto c = init_quiet(config_in(dir_));
        ASSERT_TRUE(c) << c.error();
        conn_ = std::move(*c);
    }

    // One event in its own write transaction.
    std::string record(std::string_view entity_id, const std::vector<std::string>& fields = {"name"},
                       db::Connection* conn = nullptr) {
        // Falls back to the fixture's connection when no other is passed.
        db::Connection& c = conn ? *conn : conn_;
        // Each call commits on its own, so every event here is a separate transaction.
        auto id = util::sql::write_transaction(c, [&]() {
            return sync_events::record_sync_event(c, "org-1", sync_events::kEntityUpdated, sync_events::kEntityDebtor,
                                                  entity_id, payload_, fields);
        });
        // On failure the test is marked failed and "" is returned, so later comparisons against
        // the id fail too.
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    // "<error>" is returned on a failed query so that it cannot match an expected empty text.
    std::string text(const std::string& sql) { return conn_.query_text(sql).value_or("<error>"); }

    TempDir dir_;
    db::Connection conn_;
    // The same payload for every event; the first test checks that it is stored unchanged.
    util::Bytes payload_ = sync_events::encode_entity_updated({{"name", "Ann"}});
};

// sync_state starts empty; the first recorded event must create its single row.
TEST_F(Recorder, FirstEventCreatesTheIdentityAndIsNumberedOne) {
    EXPECT_EQ(count(conn_, "SELECT count(*) FROM sync_state"), 0);
    const std::string id = record("debtor-1", {"name", "surname"});
    // 36 characters is the hyphenated UUID text, and index 14 holds its version digit, so the id
    // is a version-4 UUID.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // Counters are 1/1 after one event, the organisation comes from the call, and the device id is
    // 16 bytes.
    EXPECT_EQ(text("SELECT sequence_counter || '/' || logical_clock || '/' || organization_id || '/' || "
                   "length(device_id) FROM sync_state"),
              "1/1/org-1/16");
    EXPECT_EQ(text("SELECT id || '|' || organization_id || '|' || event_type || '|' || entity_type || '|' || "
                   "entity_id || '|' || sequence || '|' || logical_clock FROM sync_events"),
              id + "|org-1|ENTITY_UPDATED|debtor|debtor-1|1|1");
    // The event carries the device id stored in sync_state, not another one.
    EXPECT_EQ(count(conn_, "SELECT count(*) FROM sync_events e JOIN sync_state s ON e.device_id = s.device_id"), 1);
    auto st = conn_.prepare("SELECT payload FROM sync_events");
    ASSERT_TRUE(st && st->step().value_or(false));
    EXPECT_EQ(st->column_blob(0), payload_);

    // One time text everywhere.
    const std::string t = text("SELECT updated_at FROM sync_state");
    // One timestamp text is shared: sync_state.updated_at, both event time columns and every
    // field-state row.
    ASSERT_TRUE(util::parse_rfc3339(t)) << t;
    EXPECT_EQ(text("SELECT created_at FROM sync_events"), t);
    EXPECT_EQ(text("SELECT local_received_at FROM sync_events"), t);
    // Both named fields (name, surname) get a row pointing at this event with clock 1, sequence 1
    // and this device, so the expected count is 2.
    EXPECT_EQ(count(conn_, "SELECT count(*) FROM entity_field_state WHERE updated_at = '" + t +
                               "' AND winning_event_id = '" + id +
                               "' AND winning_logical_clock = 1 AND winning_sequence = 1 AND entity_type = 'debtor' "
                               "AND entity_id = 'debtor-1' AND winning_device_id = (SELECT device_id FROM sync_state)"),
              2);
}

// "a" takes 1:1. The two events of the next transaction take 2:2 and 3:3, so numbers rise per
// event, not per transaction.
TEST_F(Recorder, SequencesRiseByOneAndARolledBackWriteGivesItsNumbersBack) {
    record("a");
    auto two = util::sql::write_transaction(conn_, [&]() -> db::Result<std::pair<std::string, std::string>> {
        auto e1 = sync_events::record_sync_event(conn_, "org-1", "ENTITY_UPDATED", "debtor", "b", payload_, {"x"});
        if (!e1) return std::unexpected(e1.error());
        auto e2 = sync_events::record_sync_event(conn_, "org-1", "ENTITY_UPDATED", "debtor", "c", payload_, {"x"});
        if (!e2) return std::unexpected(e2.error());
        return std::pair{*e1, *e2};
    });
    ASSERT_TRUE(two);
    EXPECT_EQ(text("SELECT group_concat(sequence || ':' || logical_clock, ',') FROM "
                   "(SELECT sequence, logical_clock FROM sync_events ORDER BY sequence)"),
              "1:1,2:2,3:3");

    // Events d and e would take 4:4 and 5:5 before the forced error rolls everything back.
    auto failed = util::sql::write_transaction(conn_, [&]() -> db::Result<std::string> {
        for (const char* e : {"d", "e"}) {
            auto r = sync_events::record_sync_event(conn_, "org-1", "ENTITY_UPDATED", "debtor", e, payload_, {"y"});
            // The first recorder error is returned as is, which also rolls back.
            if (!r) return r;
        }
        // Both records succeeded, so only this error causes the rollback.
        return std::unexpected(std::string("audit insert failed"));
    });
    // The rollback removed d and e, their field rows and the counter increments. sync_state stays
    // at 3/3, and the next event, "f", takes sequence 4.
    ASSERT_FALSE(failed);
    EXPECT_EQ(count(conn_, "SELECT count(*) FROM sync_events"), 3);
    EXPECT_EQ(count(conn_, "SELECT count(*) FROM entity_field_state WHERE field_name = 'y'"), 0);
    EXPECT_EQ(text("SELECT sequence_counter || '/' || logical_clock FROM sync_state"), "3/3");
    record("f");
    EXPECT_EQ(count(conn_, "SELECT sequence FROM sync_events WHERE entity_id = 'f'"), 4);
}

// After "a" the state is 1/1. With the clock set to 41, "b" gets clock 42 (stored value + 1) and
// sequence 2 (the local count + 1).
TEST_F(Recorder, CountersContinueFromWhatTheEngineStored) {
    record("a");
    // The sync engine moves the Lamport clock for received events; the next local event goes on
    // from there while the sequence keeps counting local events only.
    ASSERT_TRUE(conn_.exec("UPDATE sync_state SET logical_clock = 41"));
    record("b");
    EXPECT_EQ(text("SELECT sequence || '/' || logical_clock FROM sync_events WHERE entity_id = 'b'"), "2/42");
}

// Each seeded row holds a device id that is not a 16-byte blob and counters 7 and 9. The next
// event must replace the whole row: a new 16-byte blob, counters restarting at 1/1, and the
// caller's organisation.
TEST_F(Recorder, MalformedDeviceIdIsReplacedAndNumberingRestarts) {
    const char* bad_ids[] = {"X'000102030405060708090a0b0c0d0e'",      // 15 bytes
                             "X'000102030405060708090a0b0c0d0e0f10'",  // 17 bytes
                             "'0123456789abcdef'",                     // text
                             "NULL"};
    for (const char* bad : bad_ids) {
        SCOPED_TRACE(bad);
        // All three tables are emptied so that each case starts from exactly its one seeded row.
        ASSERT_TRUE(conn_.exec("DELETE FROM sync_state; DELETE FROM sync_events; DELETE FROM entity_field_state"));
        // The columns in order are device id, organisation, sequence counter, logical clock and
        // update time.
        ASSERT_TRUE(conn_.exec(std::string("INSERT INTO sync_state VALUES (") + bad + ", 'org-old', 7, 9, 't')"));
        record("a");
        EXPECT_EQ(text("SELECT count(*) || '/' || length(device_id) || '/' || typeof(device_id) || '/' || "
                       "sequence_counter || '/' || logical_clock || '/' || organization_id FROM sync_state"),
                  "1/16/blob/1/1/org-1");
        // The helper returns the first value of its query, here the single event's sequence, which
        // must be 1.
        EXPECT_EQ(count(conn_, "SELECT sequence FROM sync_events"), 1);
    }
}

// The second call, with another organisation, must return the same identity and write nothing; the
// organisation is kept from the first call.
TEST_F(Recorder, EnsureSyncStateIsStableAndAReadErrorIsAnError) {
    auto a = sync_events::ensure_sync_state(conn_, "org-1");
    ASSERT_TRUE(a) << a.error();
    // SQLite's running count of rows changed by this connection. Equal values before and after
    // prove that the second call wrote no row.
    const auto changes = sqlite3_total_changes64(conn_.raw());
    auto b = sync_events::ensure_sync_state(conn_, "org-2");
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(sqlite3_total_changes64(conn_.raw()), changes);
    EXPECT_EQ(text("SELECT organization_id FROM sync_state"), "org-1");

    // A failing read must not be taken for "no identity yet": that would create a second one.
    ASSERT_TRUE(conn_.exec("ALTER TABLE sync_state RENAME TO sync_state_kept"));
    auto c = sync_events::ensure_sync_state(conn_, "org-1");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "no such table: sync_state");
}

// The columns in order are entity type, entity id, field name, winning event, clock, device,
// sequence and update time. The seeded winner has clock 100 and sequence 50.
TEST_F(Recorder, FieldStatesAreUpsertedAndLocalWritesAlwaysWin) {
    // A winner recorded earlier from another device with a far greater clock.
    ASSERT_TRUE(conn_.exec("INSERT INTO entity_field_state VALUES ('debtor', 'd1', 'name', 'remote-event', 100, "
                           "X'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 50, 'old')"));
    // "name" is named twice, but only one row per field is expected. The local event overwrites
    // the remote winner despite its far smaller clock.
    const std::string id = record("d1", {"name", "name", "email"});
    EXPECT_EQ(text("SELECT group_concat(field_name || ':' || winning_event_id || ':' || winning_logical_clock || ':' || "
                   "winning_sequence, ',') FROM (SELECT * FROM entity_field_state ORDER BY field_name)"),
              "email:" + id + ":1:1,name:" + id + ":1:1");
    EXPECT_EQ(count(conn_, "SELECT count(*) FROM entity_field_state WHERE winning_device_id = "
                           "(SELECT device_id FROM sync_state)"),
              2);

    // An empty field list leaves no field-state rows for the entity.
    record("conn", {});  // connector events name no fields
    EXPECT_EQ(count(conn_, "SELECT count(*) FROM entity_field_state WHERE entity_id = 'conn'"), 0);
}

// ---- batch recorder ---------------------------------------------------------------------------

struct PlannedEvent {
    // Passed unchanged both to record_sync_event and to EventBatch::record.
    std::string_view event_type, entity_type, entity_id;
    util::Bytes payload;
    std::vector<std::string> fields;
};

// Events of several kinds: a field named twice, an event naming no field, an entity written twice.
const std::vector<PlannedEvent>& planned_events() {
    // d1 is written twice, so its second event takes over the surname row that the first one set.
    // d2 names "name" twice, and c1 names no field.
    static const std::vector<PlannedEvent> events{
        {sync_events::kEntityUpdated, sync_events::kEntityDebtor, "d1",
         sync_events::encode_entity_updated({{"name", "Ann"}, {"surname", std::nullopt}}), {"name", "surname"}},
        {sync_events::kDebtorCreated, sync_events::kEntityDebtor, "d2",
         sync_events::encode_debtor_created("Bo", "Lee", std::nullopt, "0700", "{}"), {"name", "name", "email"}},
        {sync_events::kConnectorDisabled, sync_events::kEntityConnector, "c1",
         sync_events::encode_connector_disabled("c1", 5), {}},
        {sync_events::kEntityUpdated, sync_events::kEntityDebtor, "d1",
         sync_events::encode_entity_updated({{"surname", "Day"}}), {"surname"}},
    };
    return events;
}

// Records the planned events in one write transaction: one record_sync_event call each, or all
// through one EventBatch. Returns the event ids, or the error after the rollback.
db::Result<std::vector<std::string>> record_planned(db::Connection& c, bool batch) {
    return util::sql::write_transaction(c, [&]() -> db::Result<std::vector<std::string>> {
        std::vector<std::string> ids;
        // Built in both modes but used only when batch is set; it is given the number of planned
        // events.
        sync_events::EventBatch events(c, "org-1", planned_events().size());
        for (const auto& e : planned_events()) {
            auto id = batch ? events.record(e.event_type, e.entity_type, e.entity_id, e.payload, e.fields)
                            : sync_events::record_sync_event(c, "org-1", e.event_type, e.entity_type, e.entity_id,
                                                             e.payload, e.fields);
            // The first error ends the lambda, and write_transaction rolls back everything
            // recorded so far.
            if (!id) return std::unexpected(id.error());
            ids.push_back(*id);
        }
        // A batch must finish() before the transaction commits. The per-event path uses a default
        // Status, which holds success.
        if (auto f = batch ? events.finish() : util::Status(); !f)
            return std::unexpected(f.error());
        return ids;
    });
}

// Every row of the recorder's tables as text, with the random parts and the time texts replaced
// by what must hold of them: an event id by "event#<its sequence>", this device's id by "device",
// a time text by the event time it must equal. Seeded values stay as they are.
std::string recorder_rows(db::Connection& c) {
    // SQL that shows a column as 'device' when it equals this device's id and is not the seeded
    // 000102… id; otherwise it shows the hex. Fresh random ids then match across runs, while a
    // seeded id that was kept shows as its hex and proves it was not replaced.
    constexpr const char* kDevice =
        "CASE WHEN {0} IS (SELECT device_id FROM sync_state) AND hex({0}) NOT LIKE '000102%' THEN 'device' "
        "ELSE hex({0}) END";
    auto device = [&](const char* column) {
        std::string out = kDevice;
        // Replaces every "{0}", whose length is 3, with the column name, since the template uses
        // the placeholder twice.
        for (std::size_t at; (at = out.find("{0}")) != std::string::npos;) out.replace(at, 3, column);
        return out;
    };
    // Three dumps: events (id length, masked device, payload hex, numbers, and whether the two
    // event times are equal and look like date-times); field states (winners shown as
    // event#sequence through the join, with seeded ids such as 'remote-event' kept by ifnull); and
    // sync_state (with its updated_at compared to the latest event's time).
    const std::string queries[] = {
        "SELECT length(id) || '|' || organization_id || '|' || " + device("device_id") +
            " || '|' || event_type || '|' || entity_type || '|' || entity_id || '|' || hex(payload) || '|' || sequence "
            "|| '|' || logical_clock || '|' || (created_at = local_received_at) || (created_at LIKE '____-__-__T%') "
            "FROM sync_events ORDER BY rowid",
        "SELECT f.entity_type || '|' || f.entity_id || '|' || f.field_name || '|' || "
            "ifnull('event#' || e.sequence, f.winning_event_id) || '|' || f.winning_logical_clock || '|' || " +
            device("f.winning_device_id") +
            " || '|' || f.winning_sequence || '|' || CASE WHEN f.updated_at IS e.created_at THEN 'event time' ELSE "
            "f.updated_at END FROM entity_field_state f LEFT JOIN sync_events e ON e.id = f.winning_event_id "
            "ORDER BY f.rowid",
        "SELECT " + device("device_id") +
            " || '|' || typeof(device_id) || length(device_id) || '|' || organization_id || '|' || sequence_counter || "
            "'|' || logical_clock || '|' || CASE WHEN updated_at IS (SELECT created_at FROM sync_events ORDER BY "
            "sequence DESC LIMIT 1) THEN 'last event time' ELSE updated_at END FROM sync_state",
    };
    std::string out;
    for (const auto& sql : queries) {
        auto st = c.prepare(sql);
        EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error());
        while (st && st->step().value_or(false)) out += st->column_text(0) + "\n";
        out += "--\n";
    }
    return out;
}

// For every starting state of sync_state, a batch leaves exactly the rows that one
// record_sync_event call per event leaves (random ids and time texts aside), fails where that
// would fail, and returns the stored event ids.
TEST(RecorderBatch, WritesWhatOneCallPerEventWrites) {
    // A valid 16-byte id with sequence counter 7 and clock 41.
    const char* kSeeded = "INSERT INTO sync_state VALUES (X'000102030405060708090a0b0c0d0e0f', 'org-0', 7, 41, 'then')";
    // The leading "; " lets this statement run in the same exec after kSeeded.
    const char* kRemoteWinner =
        "; INSERT INTO entity_field_state VALUES ('debtor', 'd2', 'name', 'remote-event', 100, "
        "X'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 50, 'old')";
    struct Case {
        std::string seed;
        std::string numbers;  // sequence:clock of the stored events
        std::string error;
    };
    // In order: an empty start numbers from 1:1; the seeded state continues with 8:42 to 11:45; a
    // 15-byte id is replaced and numbering restarts; and a counter one below the signed 64-bit
    // maximum cannot number four events, so the transaction fails and leaves no event.
    const Case cases[] = {
        {"", "1:1,2:2,3:3,4:4", ""},
        {std::string(kSeeded) + kRemoteWinner, "8:42,9:43,10:44,11:45", ""},
        {"INSERT INTO sync_state VALUES (X'000102030405060708090a0b0c0d0e', 'org-0', 7, 41, 'then')",
         "1:1,2:2,3:3,4:4", ""},
        {"INSERT INTO sync_state VALUES (X'000102030405060708090a0b0c0d0e0f', 'org-0', 9223372036854775806, 3, 'x')",
         "", "sync_state counters are exhausted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        std::string rows[2];
        // Each mode runs in its own fresh database, and rows[false] and rows[true] hold the two
        // dumps.
        for (bool batch : {false, true}) {
            SCOPED_TRACE(batch ? "batch" : "one call per event");
            TempDir dir;
            auto conn = init_quiet(config_in(dir));
            ASSERT_TRUE(conn) << conn.error();
            if (!c.seed.empty()) {
                ASSERT_TRUE(conn->exec(c.seed));
            }
            auto ids = record_planned(*conn, batch);
            if (c.error.empty()) {
                ASSERT_TRUE(ids) << ids.error();
                // The returned ids must be the stored ones in sequence order.
                auto st = conn->prepare("SELECT id FROM sync_events ORDER BY sequence");
                std::vector<std::string> stored;
                while (st->step().value_or(false)) stored.push_back(st->column_text(0));
                EXPECT_EQ(*ids, stored);
            } else {
                ASSERT_FALSE(ids);
                EXPECT_EQ(ids.error(), c.error);
            }
            // group_concat over no rows yields NULL, and ifnull turns it into "" to match the
            // failing case.
            auto numbers = conn->query_text(
                "SELECT ifnull(group_concat(sequence || ':' || logical_clock, ','), '') FROM "
                "(SELECT sequence, logical_clock FROM sync_events ORDER BY sequence)");
            ASSERT_TRUE(numbers);
            EXPECT_EQ(*numbers, c.numbers);
            rows[batch] = recorder_rows(*conn);
        }
        EXPECT_EQ(rows[1], rows[0]);
    }
}

// A batch that records nothing writes nothing; one that fails anywhere, or whose caller fails
// after it, leaves nothing, and its numbers go to the next event.
TEST_F(Recorder, ABatchLeavesNothingUnlessItRecordsAndCommits) {
    // A batch that records nothing and finishes must not even create the sync_state identity.
    auto empty = util::sql::write_transaction(conn_, [&] {
        sync_events::EventBatch events(conn_, "org-1", 3);
        return events.finish();
    });
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(count(conn_, "SELECT count(*) FROM sync_state"), 0);

    record("a");
    // Every column of the three tables, with NULL written apart from empty text, so any row change
    // shows.
    auto dump = [&] {
        std::string out;
        for (const char* t : {"sync_events", "entity_field_state", "sync_state"}) {
            auto st = conn_.prepare(std::string("SELECT * FROM ") + t + " ORDER BY rowid");
            while (st && st->step().value_or(false))
                for (int i = 0; i < st->column_count(); ++i)
                    out += (st->column_is_null(i) ? std::string("NULL") : st->column_text(i)) + "|";
            out += "\n";
        }
        return out;
    };
    struct Case {
        const char* trigger;  // empty: the caller fails after finish()
        const char* error;
    };
    // The failure points are the insert of event "c" (sequence 3; "a" holds 1 and "b" takes 2),
    // the field-state insert for "d" (sequence 4), the counter update, and a caller error after a
    // successful finish().
    const Case cases[] = {
        {"BEFORE INSERT ON sync_events WHEN NEW.sequence = 3", "injected failure"},
        {"BEFORE INSERT ON entity_field_state WHEN NEW.winning_sequence = 4", "injected failure"},
        {"BEFORE UPDATE ON sync_state", "injected failure"},
        {"", "caller failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        const std::string before = dump();
        if (*c.trigger) {
            // RAISE(ABORT) makes the matching statement fail with the message "injected failure".
            ASSERT_TRUE(conn_.exec(std::string("CREATE TEMP TRIGGER inject ") + c.trigger +
                                   " BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
        }
        auto r = util::sql::write_transaction(conn_, [&]() -> util::Status {
            sync_events::EventBatch events(conn_, "org-1", 3);
            for (const char* e : {"b", "c", "d"})
                if (auto id = events.record("ENTITY_UPDATED", "debtor", e, payload_, {"name"}); !id)
                    return std::unexpected(id.error());
            if (auto f = events.finish(); !f) return f;
            // Even after finish() succeeds, the caller's error must roll back the whole batch.
            return std::unexpected(std::string("caller failed"));
        });
        // The trigger is dropped before any assertion can end the test, so later cases and
        // record("e") run without it.
        if (*c.trigger) {
            ASSERT_TRUE(conn_.exec("DROP TRIGGER inject"));
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(dump(), before);
        // No transaction may stay open after the failure.
        EXPECT_FALSE(conn_.in_transaction());
    }
    // None of the four attempts kept its numbers, so "e" takes sequence 2 and the state becomes
    // 2/2.
    record("e");
    EXPECT_EQ(count(conn_, "SELECT sequence FROM sync_events WHERE entity_id = 'e'"), 2);
    EXPECT_EQ(text("SELECT sequence_counter || '/' || logical_clock FROM sync_state"), "2/2");
}

TEST_F(Recorder, AWriterWaitsForAnotherConnectionsCommitInsteadOfFailing) {
    // A second connection to the same database file.
    auto second = init_quiet(config_in(dir_));
    ASSERT_TRUE(second) << second.error();
    record("first");

    // The other connection holds the write lock with an uncommitted event.
    ASSERT_TRUE(second->exec("BEGIN IMMEDIATE"));
    // The event is recorded inside the open IMMEDIATE transaction, so "other" stays uncommitted
    // until COMMIT.
    ASSERT_TRUE(sync_events::record_sync_event(*second, "org-1", "ENTITY_UPDATED", "debtor", "other", payload_, {}));

    std::atomic<bool> done{false};
    // Starts as an error so that a writer that never assigned the result fails the check.
    db::Result<std::string> result = std::unexpected(std::string("not run"));
    std::thread writer([&] {
        result = util::sql::write_transaction(conn_, [&]() {
            return sync_events::record_sync_event(conn_, "org-1", "ENTITY_UPDATED", "debtor", "waiting", payload_,
                                                  {"name"});
        });
        done = true;
    });
    // Give the writer time to reach the lock; it cannot finish while the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    // Releases the lock. The expected order first, other, waiting shows that the writer read the
    // counters only after this commit.
    ASSERT_TRUE(second->exec("COMMIT"));
    writer.join();
    // The writer must succeed after waiting, not return a busy error.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(text("SELECT group_concat(entity_id, ',') FROM (SELECT entity_id FROM sync_events ORDER BY sequence)"),
              "first,other,waiting");
}

// 40 events per connection, written at the same time. The result must be 80 distinct sequences
// with a maximum of 80 and a counter of 80: no number shared and none skipped.
TEST_F(Recorder, TwoConnectionsRecordingAtOnceNeverShareANumber) {
    auto second = init_quiet(config_in(dir_));
    ASSERT_TRUE(second) << second.error();
    constexpr int kEach = 40;
    std::atomic<int> failures{0};
    auto run = [&](db::Connection& c, const char* prefix) {
        for (int i = 0; i < kEach; ++i) {
            auto r = util::sql::write_transaction(c, [&]() {
                return sync_events::record_sync_event(c, "org-1", "ENTITY_UPDATED", "debtor",
                                                      std::string(prefix) + std::to_string(i), payload_, {"name"});
            });
            if (!r) ++failures;
        }
    };
    std::thread a([&] { run(conn_, "a"); });
    std::thread b([&] { run(*second, "b"); });
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(count(conn_, "SELECT count(DISTINCT sequence) FROM sync_events"), 2 * kEach);
    EXPECT_EQ(count(conn_, "SELECT max(sequence) FROM sync_events"), 2 * kEach);
    EXPECT_EQ(count(conn_, "SELECT sequence_counter FROM sync_state"), 2 * kEach);
}

}  // namespace
