// Receive pipeline: judging, storing and applying received events, the conflict rule, field
// history, deferral until the needed record exists, and connector rows.
#include <gtest/gtest.h>

#include "store/actions.hpp"
#include "store/communications.hpp"
#include "store/dashboard.hpp"
#include "store/debtors.hpp"
#include "store/sync_events.hpp"
#include "support/sync_fixture.hpp"
#include "sync/pipeline.hpp"
#include "sync/received_values.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/payloads.hpp"
#include "util/encoding.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

using namespace sync_pipeline;
using sync_handshake::OutcomeCode;
using sync_parse::EventRecord;
using sync_test::Device;

namespace {

const std::vector<std::uint8_t> kRemote(16, 0x77);
const std::vector<std::uint8_t> kRemote2(16, 0x88);

// Seals the records into one message under the test session key and runs it through
// ingest_sync_message. A failed ingest is recorded as a test failure and yields an empty
// IngestResult, so the caller's outcome comparisons fail instead of dereferencing an error.
IngestResult ingest(Device& d, const std::vector<EventRecord>& records) {
    auto r = ingest_sync_message(d.engine, d.org, sync_test::test_session_key(), sync_test::seal_message(records));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : IngestResult{};
}

// Lists the outcome codes in the order the message carried its events, which is the order every
// per-event expectation below is written in.
std::vector<OutcomeCode> codes(const IngestResult& r) {
    std::vector<OutcomeCode> out;
    for (const auto& o : r.outcomes) out.push_back(o.outcome);
    return out;
}

// Builds a debtor-creation event with surname "Lovelace" and data {"a":1}, with the email
// optional. Its fifth argument to make_event is the entity type, the field that bad_entity
// overwrites further down.
EventRecord debtor_created(const std::vector<std::uint8_t>& dev, std::uint64_t seq, std::uint64_t clock,
                           const std::string& id, const std::string& name = "Ada",
                           std::optional<std::string_view> email = std::nullopt) {
    return sync_test::make_event(dev, seq, clock, 1, 1, id,
                                 sync_events::encode_debtor_created(name, "Lovelace", email, std::nullopt, "{\"a\":1}"));
}

// Builds an update of the given entity type whose payload is a list of field/value pairs. A
// std::nullopt value asks for the field to hold no value, which is distinct from an empty string.
EventRecord updated(const std::vector<std::uint8_t>& dev, std::uint64_t seq, std::uint64_t clock, std::uint8_t entity,
                    const std::string& id, std::vector<sync_events::ChangeRecord> changes) {
    return sync_test::make_event(dev, seq, clock, 2, entity, id, sync_events::encode_entity_updated(changes));
}

// Builds an action-creation event of type CALL with the description "first call" and data "{}",
// with the given debtor and status.
EventRecord action_created(const std::vector<std::uint8_t>& dev, std::uint64_t seq, std::uint64_t clock,
                           const std::string& id, const std::string& debtor, const std::string& status = "PENDING") {
    return sync_test::make_event(dev, seq, clock, 3, 3, id,
                                 sync_events::encode_action_created(debtor, "CALL", status, std::nullopt, std::nullopt,
                                                                    "first call", "{}"));
}

// On a query error it returns the error text in angle brackets, so a broken query shows up in the
// failing expectation's diff rather than aborting the test.
std::string text(util::sql::Connection& c, const std::string& sql) {
    auto r = c.query_text(sql);
    return r ? *r : "<" + r.error() + ">";
}
// Expects the query to succeed and to yield an integer. Every use below is a count or a clock.
std::int64_t count(util::sql::Connection& c, const std::string& sql) { return c.query_int64(sql).value(); }

}  // namespace

// The rule compares stamps as {clock, device id, sequence}. The clock decides first, compared
// signed. Then the device id decides, compared byte by byte and then by length. Then the sequence
// decides. An equal stamp loses, and an incoming event with no recorded stamp always wins.
TEST(ConflictRule, StampOrder) {
    using B = std::vector<std::uint8_t>;
    struct Case { EventStamp incoming; std::optional<EventStamp> recorded; bool wins; };
    const Case cases[] = {
        {{5, {0x01}, 1}, std::nullopt, true},
        {{5, {0x01}, 1}, EventStamp{4, {0xff}, 99}, true},       // clock decides first
        {{4, {0xff}, 99}, EventStamp{5, {0x01}, 1}, false},
        {{5, {0x01, 0x02}, 1}, EventStamp{5, {0x01}, 9}, true},  // a longer id with an equal prefix is greater
        {{5, {0x02}, 1}, EventStamp{5, {0x01, 0xff}, 9}, true},  // bytes compare before length
        {{5, {0x01}, 8}, EventStamp{5, {0x01}, 7}, true},        // then the sequence
        {{5, {0x01}, 7}, EventStamp{5, {0x01}, 8}, false},
        {{5, {0x01}, 7}, EventStamp{5, {0x01}, 7}, false},       // a tie loses
        {{-1, {0x01}, 7}, EventStamp{0, {0x01}, 7}, false},      // clocks compare signed
        {{0, B{}, 0}, EventStamp{-1, B{}, -1}, true},             // connector defaults lose to clock 0
    };
    // Checks each row of the table and reports the case index, so a failure names the case that
    // broke.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(incoming_wins(cases[i].incoming, cases[i].recorded), cases[i].wins) << "case " << i;
}

