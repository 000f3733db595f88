// Debtor operations against a real SQLCipher file: rows, change events, field states, audit
// rows, organisation scoping, soft deletes and all-or-nothing failures.
#include "records_fixture.hpp"
#include "sync/wire/payloads.hpp"

#include <chrono>
#include <functional>
#include <thread>

#include "store/debtors.hpp"
#include "store/record_columns.hpp"
#include "store/sync_events.hpp"

using namespace records_test;
using nlohmann::json;

namespace {

DebtorInput input(std::string name, std::string surname, json data = json::object(),
                  std::optional<std::string> email = std::nullopt, std::optional<std::string> phone = std::nullopt) {
    return DebtorInput{std::move(name), std::move(surname), std::move(email), std::move(phone), std::move(data)};
}

class DebtorsTest : public RecordsTest {};

TEST_F(DebtorsTest, InsertWritesRowEventFieldStatesAndAudit) {
    auto d = debtors::insert_debtor(db(), kOrg, input("Ann", "Lee", json{{"b", 1}, {"a", 2.5}}, "ann@x.io"));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->id.size(), 36u);
    EXPECT_EQ(d->id[14], '4');
    EXPECT_EQ(d->organization_id, kOrg);
    EXPECT_EQ(d->email, "ann@x.io");
    EXPECT_EQ(d->phone, std::nullopt);
    EXPECT_EQ(d->created_at, d->updated_at);
    EXPECT_EQ(d->data, (json{{"a", 2.5}, {"b", 1}}));

    EXPECT_EQ(text("SELECT data FROM debtors"), R"({"a":2.5,"b":1})");
    EXPECT_EQ(text("SELECT created_at FROM debtors"), d->created_at);
    EXPECT_EQ(text("SELECT deleted FROM debtors"), "false");
    EXPECT_EQ(count("SELECT COUNT(*) FROM debtors WHERE phone IS NULL"), 1);

    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].event_type, "DEBTOR_CREATED");
    EXPECT_EQ(ev[0].entity_type, "debtor");
    EXPECT_EQ(ev[0].entity_id, d->id);
    EXPECT_EQ(ev[0].sequence, 1);
    EXPECT_EQ(ev[0].logical_clock, 1);
    auto items = payload_items(ev[0].payload);
    std::vector<std::pair<std::uint16_t, std::string>> want{
        {0x2001, "Ann"}, {0x2002, "Lee"}, {0x2003, "ann@x.io"}, {0x2005, R"({"a":2.5,"b":1})"}};
    EXPECT_EQ(items, want);
    // All five fields get a state, the absent phone included.
    EXPECT_EQ(field_states("debtor", d->id), (std::vector<std::string>{"data_json", "email", "name", "phone", "surname"}));

    auto a = audit();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].action, "INSERT");
    EXPECT_EQ(a[0].details, "Inserted debtor");
    EXPECT_EQ(a[0].debtor_id, d->id);
    EXPECT_EQ(a[0].record_count, 1);
}

TEST_F(DebtorsTest, AnyJsonValueIsStoredAndReadBack) {
    struct Case { json data; const char* stored; };
    const Case cases[] = {
        {json::array({1, "x"}), R"([1,"x"])"},
        {json(nullptr), "null"},
        {json("text"), R"("text")"},
        {json{{"z", json{{"b", true}, {"a", nullptr}}}, {"m", 250.0}}, R"({"m":250.0,"z":{"a":null,"b":true}})"},
        {json{{"Z", 1}, {"a", 2}}, R"({"Z":1,"a":2})"},
    };
    for (const auto& c : cases) {
        auto d = debtors::insert_debtor(db(), kOrg, input("N", "S", c.data));
        ASSERT_TRUE(d) << d.error();
        auto st = db().prepare("SELECT data FROM debtors WHERE id = ?1");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->bind(1, d->id));
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->column_text(0), c.stored);
        auto back = debtors::get_debtor(db(), kOrg, d->id);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->data, c.data) << c.stored;
    }
}

TEST_F(DebtorsTest, GetIsScopedAndSkipsDeleted) {
    std::string mine = add_debtor("Ann", "Lee");
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    std::string gone = add_debtor("Cy", "Orr");
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, gone));

    auto ok = debtors::get_debtor(db(), kOrg, mine);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->name, "Ann");
    for (const std::string& id : {theirs, gone, std::string("no-such-id")}) {
        auto r = debtors::get_debtor(db(), kOrg, id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error(), "Query returned no rows");
    }
}

TEST_F(DebtorsTest, ListOrdersBySurnameThenNameBytewise) {
    add_debtor("b", "adams");
    add_debtor("a", "Zed");
    add_debtor("a", "adams");
    add_debtor("x", "Other", json::object(), kOtherOrg);
    std::string gone = add_debtor("q", "Aaa");
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, gone));

    auto list = debtors::get_debtors(db(), kOrg);
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> got;
    for (const auto& d : *list) got.push_back(d.surname + "/" + d.name);
    EXPECT_EQ(got, (std::vector<std::string>{"Zed/a", "adams/a", "adams/b"}));
    EXPECT_EQ(*debtors::get_debtor_count(db(), kOrg), 3);
    EXPECT_EQ(*debtors::get_debtor_count(db(), kOtherOrg), 1);
    EXPECT_EQ(*debtors::get_debtor_count(db(), "nobody"), 0);
}

TEST_F(DebtorsTest, SearchMatchesColumnsAndJsonPaths) {
    auto add = [&](std::string name, std::string surname, json data, std::optional<std::string> email = {},
                   std::optional<std::string> phone = {}, const char* org = kOrg) {
        auto d = debtors::insert_debtor(db(), org, input(name, surname, data, email, phone));
        EXPECT_TRUE(d);
        return d->id;
    };
    add("Ann", "lee", json::object(), "ann@mail.io", "555-0100");
    add("Bob", "Ray", json{{"contacts", {{"phone1", "777-1234"}, {"email1", "bob@work.io"}}}});
    add("Cy", "Orr", json{{"guarantor", {{"name", "Margaret Guard"}}}});
    add("Dee", "Kay", json::object(), std::nullopt, std::nullopt, kOtherOrg);
    std::string gone = add("Eve", "lee", json::object());
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, gone));

    struct Case { const char* query; std::vector<std::string> names; };
    const Case cases[] = {
        {"", {"Cy", "Bob", "Ann"}},      // everything live of the organisation, by surname
        {"LEE", {"Ann"}},                // ASCII case-insensitive; the deleted Eve stays hidden
        {"l_e", {"Ann"}},                // '_' matches one character
        {"mail.io", {"Ann"}},            // email column
        {"0100", {"Ann"}},               // phone column
        {"777", {"Bob"}},                // data.contacts.phone1
        {"work.io", {"Bob"}},            // data.contacts.email1
        {"guard", {"Cy"}},               // data.guarantor.name
        {"a%d", {"Cy"}},                 // '%' inside the query is a wildcard too
        {"Kay", {}},                     // another organisation's debtor
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        auto r = debtors::search_debtors(db(), kOrg, c.query);
        ASSERT_TRUE(r) << r.error();
        std::vector<std::string> names;
        for (const auto& d : *r) names.push_back(d.name);
        EXPECT_EQ(names, c.names) << "query: " << c.query;
    }
}

TEST_F(DebtorsTest, UnparsableStoredDataReadsAsNullAndNullColumnsFail) {
    std::string id = add_debtor("Ann", "Lee");
    for (const char* bad : {"not json", "", "{} trailing", "{\"a\":"}) {
        auto st = db().prepare("UPDATE debtors SET data = ?1");
        ASSERT_TRUE(st->bind(1, std::string(bad)));
        ASSERT_TRUE(st->run());
        auto list = debtors::get_debtors(db(), kOrg);
        ASSERT_TRUE(list) << list.error();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_TRUE(list->front().data.is_null()) << bad;
    }
    exec("UPDATE debtors SET data = '{}  \n'");
    EXPECT_EQ(debtors::get_debtor(db(), kOrg, id)->data, json::object());
    // A required column holding NULL fails the whole read with a conversion error.
    exec("UPDATE debtors SET created_at = NULL");
    auto r = debtors::get_debtors(db(), kOrg);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("created_at"), std::string::npos) << r.error();
    // Data the column keeps as a number reads back as that number.
    exec("UPDATE debtors SET created_at = 'x', data = 5");
    EXPECT_EQ(debtors::get_debtor(db(), kOrg, id)->data, json(5));
}