// event_time_text renders milliseconds since the epoch as RFC 3339 in UTC. It prints a fraction
// only when the milliseconds are not whole seconds: 1700000000123 ends in .123, while
// 1700000000000 ends at :20.
TEST(ReceivePipeline, ValueHelpers) {
    EXPECT_EQ(event_time_text(0), "1970-01-01T00:00:00+00:00");
    // UINT64_MAX reads back as -1 ms, one millisecond before the epoch. This shows the input is
    // taken as a signed count.
    EXPECT_EQ(event_time_text(UINT64_MAX), "1969-12-31T23:59:59.999+00:00");
    EXPECT_EQ(event_time_text(1700000000123), "2023-11-14T22:13:20.123+00:00");
    EXPECT_EQ(event_time_text(1700000000000), "2023-11-14T22:13:20+00:00");
    // No calendar date in range: the current time.
    auto far = util::parse_rfc3339(event_time_text(static_cast<std::uint64_t>(INT64_MAX)));
    ASSERT_TRUE(far);
    EXPECT_NEAR(static_cast<double>(far->seconds), static_cast<double>(util::utc_now().seconds), 60.0);

    struct D { const char* text; std::optional<std::int64_t> v; };
    // parse_duration takes an optional sign followed by decimal digits only. Fractions, spaces,
    // the empty string and a lone sign give nothing. The range is exactly int64:
    // 9223372036854775808 overflows to nothing, while its negative is INT64_MIN.
    const D durations[] = {{"42", 42}, {"+42", 42}, {"-7", -7}, {"4.5", {}}, {" 42", {}}, {"", {}}, {"+", {}},
                           {"9223372036854775807", INT64_MAX}, {"9223372036854775808", {}},
                           {"-9223372036854775808", INT64_MIN}};
    for (const auto& d : durations) EXPECT_EQ(parse_duration(d.text), d.v) << d.text;

    // map_field_column turns wire field names into column names, such as data_json to data.
    // Lookups are case-sensitive ("Name" fails). Unknown or unmapped fields give the error text
    // "unknown field mapping: <entity>.<field>".
    EXPECT_EQ(map_field_column("debtor", "data_json").value(), "data");
    EXPECT_EQ(map_field_column("action", "action_type").value(), "type");
    EXPECT_EQ(map_field_column("debtor", "photo_path").error(), "unknown field mapping: debtor.photo_path");
    EXPECT_EQ(map_field_column("debtor", "Name").error(), "unknown field mapping: debtor.Name");
    EXPECT_EQ(map_field_column("communication", "duration").error(), "unknown field mapping: communication.duration");
}

// A sequence of merges of one field; after each, the column, the recorded winner and the
// field's history row are as the conflict rule says.
TEST(ReceivePipeline, MergeFieldKeepsWinnerAndLatestHistory) {
    // The create at clock 10 writes the email field's state with the create as winner. Each ingest
    // below sends one update and checks the column, the winner and the single history row.
    Device d;
    const std::string id = util::uuid_v4();
    auto create = debtor_created(kRemote, 1, 10, id);
    ASSERT_EQ(codes(ingest(d, {create})), std::vector{OutcomeCode::Accepted});
    const std::string create_id = event_id_text(create.event_id);

    auto email = [&](std::uint64_t seq, std::uint64_t clock, std::optional<std::string> v,
                     const std::vector<std::uint8_t>& dev = kRemote) {
        return updated(dev, seq, clock, 1, id, {{"email", std::move(v)}});
    };
    // At clock 9 this loses to the create's clock 10. The column stays NULL, and the history row
    // records low@x as the loser with the create as the winner.
    auto e_low = email(2, 9, "low@x");           // loses to the create (clock 10)
    auto e_win = email(3, 11, "win@x");
    auto e_same = email(4, 12, "win@x");         // wins with the same value: no new history row
    auto e_empty = email(5, 13, std::string());
    auto e_null = email(6, 14, std::nullopt);
    auto e_back = email(7, 15, std::string());   // NULL -> "": history row with losing_value NULL

    // H joins the email history row into one text of the form losing value (or <null>), losing id
    // and winning id. Each assertion expects that row to describe only the latest merge of the
    // field.
    const std::string H = "SELECT coalesce(losing_value,'<null>') || '|' || losing_event_id || '|' || winning_event_id "
                          "FROM history_records WHERE field_name = 'email'";
    auto hid = [](const EventRecord& e) { return event_id_text(e.event_id); };
    // Initially: no history (the create wrote no history), email NULL, winner = create.
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM history_records"), 0);
    EXPECT_EQ(text(d.engine, "SELECT coalesce(email,'<null>') FROM debtors"), "<null>");

    ASSERT_EQ(codes(ingest(d, {e_low})), std::vector{OutcomeCode::Accepted});
    EXPECT_EQ(text(d.engine, "SELECT coalesce(email,'<null>') FROM debtors"), "<null>");
    EXPECT_EQ(text(d.engine, H), "low@x|" + hid(e_low) + "|" + create_id);

    // An event with the create's very stamp (under another id) loses.
    {
        // This event has the create's exact stamp (device, sequence 1, clock 10). Sent through
        // ingest, the (device, sequence) clash would be rejected. So the test calls merge_field
        // directly, inside a write transaction, with the entity kind, id, field, value, event,
        // table and column.
        auto tie = email(1, 10, "tie@x");
        auto r = util::sql::write_transaction(d.engine, [&] {
            return merge_field(d.engine, "debtor", id, "email", std::string("tie@x"), tie, "debtors", "email");
        });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(text(d.engine, "SELECT coalesce(email,'<null>') FROM debtors"), "<null>");
        EXPECT_EQ(text(d.engine, H), "tie@x|" + hid(tie) + "|" + create_id);
    }

    // Clock 11 beats the create. The history now names the create's NULL as the losing value.
    ASSERT_EQ(codes(ingest(d, {e_win})), std::vector{OutcomeCode::Accepted});
    EXPECT_EQ(text(d.engine, "SELECT email FROM debtors"), "win@x");
    EXPECT_EQ(text(d.engine, H), "<null>|" + create_id + "|" + hid(e_win));

    // e_same wins with an equal value. The recorded winner moves to e_same while the history row
    // stays as it was.
    ASSERT_EQ(codes(ingest(d, {e_same})), std::vector{OutcomeCode::Accepted});
    EXPECT_EQ(text(d.engine, H), "<null>|" + create_id + "|" + hid(e_win));  // unchanged
    EXPECT_EQ(text(d.engine, "SELECT winning_event_id FROM entity_field_state WHERE field_name = 'email'"),
              hid(e_same));

    // The three events go "" then NULL then "". The last merge's history keeps e_null's NULL as
    // the loser and e_back as the winner, and quote() proves the column holds an empty string, not
    // NULL.
    ASSERT_EQ(codes(ingest(d, {e_empty, e_null, e_back})),
              (std::vector{OutcomeCode::Accepted, OutcomeCode::Accepted, OutcomeCode::Accepted}));
    EXPECT_EQ(text(d.engine, "SELECT quote(email) FROM debtors"), "''");
    EXPECT_EQ(text(d.engine, H), "<null>|" + hid(e_null) + "|" + hid(e_back));
    // The winner's stamp is stored whole: clock 15, the device id in hex (32 sevens for kRemote)
    // and sequence 7.
    EXPECT_EQ(text(d.engine, "SELECT winning_logical_clock || '|' || hex(winning_device_id) || '|' || "
                             "winning_sequence FROM entity_field_state WHERE field_name = 'email'"),
              "15|" + std::string(32, '7') + "|7");
    // Merges never touch the row's timestamps.
    EXPECT_EQ(text(d.engine, "SELECT created_at = updated_at FROM debtors"), "1");
}

TEST(ReceivePipeline, CreateInsertsOrMergesIntoExistingRow) {
    Device d;
    const std::string id = util::uuid_v4();
    auto create = debtor_created(kRemote, 1, 3, id, "Ada", "ada@x");
    // At 1700000000123 ms the create fills both created_at and updated_at with the same text,
    // including the .123 fraction.
    create.created_at = 1700000000123;
    ASSERT_EQ(codes(ingest(d, {create})), std::vector{OutcomeCode::Accepted});
    EXPECT_EQ(text(d.engine, "SELECT organization_id || '|' || name || '|' || email || '|' || data || '|' || role || "
                             "'|' || deleted || '|' || created_at || '|' || updated_at FROM debtors"),
              std::string(sync_test::kOrg) + "|Ada|ada@x|{\"a\":1}|DEBTOR|false|2023-11-14T22:13:20.123+00:00|"
                                             "2023-11-14T22:13:20.123+00:00");
    // Counts five field-state rows won by the create, one for each field its payload carries
    // (name, surname, email, the optional fourth field and data).
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM entity_field_state WHERE entity_id = '" + id +
                                  "' AND winning_event_id = '" + event_id_text(create.event_id) + "'"),
              5);

    // A second create of the same id (another origin, greater stamp) merges field by field.
    auto again = debtor_created(kRemote2, 1, 4, id, "Grace");
    ASSERT_EQ(codes(ingest(d, {again})), std::vector{OutcomeCode::Accepted});
    EXPECT_EQ(text(d.engine, "SELECT name || '|' || coalesce(email,'<null>') || '|' || created_at FROM debtors"),
              "Grace|<null>|2023-11-14T22:13:20.123+00:00");
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM debtors"), 1);
}