TEST_F(DebtorsTest, BulkInsertIsOneTransactionWithOneAuditRow) {
    std::vector<DebtorInput> in{input("A", "One"), input("B", "Two", json{{"k", 1}}, "b@x"), input("C", "Three")};
    // The events must number on from what the single path and the sync engine left behind.
    const std::string first = add_debtor("First", "Single");
    exec("UPDATE sync_state SET logical_clock = 41");
    auto r = debtors::bulk_insert_debtors(db(), kOrg, in);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].name, "A");
    EXPECT_EQ((*r)[2].name, "C");
    EXPECT_EQ((*r)[1].data, (json{{"k", 1}}));
    for (const auto& d : *r) {
        EXPECT_EQ(d.created_at, (*r)[0].created_at);
        EXPECT_EQ(d.updated_at, d.created_at);
    }
    EXPECT_EQ(count("SELECT COUNT(DISTINCT created_at) FROM debtors WHERE id != '" + first + "'"), 1);
    auto ev = events();
    ASSERT_EQ(ev.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ev[i + 1].event_type, "DEBTOR_CREATED");
        EXPECT_EQ(ev[i + 1].entity_id, (*r)[i].id);
        EXPECT_EQ(ev[i + 1].sequence, static_cast<std::int64_t>(i + 2));
        EXPECT_EQ(ev[i + 1].logical_clock, static_cast<std::int64_t>(i + 42));
        EXPECT_EQ(ev[i + 1].payload,
                  sync_events::encode_debtor_created(in[i].name, in[i].surname, record_columns::opt_view(in[i].email),
                                                     std::nullopt, record_columns::data_text(in[i].data)));
        EXPECT_EQ(field_states("debtor", (*r)[i].id),
                  (std::vector<std::string>{"data_json", "email", "name", "phone", "surname"}));
    }
    // Every field state names its own event with that event's numbers, device and time, and
    // sync_state holds the last event's numbers and time.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entity_field_state f JOIN sync_events e ON e.id = f.winning_event_id "
                    "AND e.entity_id = f.entity_id AND e.sequence = f.winning_sequence "
                    "AND e.logical_clock = f.winning_logical_clock AND e.device_id = f.winning_device_id "
                    "AND e.created_at = f.updated_at AND e.created_at = e.local_received_at"),
              20);
    EXPECT_EQ(text("SELECT sequence_counter || '/' || logical_clock || '/' || "
                   "(updated_at = (SELECT created_at FROM sync_events WHERE sequence = 4)) FROM sync_state"),
              "4/44/1");
    auto a = audit();
    ASSERT_EQ(a.size(), 2u);
    a.erase(a.begin());
    EXPECT_EQ(a[0].action, "BULK_INSERT");
    EXPECT_EQ(a[0].details, "Inserted 3 debtors");
    EXPECT_EQ(a[0].debtor_id, std::nullopt);
    EXPECT_EQ(a[0].record_count, 3);
}

TEST_F(DebtorsTest, BulkInsertOfNothingStillAudits) {
    auto r = debtors::bulk_insert_debtors(db(), kOrg, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(events().empty());
    auto a = audit();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].details, "Inserted 0 debtors");
    EXPECT_EQ(a[0].record_count, 0);
    EXPECT_EQ(a[0].debtor_id, std::nullopt);
}