TEST(ReceivePipeline, OutcomesOfOneMessage) {
    Device d;
    const std::string debtor = util::uuid_v4();
    auto good = debtor_created(kRemote, 1, 5, debtor);
    // The entity type is changed to 2, which does not match a debtor-creation event, so the event
    // is rejected.
    auto bad_entity = debtor_created(kRemote, 2, 5, util::uuid_v4());
    bad_entity.entity_type = 2;
    auto empty_name = debtor_created(kRemote, 3, 5, util::uuid_v4(), "");
    // Event kind 7 aimed at a connector entity is rejected.
    auto type7 = sync_test::make_event(kRemote, 4, 5, 7, 6, "SMS", {});
    // The entity id bytes are not valid UTF-8. The event is rejected, yet its outcome still
    // carries the event's id, as checked below.
    auto not_utf8 = debtor_created(kRemote, 5, 5, "x");
    not_utf8.entity_id = {0xff, 0xfe};
    // A field update aimed at a connector entity (type 6) is rejected.
    auto on_connector = updated(kRemote, 6, 5, 6, "SMS", {{"tier", "TIER1"}});
    // Fields before an unmapped one are undone with it.
    auto unmapped = updated(kRemote, 7, 6, 1, debtor, {{"name", "Changed"}, {"photo_path", "/tmp/x"}});
    // It reuses good's device and sequence with different content, so it is Rejected. The
    // identical repeat of good earlier in the message answers AlreadyKnown instead.
    auto clash = debtor_created(kRemote, 1, 5, util::uuid_v4());  // same (device, sequence) as good
    // Setting deleted to "false" is rejected, while the later "true" on the same debtor is
    // accepted.
    auto undelete = updated(kRemote, 8, 6, 1, debtor, {{"deleted", "false"}});
    // Status values are matched exactly, so lowercase "pending" is rejected.
    auto bad_status = action_created(kRemote, 9, 6, util::uuid_v4(), debtor, "pending");
    const std::string action_id = util::uuid_v4();
    auto action = action_created(kRemote, 10, 6, action_id, debtor);
    // Pointing the action at a debtor that does not exist is rejected here, not deferred.
    auto fk = updated(kRemote, 11, 7, 3, action_id, {{"debtor_id", util::uuid_v4()}});
    auto after = updated(kRemote, 12, 8, 1, debtor, {{"deleted", "true"}});

    // Fourteen events in one message produce fourteen outcomes, in order. Rejections in the middle
    // do not stop the later events from applying.
    auto r = ingest(d, {good, good, bad_entity, empty_name, type7, not_utf8, on_connector, unmapped, clash, undelete,
                        bad_status, action, fk, after});
    using O = OutcomeCode;
    EXPECT_EQ(codes(r), (std::vector{O::Accepted, O::AlreadyKnown, O::Rejected, O::Rejected, O::Rejected, O::Rejected,
                                     O::Rejected, O::Rejected, O::Rejected, O::Rejected, O::Rejected, O::Accepted,
                                     O::Rejected, O::Accepted}));
    EXPECT_EQ(r.outcomes[5].event_id, not_utf8.event_id);
    EXPECT_EQ(text(d.engine, "SELECT name || '|' || deleted FROM debtors"), "Ada|true");
    // Only good, action and after are stored as sync events.
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM sync_events"), 3);
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM actions WHERE debtor_id = '" + debtor + "'"), 1);
    // The clock counts only the accepted events: max(.., 8 + 1).
    EXPECT_EQ(count(d.engine, "SELECT logical_clock FROM sync_state"), 9);
}

// The Lamport clock becomes the greater of the stored clock and the event's plus one. A received
// clock at or above 2^62 is refused, so the stored clock never nears the 63-bit limit (where every
// local write would fail) nor wraps (a negative clock loses every conflict).
TEST(ReceivePipeline, LamportClockRisesAndClocksNearTheLimitAreRejected) {
    // The cases pair a stored clock with an event clock, giving the expected outcome and the
    // stored clock afterwards. For example, stored 5 with event 10 gives 11; stored 20 with event
    // 3 stays 20; and 0 with 2^62 - 1 gives exactly 2^62.
    Device d;
    const std::uint64_t limit = std::uint64_t{1} << 62;
    const auto limit_i64 = static_cast<std::int64_t>(limit);
    struct Case {
        std::int64_t stored;
        std::uint64_t event_clock;
        OutcomeCode outcome;
        std::int64_t after;
    };
    const Case cases[] = {
        {5, 10, OutcomeCode::Accepted, 11},
        {20, 3, OutcomeCode::Accepted, 20},
        {7, limit, OutcomeCode::Rejected, 7},
        {7, limit + 1, OutcomeCode::Rejected, 7},
        {7, std::uint64_t{1} << 63, OutcomeCode::Rejected, 7},
        {7, UINT64_MAX, OutcomeCode::Rejected, 7},
        {-3, 4, OutcomeCode::Accepted, 5},  // a clock an earlier build let wrap negative rises again
        {0, limit - 1, OutcomeCode::Accepted, limit_i64},
    };
    std::uint64_t seq = 0;
    std::int64_t stored_events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event_clock);
        // Resets the stored clock and marks updated_at as 'old' before each case, so the test can
        // tell whether an ingest wrote the sync_state row.
        ASSERT_TRUE(d.app.exec("UPDATE sync_state SET logical_clock = " + std::to_string(c.stored) +
                               ", updated_at = 'old'"));
        EXPECT_EQ(codes(ingest(d, {debtor_created(kRemote, ++seq, c.event_clock, util::uuid_v4())})),
                  std::vector{c.outcome});
        stored_events += c.outcome == OutcomeCode::Accepted;
        EXPECT_EQ(count(d.engine, "SELECT logical_clock FROM sync_state"), c.after);
        // updated_at stays 'old' exactly when the event was rejected. A rejection leaves the state
        // row untouched, the clock included.
        EXPECT_EQ(text(d.engine, "SELECT updated_at FROM sync_state") == "old", c.outcome == OutcomeCode::Rejected);
        // Every accepted event adds one sync event and one debtor. Rejected clocks leave neither.
        EXPECT_EQ(count(d.engine, "SELECT count(*) FROM sync_events"), stored_events);
        EXPECT_EQ(count(d.engine, "SELECT count(*) FROM debtors"), stored_events);
    }
    // The table keeps a single state row whatever the cases did.
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM sync_state"), 1);
    // At the greatest clock a peer can bring, local writes still count on.
    sync_test::create_debtor(d, "Local", "Write");
    // The last case left the clock at 2^62, and a local write still raises it by one to 2^62 + 1.
    EXPECT_EQ(count(d.engine, "SELECT logical_clock FROM sync_state"), limit_i64 + 1);
}

// Values the readers of the case tables cannot take back (data that is no JSON or nests too deep,
// no value where a reader needs text, a value outside an enumerated field's list) and debt
// amounts the debt writes refuse are rejected: nothing of them is stored, later events of the
// message apply, and every list still reads.
TEST(ReceivePipeline, ValuesTheReadersCannotTakeAreRejected) {
    Device d;
    const std::string debtor = util::uuid_v4(), action = util::uuid_v4(), comm = util::uuid_v4();
    std::uint64_t seq = 0;
    auto next = [&] { return ++seq; };
    const std::vector<EventRecord> setup = {
        debtor_created(kRemote, next(), 1, debtor),
        action_created(kRemote, next(), 2, action, debtor),
        sync_test::make_event(kRemote, next(), 3, 4, 4, comm,
                              sync_events::encode_communication_logged(debtor, "CALL", "INBOUND", "hi", "5", "u")),
    };
    // Sets up one debtor, one action and one communication to aim the bad updates at. The state
    // snapshot is taken afterwards.
    ASSERT_EQ(codes(ingest(d, setup)), std::vector<OutcomeCode>(3, OutcomeCode::Accepted));
    const std::string before = sync_test::synced_state(d.engine);

    // deep(n) builds n nested empty arrays, giving a JSON value of depth n.
    auto deep = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto debtor_with_data = [&](std::string data) {
        return sync_test::make_event(kRemote, next(), 5, 1, 1, util::uuid_v4(),
                                     sync_events::encode_debtor_created("Bad", "Data", std::nullopt, std::nullopt, data));
    };
    auto action_with_data = [&](std::string data) {
        return sync_test::make_event(kRemote, next(), 5, 3, 3, util::uuid_v4(),
                                     sync_events::encode_action_created(debtor, "CALL", "PENDING", std::nullopt,
                                                                        std::nullopt, std::nullopt, data));
    };
    auto change = [&](std::uint8_t entity, const std::string& id, const std::string& field,
                      std::optional<std::string> value) {
        return updated(kRemote, next(), 5, entity, id, {{field, std::move(value)}});
    };
    // Each entry is an event that must be rejected, named so a failure reports which one.
    const struct {
        const char* name;
        EventRecord event;
    } bad[] = {
        {"data not JSON", debtor_with_data("{not json")},
        {"data cut short", debtor_with_data(R"({"a":)")},
        {"data with a byte-order mark", debtor_with_data("\xEF\xBB\xBF{}")},
        {"data with bytes after the value", debtor_with_data("{} {}")},
        {"data nested one level too deep", debtor_with_data(deep(util::kMaxJsonDepth + 1))},
        {"data nested 100,000 deep", debtor_with_data(deep(100'000))},
        {"action data not JSON", action_with_data("nope")},
        {"updated data not JSON", change(1, debtor, "data_json", "{")},
        {"updated action data too deep", change(3, action, "data_json", deep(1'000'000))},
        {"debtor name to no value", change(1, debtor, "name", std::nullopt)},
        {"debtor surname to no value", change(1, debtor, "surname", std::nullopt)},
        {"debtor data to no value", change(1, debtor, "data_json", std::nullopt)},
        {"action debtor to no value", change(3, action, "debtor_id", std::nullopt)},
        {"action type to no value", change(3, action, "action_type", std::nullopt)},
        {"action status to no value", change(3, action, "status", std::nullopt)},
        {"action data to no value", change(3, action, "data_json", std::nullopt)},
        {"communication type to no value", change(4, comm, "communication_type", std::nullopt)},
        {"communication direction to no value", change(4, comm, "direction", std::nullopt)},
        {"communication debtor to no value", change(4, comm, "debtor_id", std::nullopt)},
        {"unknown action type", change(3, action, "action_type", "call")},
        {"unknown action status", change(3, action, "status", "DONE")},
        {"unknown communication type", change(4, comm, "communication_type", "FAX")},
        {"unknown direction", change(4, comm, "direction", "SIDEWAYS")},
        // A number no double holds is no JSON the readers can give back.
        {"updated data a number beyond the doubles", change(1, debtor, "data_json", "1e999")},
        // Debt mirrors with an amount the debt writes refuse.
        {"created debtor owing 1e16", debtor_with_data(R"({"debts":[{"amount":1e16,"id":"x"}]})")},
        {"updated debtor owing -2e15",
         change(1, debtor, "data_json", R"({"debts":[{"amount":1,"id":"a"},{"id":"b","amount":-2000000000000000}]})")},
    };
    // All bad events go first and the good ones after them, in the same message. This shows the
    // rejections neither undo nor block what follows.
    std::vector<EventRecord> message;
    for (const auto& b : bad) message.push_back(b.event);
    // Fields that may be empty, the deepest data accepted, and a later good change all apply.
    message.push_back(change(1, debtor, "email", std::nullopt));
    message.push_back(change(3, action, "description", std::nullopt));
    message.push_back(change(4, comm, "content", std::nullopt));
    // deepest puts deep(kMaxJsonDepth - 1) inside an object, which reaches the maximum depth
    // exactly. Its contacts.phone1 value "555" is what the search finds below.
    const std::string deepest = R"({"contacts":{"phone1":"555"},"deep":)" + deep(util::kMaxJsonDepth - 1) + "}";
    message.push_back(change(3, action, "status", "COMPLETED"));
    message.push_back(change(3, action, "due_date", "2024-05-01"));
    // Amounts within the limit, and numbers outside a debt object's amount, are no debt amounts
    // to refuse.
    message.push_back(change(1, debtor, "data_json",
                             R"({"amount":1e300,"debts":[{"amount":1e15},{"amount":-1e15},[1e300],{"total":1e300,"x":{"amount":1e300}}]})"));
    // The deepest data is applied last, so it is the debtor's final data and must read back
    // unchanged.
    message.push_back(change(1, debtor, "data_json", deepest));
    auto r = ingest(d, message);
    // One outcome per event, with the first std::size(bad) rejected and the rest accepted.
    ASSERT_EQ(r.outcomes.size(), message.size());
    for (std::size_t i = 0; i < std::size(bad); ++i)
        EXPECT_EQ(r.outcomes[i].outcome, OutcomeCode::Rejected) << bad[i].name;
    for (std::size_t i = std::size(bad); i < message.size(); ++i)
        EXPECT_EQ(r.outcomes[i].outcome, OutcomeCode::Accepted) << "good change " << i - std::size(bad);
    // Three setup events plus the seven good changes are stored; none of the bad ones are.
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM sync_events"), 3 + 7);
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM debtors"), 1);
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM actions"), 1);
    EXPECT_NE(sync_test::synced_state(d.engine), before);
    EXPECT_EQ(text(d.engine, "SELECT status FROM actions"), "COMPLETED");

    // Every list a screen reads still reads, the search through the data included.
    auto debtors = debtors::get_debtors(d.app, d.org);
    ASSERT_TRUE(debtors) << debtors.error();
    ASSERT_EQ(debtors->size(), 1u);
    // The stored data reads back as exactly the deepest document sent.
    EXPECT_EQ(util::canonical_json(debtors->front().data), deepest);
    // Searching "555" finds the debtor through its contact inside the data. "nobody" finds
    // nothing.
    for (const char* query : {"555", "nobody"}) {
        auto found = debtors::search_debtors(d.app, d.org, query);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->size(), query == std::string("555") ? 1u : 0u);
    }
    auto actions_list = actions::get_actions(d.app, d.org, debtor);
    ASSERT_TRUE(actions_list) << actions_list.error();
    EXPECT_EQ(actions_list->size(), 1u);
    auto comms = communications::get_communications(d.app, d.org, debtor);
    ASSERT_TRUE(comms) << comms.error();
    EXPECT_EQ(comms->size(), 1u);
    EXPECT_TRUE(dashboard::get_dashboard_stats(d.app, d.org));
}

// Received texts that the data and due date columns would keep as numbers apply, and every
// reader (lists, field history, the search through the data) gives them back as they came.
TEST(ReceivePipeline, NumbersInDataAndDueDatesReadBackAsSent) {
    Device d;
    const std::string debtor = util::uuid_v4(), action = util::uuid_v4();
    // A bare number as debtor data, "1e3" as a due date, " 1.50\n" as action data and "007" as a
    // later due date are all texts that a numeric column could turn into numbers.
    const std::vector<EventRecord> events = {
        sync_test::make_event(kRemote, 1, 1, 1, 1, debtor,
                              sync_events::encode_debtor_created("Ada", "Lovelace", std::nullopt, std::nullopt, "5")),
        sync_test::make_event(kRemote, 2, 2, 3, 3, action,
                              sync_events::encode_action_created(debtor, "CALL", "PENDING", std::nullopt, "1e3",
                                                                 std::nullopt, " 1.50\n")),
        updated(kRemote, 3, 3, 3, action, {{"due_date", "007"}}),
    };
    EXPECT_EQ(codes(ingest(d, events)), std::vector<OutcomeCode>(3, OutcomeCode::Accepted));
    // Both columns hold blobs, so the values are kept byte for byte rather than converted. "1e3"
    // and "007" are not turned into numbers.
    EXPECT_EQ(text(d.engine, "SELECT typeof(data) || typeof(due_date) FROM actions"), "blobblob");

    auto debtors = debtors::get_debtors(d.app, d.org);
    ASSERT_TRUE(debtors) << debtors.error();
    ASSERT_EQ(debtors->size(), 1u);
    EXPECT_EQ(debtors->front().data, nlohmann::json(5));
    auto found = debtors::search_debtors(d.app, d.org, "5");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), 0u);  // the search looks at names and contacts, not the data itself
    auto actions_list = actions::get_actions(d.app, d.org, debtor);
    ASSERT_TRUE(actions_list) << actions_list.error();
    ASSERT_EQ(actions_list->size(), 1u);
    EXPECT_EQ(actions_list->front().due_date, "007");
    // The action data is parsed as JSON when read, so " 1.50\n" reads back canonically as 1.5.
    EXPECT_EQ(util::canonical_json(actions_list->front().data), "1.5");
    // The value that lost the merge is kept in the history as it was sent.
    EXPECT_EQ(text(d.engine, "SELECT losing_value FROM history_records WHERE field_name = 'due_date'"), "1e3");
}