// A failure at any step of any write leaves nothing behind, and the sequence number of the
// failed event is used by the next write.
TEST_F(DebtorsTest, FailedWritesLeaveNothingAndGiveTheSequenceBack) {
    std::string id = add_debtor("Keep", "Me");
    struct Case { const char* trigger; std::function<std::string()> run; };
    auto bulk_of_three = [&] {
        auto r = debtors::bulk_insert_debtors(db(), kOrg, {input("a", "1"), input("b", "2"), input("c", "3")});
        return r ? std::string("succeeded") : r.error();
    };
    const std::vector<Case> cases = {
        {"BEFORE INSERT ON debtors WHEN NEW.name = 'boom'",
         [&] {
             auto r = debtors::bulk_insert_debtors(db(), kOrg, {input("a", "1"), input("b", "2"), input("boom", "3")});
             return r ? std::string("succeeded") : r.error();
         }},
        {"BEFORE INSERT ON sync_events WHEN NEW.sequence = 4", bulk_of_three},
        {"BEFORE INSERT ON entity_field_state WHEN NEW.winning_sequence = 3 AND NEW.field_name = 'email'",
         bulk_of_three},
        {"BEFORE UPDATE ON sync_state", bulk_of_three},
        {"BEFORE INSERT ON audit_log",
         [&] {
             auto r = debtors::insert_debtor(db(), kOrg, input("a", "1"));
             return r ? std::string("succeeded") : r.error();
         }},
        {"BEFORE INSERT ON entity_field_state WHEN NEW.field_name = 'phone'",
         [&] {
             auto r = debtors::update_debtor(db(), kOrg, id, input("x", "y"));
             return r ? std::string("succeeded") : r.error();
         }},
        {"BEFORE INSERT ON audit_log",
         [&] {
             auto r = debtors::delete_debtor(db(), kOrg, id);
             return r ? std::string("succeeded") : r.error();
         }},
    };
    for (const auto& c : cases) {
        std::string before = snapshot();
        exec(std::string("CREATE TEMP TRIGGER inject ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
        EXPECT_EQ(c.run(), "injected failure") << c.trigger;
        exec("DROP TRIGGER inject");
        EXPECT_EQ(snapshot(), before) << c.trigger;
        EXPECT_FALSE(db().in_transaction());
    }
    ASSERT_TRUE(debtors::insert_debtor(db(), kOrg, input("next", "one")));
    EXPECT_EQ(last_event().sequence, 2);
    EXPECT_EQ(count("SELECT sequence_counter FROM sync_state"), 2);
}

TEST_F(DebtorsTest, UpdateReturnsArgumentsAndKeepsStoredCreation) {
    auto created = debtors::insert_debtor(db(), kOrg, input("Ann", "Lee", json::object(), "a@x", "1"));
    ASSERT_TRUE(created);
    exec("UPDATE debtors SET created_at = '2020-01-01T00:00:00+00:00'");
    auto u = debtors::update_debtor(db(), kOrg, created->id, input("Anna", "Lee", json{{"n", 1}}, std::nullopt, "2"));
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->name, "Anna");
    EXPECT_EQ(u->email, std::nullopt);
    EXPECT_EQ(u->created_at, u->updated_at);
    EXPECT_EQ(text("SELECT created_at FROM debtors"), "2020-01-01T00:00:00+00:00");
    EXPECT_EQ(text("SELECT updated_at FROM debtors"), u->updated_at);
    EXPECT_EQ(count("SELECT COUNT(*) FROM debtors WHERE email IS NULL AND phone = '2'"), 1);

    auto ev = last_event();
    EXPECT_EQ(ev.event_type, "ENTITY_UPDATED");
    EXPECT_EQ(ev.entity_id, created->id);
    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(entity_changes(ev.payload), (Changes{{"data_json", R"({"n":1})"},
                                                   {"email", std::nullopt},
                                                   {"name", "Anna"},
                                                   {"phone", "2"},
                                                   {"surname", "Lee"}}));
    auto a = audit();
    EXPECT_EQ(a.back().action, "UPDATE");
    EXPECT_EQ(a.back().details, "Updated debtor");
    EXPECT_EQ(a.back().debtor_id, created->id);
}

TEST_F(DebtorsTest, UpdateScopesByOrganisationButReachesDeletedDebtors) {
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    std::string before = snapshot();
    for (const std::string& id : {theirs, std::string("missing")}) {
        auto r = debtors::update_debtor(db(), kOrg, id, input("x", "y"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Debtor not found or not in this organization");
    }
    EXPECT_EQ(snapshot(), before);

    std::string gone = add_debtor("Cy", "Orr");
    ASSERT_TRUE(*debtors::delete_debtor(db(), kOrg, gone));
    auto u = debtors::update_debtor(db(), kOrg, gone, input("Cyril", "Orr"));
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(text("SELECT deleted FROM debtors WHERE name = 'Cyril'"), "true");
    EXPECT_EQ(last_event().event_type, "ENTITY_UPDATED");
    EXPECT_EQ(audit().back().action, "UPDATE");
    EXPECT_TRUE(debtors::get_debtors(db(), kOrg)->empty());
}

TEST_F(DebtorsTest, DeleteIsSoftOnceAndScoped) {
    std::string id = add_debtor("Ann", "Lee");
    std::string theirs = add_debtor("Bob", "Ray", json::object(), kOtherOrg);
    std::string before = snapshot();
    EXPECT_FALSE(*debtors::delete_debtor(db(), kOrg, theirs));
    EXPECT_FALSE(*debtors::delete_debtor(db(), kOrg, "missing"));
    EXPECT_EQ(snapshot(), before);

    EXPECT_TRUE(*debtors::delete_debtor(db(), kOrg, id));
    EXPECT_EQ(text("SELECT deleted FROM debtors WHERE id = '" + id + "'"), "true");
    auto ev = last_event();
    EXPECT_EQ(ev.event_type, "ENTITY_UPDATED");
    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(entity_changes(ev.payload), (Changes{{"deleted", "true"}}));
    EXPECT_EQ(field_states("debtor", id), (std::vector<std::string>{"data_json", "deleted", "email", "name", "phone", "surname"}));
    EXPECT_EQ(audit().back().details, "Deleted debtor (soft delete)");
    EXPECT_EQ(audit().back().action, "DELETE");

    before = snapshot();
    EXPECT_FALSE(*debtors::delete_debtor(db(), kOrg, id));
    EXPECT_EQ(snapshot(), before);
}

// The sync engine writes through a second connection. A debtor write that meets the other
// connection's open write transaction waits for it (busy timeout) instead of failing, and its
// event numbering continues after the other connection's committed event.
TEST_F(DebtorsTest, WriteWaitsForAnotherConnectionsTransaction) {
    testing::internal::CaptureStdout();
    auto other = db::init_db(storage(), kTestKey);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(other) << other.error();
    std::string first = add_debtor("First", "One");

    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(other->exec("UPDATE sync_state SET sequence_counter = sequence_counter + 10"));
    std::thread committer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)other->exec("COMMIT");
    });
    auto d = debtors::insert_debtor(db(), kOrg, input("Second", "Two"));
    committer.join();
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(last_event().sequence, 12);
    EXPECT_EQ(*debtors::get_debtor_count(db(), kOrg), 2);
}

}  // namespace