// Events that arrive before the record they need wait in pending_events and are applied, in
// stamp order and cascading, when that record is created here.
TEST(ReceivePipeline, DeferredEventsApplyWhenTheirRecordArrives) {
    const std::string debtor = util::uuid_v4(), action = util::uuid_v4();
    std::vector<EventRecord> events = {
        debtor_created(kRemote, 1, 1, debtor),
        action_created(kRemote, 2, 2, action, debtor),
        updated(kRemote, 3, 3, 1, debtor, {{"name", "Second"}}),
        updated(kRemote2, 1, 3, 1, debtor, {{"name", "Concurrent"}}),  // same clock, greater device: wins
        updated(kRemote, 4, 4, 3, action, {{"status", "COMPLETED"}}),
        sync_test::make_event(kRemote, 5, 5, 4, 4, util::uuid_v4(),
                              sync_events::encode_communication_logged(debtor, "CALL", "INBOUND", "hi", "+42", "u")),
    };
    // The reference state comes from sending each event alone, in creation order.
    Device in_order;
    for (const auto& e : events) ingest(in_order, {e});
    const std::string expected = sync_test::synced_state(in_order.engine);
    // The kRemote2 rename wins the clock-3 tie on device id, and the action's completion applies.
    EXPECT_NE(expected.find("Concurrent"), std::string::npos);
    EXPECT_NE(expected.find("COMPLETED"), std::string::npos);
    // The communication's duration "+42" is stored as the integer 42.
    EXPECT_EQ(count(in_order.engine, "SELECT duration FROM communications"), 42);

    // A fixed seed keeps the shuffles the same on every run. Round 0 uses the exact reverse order,
    // where each dependent event arrives before its record.
    std::mt19937 rng(7);
    for (int round = 0; round < 6; ++round) {
        auto shuffled = events;
        if (round == 0) std::reverse(shuffled.begin(), shuffled.end());
        else std::shuffle(shuffled.begin(), shuffled.end(), rng);
        Device d;
        for (const auto& e : shuffled)
            EXPECT_EQ(codes(ingest(d, {e})), std::vector{OutcomeCode::Accepted}) << "round " << round;
        EXPECT_EQ(sync_test::synced_state(d.engine), expected) << "round " << round;
        // Every deferred event has been applied by the end, so nothing is left waiting.
        EXPECT_EQ(count(d.engine, "SELECT count(*) FROM pending_events"), 0) << "round " << round;
    }
}

TEST(ReceivePipeline, ReDeliveryChangesNothing) {
    Device d;
    const std::string debtor = util::uuid_v4();
    // The kRemote2 rename at clock 1 loses to "B" at clock 2, so re-delivery must reproduce a
    // merge that has a losing event in it.
    std::vector<EventRecord> events = {debtor_created(kRemote, 1, 1, debtor),
                                       updated(kRemote, 2, 2, 1, debtor, {{"name", "B"}}),
                                       updated(kRemote2, 1, 1, 1, debtor, {{"name", "loser"}})};
    ingest(d, events);
    const std::string state = sync_test::synced_state(d.engine);
    // reconciled_at is part of the compared history, so re-delivery must not rewrite history rows,
    // not even their times.
    const std::string history = text(d.engine, "SELECT group_concat(losing_value || losing_event_id || "
                                               "winning_event_id || reconciled_at) FROM history_records");
    const auto clock = count(d.engine, "SELECT logical_clock FROM sync_state");
    // Sending the same message again must answer AlreadyKnown for every event and leave the state,
    // the history and the clock as they were.
    auto again = ingest(d, events);
    EXPECT_EQ(codes(again), std::vector<OutcomeCode>(3, OutcomeCode::AlreadyKnown));
    EXPECT_EQ(sync_test::synced_state(d.engine), state);
    EXPECT_EQ(text(d.engine, "SELECT group_concat(losing_value || losing_event_id || winning_event_id || "
                             "reconciled_at) FROM history_records"),
              history);
    EXPECT_EQ(count(d.engine, "SELECT logical_clock FROM sync_state"), clock);
}

TEST(ReceivePipeline, BusyDatabaseEndsTheMessageWithoutOutcomes) {
    Device d;
    // With a 50 ms busy timeout on the engine's connection, the ingest gives up quickly while the
    // application's connection holds the write lock taken by BEGIN IMMEDIATE.
    sqlite3_busy_timeout(d.engine.raw(), 50);
    auto first = debtor_created(kRemote, 1, 1, util::uuid_v4());
    ASSERT_TRUE(d.app.exec("BEGIN IMMEDIATE"));
    auto r = ingest_sync_message(d.engine, d.org, sync_test::test_session_key(), sync_test::seal_message({first}));
    ASSERT_TRUE(d.app.exec("COMMIT"));
    // The whole message fails with a "locked" error and no outcomes, and none of its events were
    // stored.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("locked"), std::string::npos) << r.error();
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM sync_events"), 0);
    // Sent again, it goes through.
    EXPECT_EQ(codes(ingest(d, {first})), std::vector{OutcomeCode::Accepted});
}

// The application's connection commits in a loop while events arrive on the engine's.
TEST(ReceivePipeline, AppliesWhileTheApplicationWrites) {
    Device d;
    std::atomic<bool> done{false};
    std::atomic<int> local_writes{0};
    // A second thread creates local debtors on the application's connection until done is set,
    // pausing 1 ms between writes.
    std::thread writer([&] {
        while (!done) {
            sync_test::create_debtor(d, "Local", "Writer");
            ++local_writes;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the application pauses between writes
        }
    });
    std::vector<EventRecord> events;
    for (std::uint64_t i = 1; i <= 150; ++i) events.push_back(debtor_created(kRemote, i, i, util::uuid_v4()));
    // Sends the 150 received events as fifteen messages of ten.
    for (std::size_t i = 0; i < events.size(); i += 10) {
        std::vector<EventRecord> part(events.begin() + i, events.begin() + i + 10);
        // A message that found the database busy past the timeout gets no acknowledgement and is
        // sent again by the peer; the events it did commit then answer AlreadyKnown.
        util::Result<IngestResult> r;
        for (int attempt = 0; attempt < 20; ++attempt) {
            r = ingest_sync_message(d.engine, d.org, sync_test::test_session_key(), sync_test::seal_message(part));
            // Retries only on exactly "database is locked", up to 20 times. Any other error ends
            // the loop and fails the assertion below.
            if (r || r.error() != "database is locked") break;
        }
        ASSERT_TRUE(r) << r.error();
        for (const auto& code : codes(*r))
            EXPECT_TRUE(code == OutcomeCode::Accepted || code == OutcomeCode::AlreadyKnown);
    }
    // done must be set before the join, or the writer thread never leaves its loop.
    done = true;
    writer.join();
    EXPECT_GT(local_writes.load(), 0);
    // The received debtors are all named Ada, so local writes, named Local, are not counted here.
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM debtors WHERE name = 'Ada'"), 150);
    // Each local write also stores one sync event, so the total is the 150 received events plus
    // one per local write.
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM sync_events"), 150 + local_writes.load());
}

TEST(ReceivePipeline, ConnectorRowsMergeAsWholeRows) {
    Device d;
    const std::string cred = "secret";
    auto enabled = [&](const std::vector<std::uint8_t>& dev, std::uint64_t seq, std::uint64_t clock,
                       const std::string& code, const std::string& payload_code = "") {
        return sync_test::make_event(
            dev, seq, clock, 5, 6, code,
            sync_events::encode_connector_enabled(payload_code.empty() ? code : payload_code, "TIER1",
                                                  util::as_bytes(cred), "{\"k\":1}", 1));
    };
    auto disabled = [&](const std::vector<std::uint8_t>& dev, std::uint64_t seq, std::uint64_t clock,
                        const std::string& code) {
        return sync_test::make_event(dev, seq, clock, 6, 6, code, sync_events::encode_connector_disabled(code, 1));
    };
    // Reads one connector row as tier, status, credential in hex, configuration, source device and
    // winning clock.
    const std::string row = "SELECT tier || '|' || status || '|' || hex(credential_value) || '|' || configuration || "
                            "'|' || source_device_id || '|' || winning_logical_clock FROM local_connectors WHERE "
                            "connector_code = ";
    const std::string audits = "SELECT count(*) FROM audit_log WHERE debtor_id = ";

    // e1 at clock 5 beats d_old at clock 4, so the row is enabled with kRemote's device and clock
    // 5.
    auto e1 = enabled(kRemote, 1, 5, "SMS", "OTHER");  // the entity id names the row, not the payload
    auto d_old = disabled(kRemote2, 1, 4, "SMS");
    auto d_new = disabled(kRemote2, 2, 6, "SMS");
    auto e_old = enabled(kRemote, 2, 6, "SMS");  // same clock, smaller device than d_new: loses
    auto r = ingest(d, {e1, d_old});
    EXPECT_EQ(text(d.engine, row + "'SMS'"), "TIER1|ENABLED|736563726574|{\"k\":1}|" + std::string(32, '7') + "|5");
    // Only the applied event writes an audit row. The losing d_old adds none.
    EXPECT_EQ(count(d.engine, audits + "'SMS'"), 1);
    EXPECT_EQ(text(d.engine, "SELECT action || '|' || details || '|' || record_count FROM audit_log"),
              "SYNC_CONNECTOR_ENABLED|Applied CONNECTOR_ENABLED from sync|1");
    // d_new and e_old both have clock 6, and kRemote2's greater device id makes d_new win. The
    // whole row is replaced, so the enabled event's tier, credential and configuration do not
    // survive.
    ingest(d, {d_new, e_old});
    EXPECT_EQ(text(d.engine, row + "'SMS'"), "|DISABLED|||" + std::string(32, '8') + "|6");
    // The second audit row comes from d_new. The losing e_old adds none.
    EXPECT_EQ(count(d.engine, audits + "'SMS'"), 2);

    // A row written by this device keeps its state against an older received event, also while
    // its winner columns still hold their defaults.
    sync_test::enable_connector(d, "MAIL", "TIER2", "local", "{}");
    // A received disable at clock 1 loses to the row this device wrote, even though that row's
    // winner columns still hold their defaults.
    auto older = disabled(kRemote, 3, 1, "MAIL");
    ingest(d, {older});
    EXPECT_EQ(text(d.engine, "SELECT status FROM local_connectors WHERE connector_code = 'MAIL'"), "ENABLED");
    EXPECT_EQ(count(d.engine, audits + "'MAIL'"), 0);
    // A disable at clock 100 wins, so received events can still change a locally written row.
    auto newer = disabled(kRemote, 4, 100, "MAIL");
    ingest(d, {newer});
    EXPECT_EQ(text(d.engine, "SELECT status FROM local_connectors WHERE connector_code = 'MAIL'"), "DISABLED");
    // The received events changed the two existing rows and added no third one.
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM local_connectors"), 2);
}
