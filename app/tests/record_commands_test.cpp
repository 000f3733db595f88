// The record commands through the dispatcher on a real encrypted database: the order of their
// checks, their results' JSON forms and the data-store errors passed on.
#include "core/invoke.hpp"
#include "store/db.hpp"
#include "test_support.hpp"
#include "util/json_text.hpp"
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using nlohmann::json;
using test_support::make_app;
using test_support::TempDir;
using test_support::write_file;

namespace {

// unlock() and the test that writes rows before unlocking both pass this key to db::init_db, so
// either connection opens the same encrypted file.
const std::string kKey(64, 'a');
// The error a command returns while the db slot holds no connection. Replies are compared with it
// verbatim.
const std::string kNotUnlocked = "Database not unlocked";

// Each test gets its own temp directory and App, with storage registered. Signing in and unlocking
// are separate steps, so a test can check the errors each command gives at every stage before the
// database is open.
class RecordCommands : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = make_app(tmp_.path());
        // An assertion in SetUp ends the test, so no test body runs if the storage state could not
        // be registered.
        ASSERT_TRUE(core::setup_app_storage(*app_));
    }

    // Writes the sign-in keys through the settings document and saves it. Scoped commands read
    // organization_id "org-1" from it. With with_user_id false, user_id is left out, so commands
    // that need an author fail with "No user ID found" while the organisation check still passes.
    void sign_in(bool with_user_id = true) {
        json s = {{"organization_id", "org-1"}, {"user_name", "Ann"}};
        if (with_user_id) s["user_id"] = "user-1";
        auto doc = settings::open(*app_);
        ASSERT_TRUE(doc);
        for (auto it = s.begin(); it != s.end(); ++it) (*doc)->set(it.key(), it.value());
        ASSERT_TRUE((*doc)->save());
    }

    void unlock() {
        // Opens or creates the database file with kKey. A failure message from the store is shown
        // by the assertion.
        auto conn = db::init_db(*app_->storage(), kKey);
        ASSERT_TRUE(conn) << conn.error();
        // The connection must be moved in while the slot's guard is held. lock() returns a failure
        // value when the slot cannot be taken, and the assertion stops there.
        auto slot = app_->state().db.lock();
        ASSERT_TRUE(slot);
        **slot = std::move(*conn);
    }

    // "ok:<json>" or "err:<message>".
    std::string call(const std::string& cmd, const json& args) {
        // One string holds both outcomes, so a single EXPECT_EQ checks a success and a failure
        // alike, and a mismatch shows which side came back.
        auto r = core::invoke_and_wait(*app_, cmd, args);
        return r ? "ok:" + *r : "err:" + r.error();
    }
    // Lets cases be written as JSON literals. json::parse throws on a malformed literal.
    std::string call(const std::string& cmd, const char* args) { return call(cmd, json::parse(args)); }
    // The id of a new debtor of the signed-in organisation.
    std::string add_debtor(const std::string& name, const std::string& surname, const json& data = json::object()) {
        // If the insert fails, value() has already recorded the failure and returns null JSON.
        // Converting the missing "id" to std::string then throws, which stops the test at the
        // first broken insert.
        return value("insert_debtor", json{{"input", {{"name", name}, {"surname", surname}, {"data", data}}}})["id"];
    }
    // Reports a failed command with EXPECT rather than ASSERT, so the test goes on. It returns the
    // reply parsed as JSON, or null JSON on error.
    json value(const std::string& cmd, const json& args) {
        auto r = core::invoke_and_wait(*app_, cmd, args);
        EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error());
        return r ? json::parse(*r) : json();
    }

    // Members are destroyed in reverse order of declaration, so app_ is destroyed before tmp_.
    TempDir tmp_;
    std::unique_ptr<core::App> app_;
};

// Builds an expected failure in the "err:" form that call() produces.
std::string err(const std::string& m) { return "err:" + m; }

}  // namespace

// The tables fix the order of the checks. Argument decoding comes first, key by key (channel
// before value, entityId before entityType). The organisation id comes next for scoped commands,
// then the channel name, then the unlock. Any argument error wins over every later check.
TEST_F(RecordCommands, ChecksBeforeTheDatabase) {
    struct Case {
        const char* cmd;
        const char* args;
        std::string reply;
    };
    // Not signed in, not unlocked.
    const Case signed_out[] = {
        {"get_debtors", "{}", err("No organization ID found")},
        {"update_debtor", R"({"id":"x"})",
         err("invalid args `input` for command `update_debtor`: command update_debtor missing required key input")},
        {"set_debtor_opt_out", "{}",
         err("invalid args `debtorId` for command `set_debtor_opt_out`: command set_debtor_opt_out missing required key debtorId")},
        {"set_debtor_opt_out", R"({"debtorId":"d","value":"yes"})",
         err("invalid args `channel` for command `set_debtor_opt_out`: command set_debtor_opt_out missing required key channel")},
        {"set_debtor_opt_out", R"({"debtorId":"d","channel":"Email","value":"yes"})",
         err("invalid args `value` for command `set_debtor_opt_out`: invalid type: string \"yes\", expected a boolean")},
        {"set_debtor_opt_out", R"({"debtorId":"d","channel":"Email","value":true})", err("No organization ID found")},
        {"write_local_connector_credential", R"({"connectorCode":"c","tier":"T","credentialBytes":[1]})",
         err("invalid args `configuration` for command `write_local_connector_credential`: command "
             "write_local_connector_credential missing required key configuration")},
        {"write_local_connector_credential", R"({"connectorCode":"c","tier":"T","configuration":"{}","credentialBytes":[256]})",
         err("invalid args `credentialBytes` for command `write_local_connector_credential`: invalid value: integer `256`, "
             "expected u8")},
        {"bulk_insert_debtors", R"({"inputs":{}})",
         err("invalid args `inputs` for command `bulk_insert_debtors`: invalid type: map, expected a sequence")},
        {"bulk_insert_debtors", R"({"inputs":[{"name":"A","surname":"B","data":1},{"name":"A","data":1}]})",
         err("invalid args `inputs` for command `bulk_insert_debtors`: missing field `surname`")},
        {"insert_action", R"({"input":"x"})",
         err("invalid args `input` for command `insert_action`: invalid type: string \"x\", expected struct ActionInput")},
        {"get_documents", R"({"entityType":null})",
         err("invalid args `entityId` for command `get_documents`: command get_documents missing required key entityId")},
        {"get_documents", R"({"entityId":"e","entityType":5})",
         err("invalid args `entityType` for command `get_documents`: invalid type: integer `5`, expected a string")},
        // Unscoped commands never read the organisation id.
        {"get_documents", R"({"entityId":"e"})", err(kNotUnlocked)},
        {"delete_document", R"({"id":"x"})", err(kNotUnlocked)},
        {"get_disclosure_text", "{}", err(kNotUnlocked)},
        {"upload_document",
         R"({"input":{"entity_id":"e","entity_type":"debtor","file_name":"f","file_content":[],"file_type":"t","category":"other"}})",
         err(kNotUnlocked)},
    };
    // Each case that differs is reported with its command and arguments.
    for (const auto& c : signed_out) EXPECT_EQ(call(c.cmd, c.args), c.reply) << c.cmd << " " << c.args;

    // Signed in without a user id, the organisation check passes. Each command then reaches its
    // next check: the exact channel name ("Email" and "email " are refused) or the unlock.
    // insert_communication reports the unlock, not the missing user id, so the unlock is checked
    // before the author is read.
    sign_in(/*with_user_id=*/false);
    const Case signed_in[] = {
        {"get_debtors", "{}", err(kNotUnlocked)},
        {"set_debtor_opt_out", R"({"debtorId":"d","channel":"Email","value":true})", err("unknown channel: Email")},
        {"set_debtor_opt_out", R"({"debtorId":"d","channel":"email ","value":true})", err("unknown channel: email ")},
        {"set_debtor_opt_out", R"({"debtorId":"d","channel":"email","value":true})", err(kNotUnlocked)},
        {"insert_communication", R"({"input":{"debtor_id":"d","type":"CALL","direction":"INBOUND"}})", err(kNotUnlocked)},
        {"write_local_connector_credential", R"({"connectorCode":"c","tier":"T","configuration":"{}","credentialBytes":[]})",
         err(kNotUnlocked)},
    };
    for (const auto& c : signed_in) EXPECT_EQ(call(c.cmd, c.args), c.reply) << c.cmd << " " << c.args;
}

// upload_document fails on the unregistered storage state even though it is not signed in and its
// arguments are valid. That check comes before any other.
TEST_F(RecordCommands, StorageMustBeRegisteredForUploads) {
    auto app = make_app(tmp_.path() / "other");  // set-up hook never ran
    auto r = core::invoke_and_wait(
        *app, "upload_document",
        json::parse(R"({"input":{"entity_id":"e","entity_type":"debtor","file_name":"f","file_content":[],"file_type":"t","category":"other"}})"));
    ASSERT_FALSE(r);
    // The dispatcher's message names the argument and the command.
    EXPECT_EQ(r.error(), "state not managed for argument `storage` of command `upload_document`");
}

TEST_F(RecordCommands, RecordsThroughTheCommands) {
    // No user id at first, so the communication insert further down fails until sign_in(true) adds
    // one.
    sign_in(/*with_user_id=*/false);
    unlock();

    // Debtors.
    EXPECT_EQ(call("get_debtors", "{}"), "ok:[]");
    // On an empty database the count is 0. The stats give total_debt in float form (0.0) even when
    // no debt exists.
    EXPECT_EQ(call("get_debtor_count", "{}"), "ok:0");
    EXPECT_EQ(call("get_dashboard_stats", "{}"), R"(ok:{"total_debtors":0,"total_debt":0.0,"total_actions":0})");
    // The data keys are given as "b" then "a". get_debtor's raw text below lists them as "a" then
    // "b", and email and phone, not given, come back as null.
    auto ann = value("insert_debtor", json::parse(R"({"input":{"name":"Ann","surname":"Lee","data":{"b":1,"a":{"contacts":2}}}})"));
    const std::string id = ann["id"];
    // Compared as raw text, not parsed JSON, so key order and number forms are checked as well as
    // values.
    auto text = core::invoke_and_wait(*app_, "get_debtor", json{{"id", id}});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"id":")" + id + R"(","organization_id":"org-1","name":"Ann","surname":"Lee","email":null,"phone":null,"data":{"a":{"contacts":2},"b":1},"created_at":")" +
                         ann["created_at"].get<std::string>() + R"(","updated_at":")" + ann["updated_at"].get<std::string>() + R"("})");
    // A well-formed id with no row gives the store's own message. An unknown id in update_debtor
    // gives the organisation-scope message instead.
    EXPECT_EQ(call("get_debtor", R"({"id":"00000000-0000-4000-8000-000000000000"})"), err("Query returned no rows"));
    EXPECT_EQ(call("update_debtor", R"({"id":"nope","input":{"name":"A","surname":"B","data":null}})"),
              err("Debtor not found or not in this organization"));
    auto updated = value("update_debtor", json{{"id", id}, {"input", {{"name", "Ann"}, {"surname", "Lee"}, {"email", "a@x"}, {"data", {{"k", 1}}}}}});
    EXPECT_EQ(updated["email"], "a@x");
    // bulk_insert_debtors takes both object and positional array inputs. In the array form the
    // fourth element is the phone, so "555" lands in bulk[1]["phone"].
    auto bulk = value("bulk_insert_debtors", json::parse(R"({"inputs":[{"name":"Bo","surname":"Zed","data":{}},["Cy","Abe",null,"555",null]]})"));
    ASSERT_EQ(bulk.size(), 2u);
    EXPECT_EQ(bulk[1]["phone"], "555");
    // 3 debtors: Ann plus the two bulk inserts.
    EXPECT_EQ(call("get_debtor_count", "{}"), "ok:3");
    // The search matches the phone, so "555" finds only Cy.
    auto found = value("search_debtors", json{{"query", "555"}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["name"], "Cy");

    // Debts: the amount's float form.
    auto debt = value("insert_debt", json{{"input", {{"debtor_id", id}, {"amount", 250}}}});
    EXPECT_EQ(debt["currency"], "USD");
    auto debts = core::invoke_and_wait(*app_, "get_debts", json{{"debtorId", id}});
    ASSERT_TRUE(debts);
    // Searched in the raw text because the amount is written as 250.0, the float form, although it
    // was given as an integer.
    EXPECT_NE(debts->find(R"("amount":250.0,)"), std::string::npos) << *debts;
    // A debt for an unknown debtor is refused with the same organisation-scope message as
    // update_debtor.
    EXPECT_EQ(call("insert_debt", R"({"input":{"debtor_id":"missing","amount":1}})"), err("Debtor not found or not in this organization"));
    EXPECT_EQ(call("update_debt", json{{"id", debt["id"]}, {"input", {{"debtor_id", id}, {"amount", 12.5}}}}).find(R"("amount":12.5)") !=
                  std::string::npos,
              true);
    // total_debt is 12.5: the one debt after its update. total_debtors is 3.
    EXPECT_EQ(call("get_dashboard_stats", "{}"), R"(ok:{"total_debtors":3,"total_debt":12.5,"total_actions":0})");
    // Deletes of debts answer whether a row was removed. A second delete of the same id gives
    // false, not an error.
    EXPECT_EQ(call("delete_debt", json{{"id", debt["id"]}}), "ok:true");
    EXPECT_EQ(call("delete_debt", json{{"id", debt["id"]}}), "ok:false");

    // Actions.
    auto action = value("insert_action", json{{"input", {{"debtor_id", id}, {"type", "CALL"}}}});
    // The action's status defaults to PENDING when the input gives none.
    EXPECT_EQ(action["status"], "PENDING");
    EXPECT_EQ(value("update_action", json{{"id", action["id"]}, {"input", {{"debtor_id", id}, {"type", "VISIT"}, {"status", "DONE"}}}})["type"],
              "VISIT");
    EXPECT_EQ(value("get_actions", json{{"debtorId", id}}).size(), 1u);
    EXPECT_EQ(call("delete_action", json{{"id", action["id"]}}), "ok:true");
    EXPECT_EQ(value("get_actions", json{{"debtorId", id}}).size(), 0u);

    // Communications: the author is read while the slot is held; without it nothing is written.
    json comm_input = {{"input", {{"debtor_id", id}, {"type", "CALL"}, {"direction", "INBOUND"}, {"duration", 125}}}};
    EXPECT_EQ(call("insert_communication", comm_input), err("No user ID found"));
    // The failed insert left no row behind.
    EXPECT_EQ(call("get_communications", json{{"debtorId", id}}), "ok:[]");
    // Adds user_id to the settings. The connection in the db slot stays open.
    sign_in(/*with_user_id=*/true);
    auto comm = value("insert_communication", comm_input);
    // created_by comes from the signed-in user_id. The duration comes back as the integer it was
    // given.
    EXPECT_EQ(comm["created_by"], "user-1");
    EXPECT_EQ(comm["duration"], 125);
    // FAX is refused only now that unlock and author checks pass, so the type is checked after
    // them.
    EXPECT_EQ(call("insert_communication", json{{"input", {{"debtor_id", id}, {"type", "FAX"}, {"direction", "INBOUND"}}}}),
              err("Invalid communication type"));
    EXPECT_EQ(call("delete_communication", json{{"id", comm["id"]}}), "ok:true");

    // Opt-outs and the disclosure text.
    EXPECT_EQ(call("set_debtor_opt_out", json{{"debtorId", id}, {"channel", "sms"}, {"value", true}}), "ok:null");
    EXPECT_EQ(value("get_debtor", json{{"id", id}})["data"]["opt_out"]["sms"], true);
    // A disclosure text never set reads as null. Once set, it comes back as a JSON string.
    EXPECT_EQ(call("get_disclosure_text", "{}"), "ok:null");
    EXPECT_EQ(call("set_disclosure_text", R"({"text":"Calls may be recorded."})"), "ok:null");
    EXPECT_EQ(call("get_disclosure_text", "{}"), R"(ok:"Calls may be recorded.")");

    // Local connectors.
    EXPECT_EQ(call("write_local_connector_credential", R"({"connectorCode":"sms-gw","tier":"TIER1","configuration":"{}","credentialBytes":[1,2,3]})"),
              "ok:null");
    // Disabling answers null both for a connector written above and for one never written.
    EXPECT_EQ(call("disable_local_connector", R"({"connectorCode":"sms-gw"})"), "ok:null");
    EXPECT_EQ(call("disable_local_connector", R"({"connectorCode":"never-written"})"), "ok:null");

    // Documents.
    auto doc = value("upload_document", json{{"input",
                                               {{"entity_id", id},
                                                {"entity_type", "debtor"},
                                                {"file_name", "id.png"},
                                                {"file_content", {137, 80, 78, 71}},
                                                {"file_type", "image/png"},
                                                {"category", "passport"}}}});
    // file_size is the number of bytes in file_content (4). is_primary defaults to false.
    // file_path names a file that now exists on disk.
    EXPECT_EQ(doc["file_size"], 4);
    EXPECT_EQ(doc["is_primary"], false);
    EXPECT_TRUE(std::filesystem::exists(doc["file_path"].get<std::string>()));
    // Leaving entityType out or giving null applies no type filter. A type that matches nothing
    // gives an empty list.
    EXPECT_EQ(value("get_documents", json{{"entityId", id}}).size(), 1u);
    EXPECT_EQ(value("get_documents", json{{"entityId", id}, {"entityType", nullptr}}).size(), 1u);
    EXPECT_EQ(value("get_documents", json{{"entityId", id}, {"entityType", "other"}}).size(), 0u);
    // entity_id must have UUID form. The message quotes the value given.
    EXPECT_EQ(call("upload_document", json{{"input",
                                             {{"entity_id", "not-a-uuid"},
                                              {"entity_type", "debtor"},
                                              {"file_name", "a.txt"},
                                              {"file_content", json::array()},
                                              {"file_type", "text/plain"},
                                              {"category", "other"}}}}),
              err("Invalid entity_id format: not-a-uuid"));
    EXPECT_EQ(call("delete_document", json{{"id", doc["id"]}}), "ok:true");
    // Unlike debts, actions and debtors, a second document delete is an error from the store, not
    // false.
    EXPECT_EQ(call("delete_document", json{{"id", doc["id"]}}), err("Query returned no rows"));

    // Soft delete of a debtor.
    EXPECT_EQ(call("delete_debtor", json{{"id", id}}), "ok:true");
    // The second delete gives false, and the count falls from 3 to 2. The deleted debtor is no
    // longer counted.
    EXPECT_EQ(call("delete_debtor", json{{"id", id}}), "ok:false");
    EXPECT_EQ(call("get_debtor_count", "{}"), "ok:2");

    // Logged out: the session keys and the connection are gone.
    ASSERT_TRUE(settings::clear_session_keys(*app_));
    {
        auto slot = app_->state().db.lock();
        ASSERT_TRUE(slot);
        // The guard dereferences to the slot's optional connection. Resetting it leaves the slot
        // empty, which commands report as not unlocked.
        slot->operator*().reset();
    }
    // With both gone, a scoped command fails on the organisation id first. An unscoped one fails
    // on the unlock.
    EXPECT_EQ(call("get_debtors", "{}"), err("No organization ID found"));
    EXPECT_EQ(call("get_disclosure_text", "{}"), err(kNotUnlocked));
}

// A slot poisoned by an exception thrown while its guard was held answers every later lock with
// the poisoned error. Checks that run before the lock, and other slots, are not affected.
TEST_F(RecordCommands, PoisonedDatabaseSlot) {
    sign_in();
    unlock();
    EXPECT_EQ(call("get_debtor_count", "{}"), "ok:0");
    try {
        auto slot = app_->state().db.lock();
        ASSERT_TRUE(slot);
        // The guard is released while this exception unwinds. The replies below show that this
        // leaves the db slot poisoned.
        throw std::runtime_error("aborted inside the database slot");
    } catch (const std::runtime_error&) {
    }
    const std::string poisoned = err("poisoned lock: another task failed inside");
    // Both organisation-scoped and unscoped commands that lock the slot give the same error.
    for (const char* cmd : {"get_debtors", "get_debtor_count", "get_disclosure_text", "get_dashboard_stats"}) {
        EXPECT_EQ(call(cmd, "{}"), poisoned) << cmd;
    }
    EXPECT_EQ(call("get_documents", R"({"entityId":"e"})"), poisoned);
    // Checks that come first still answer first; other slots and the store keep working.
    EXPECT_EQ(call("set_debtor_opt_out", R"({"debtorId":"d","channel":"fax","value":true})"), err("unknown channel: fax"));
    EXPECT_EQ(call("get_user_name", "{}"), R"(ok:"Ann")");
    EXPECT_TRUE(app_->state().db_key.lock());
    EXPECT_TRUE(app_->state().sync_engine.lock());
    // The slot stays poisoned after other commands have run in between.
    EXPECT_EQ(call("get_debtors", "{}"), poisoned);
}

// Data that is a JSON number and due dates that read as numbers (which the JSON and DATETIME
// columns would keep as numbers) are written through every command that takes them, and every
// list a screen reads gives them back as they were given.
TEST_F(RecordCommands, NumbersInDataAndDueDatesReadBackAsGiven) {
    sign_in();
    unlock();
    // These include an integral float (2.0), the extremes of uint64 and int64, 1e300, the string
    // "5" next to the number 5, an array, and an object holding a number.
    const json data_shapes[] = {5,    1.5, -0.25, 2.0, 0, 1e300, std::numeric_limits<std::uint64_t>::max(), INT64_MIN,
                                "5", json::array({1}), json{{"n", 1e3}}};
    // Strings that parse as numbers in various ways, a real date and the empty string. Each must
    // come back as the identical string.
    const char* due_shapes[] = {"2024", "1e3", "007", " 7 ", "1.50", "-0", "+5", "1e400", "2024-05-01", ""};
    // Compares the canonical texts of the two values, not json equality.
    auto same = [](const json& got, const json& given) {
        return util::canonical_json(got) == util::canonical_json(given);
    };

    for (const json& data : data_shapes) {
        // The canonical text goes into each debtor's name, so every shape gets distinct names, and
        // the trace shows which shape failed.
        const std::string shown = util::canonical_json(data);
        SCOPED_TRACE("data " + shown);
        // A debtor whose data is the value, created; another updated to it.
        const std::string created = add_debtor("N" + shown, "Num", data);
        const std::string updated = add_debtor("U" + shown, "Num");
        json input = {{"name", "U" + shown}, {"surname", "Num"}, {"data", data}};
        value("update_debtor", json{{"id", updated}, {"input", input}});
        for (const std::string& id : {created, updated})
            EXPECT_TRUE(same(value("get_debtor", json{{"id", id}})["data"], data));
        // Debts, actions and communications of a debtor with ordinary data, carrying the value.
        const std::string holder = add_debtor("H" + shown, "Holder");
        value("insert_debt", json{{"input", {{"debtor_id", holder}, {"amount", 1}, {"data", data}}}});
        input = {{"debtor_id", holder}, {"amount", 2}};
        auto debt = value("insert_debt", json{{"input", input}});
        input["data"] = data;
        value("update_debt", json{{"id", debt["id"]}, {"input", input}});
        value("insert_action", json{{"input", {{"debtor_id", holder}, {"type", "CALL"}, {"data", data}}}});
        input = {{"debtor_id", holder}, {"type", "CALL"}};
        auto action = value("insert_action", json{{"input", input}});
        input["data"] = data;
        value("update_action", json{{"id", action["id"]}, {"input", input}});
        input = {{"debtor_id", holder}, {"type", "NOTE"}, {"direction", "INBOUND"}, {"data", data}};
        value("insert_communication", json{{"input", input}});
        for (const char* list : {"get_debts", "get_actions", "get_communications"}) {
            auto rows = value(list, json{{"debtorId", holder}});
            // An empty list would pass the loop below vacuously, so at least one row is required.
            ASSERT_FALSE(rows.empty()) << list;
            for (const auto& row : rows) EXPECT_TRUE(same(row["data"], data)) << list << " " << row.dump();
        }
    }

    // One holder gets, per due-date shape, one debt (inserted, then updated with a description)
    // and two actions (a CALL updated, an SMS only inserted).
    const std::string holder = add_debtor("Dates", "Holder");
    for (const char* due : due_shapes) {
        SCOPED_TRACE(std::string("due date [") + due + "]");
        json input = {{"debtor_id", holder}, {"amount", 1}, {"due_date", due}};
        auto debt = value("insert_debt", json{{"input", input}});
        EXPECT_EQ(debt["due_date"], due);
        input["description"] = "updated";
        value("update_debt", json{{"id", debt["id"]}, {"input", input}});
        input = {{"debtor_id", holder}, {"type", "CALL"}, {"due_date", due}};
        auto action = value("insert_action", json{{"input", input}});
        input["description"] = "updated";
        value("update_action", json{{"id", action["id"]}, {"input", input}});
        value("insert_action", json{{"input", {{"debtor_id", holder}, {"type", "SMS"}, {"due_date", due}}}});
    }
    // Every debt and action of the holder lists its due date as given (two actions per shape),
    // and the debtor's debt mirror carries them too.
    auto count_due = [&](const json& rows, const char* due) {
        // Comparing a json to a const char* compares it with that string, so a due date read back
        // as a number is not counted.
        return std::count_if(rows.begin(), rows.end(), [&](const json& r) { return r["due_date"] == due; });
    };
    auto debts = value("get_debts", json{{"debtorId", holder}});
    auto actions = value("get_actions", json{{"debtorId", holder}});
    // The debtor's data carries a "debts" array that mirrors its debts' due dates.
    const json mirror = value("get_debtor", json{{"id", holder}})["data"]["debts"];
    for (const char* due : due_shapes) {
        EXPECT_EQ(count_due(debts, due), 1) << "[" << due << "]";
        EXPECT_EQ(count_due(actions, due), 2) << "[" << due << "]";
        EXPECT_EQ(count_due(mirror, due), 1) << "[" << due << "]";
    }

    // The whole lists read, the search through the data included.
    auto debtors = value("get_debtors", json::object());
    // Three debtors per data shape (created, updated, holder) plus the dates holder: 3 × 11 + 1 =
    // 34.
    EXPECT_EQ(debtors.size(), 3 * std::size(data_shapes) + 1);
    // The empty query matches every debtor.
    EXPECT_EQ(value("search_debtors", json{{"query", ""}}).size(), debtors.size());
    // "Holder" matches the 11 holder debtors plus "Dates Holder": 12.
    EXPECT_EQ(value("search_debtors", json{{"query", "Holder"}}).size(), std::size(data_shapes) + 1);
    auto stats = value("get_dashboard_stats", json::object());
    EXPECT_EQ(stats["total_debtors"], debtors.size());
    // Each data shape adds debts of 1 and 2, and each due-date shape one debt of 1: 3 × 11 + 10 =
    // 43.
    EXPECT_EQ(stats["total_debt"], 3.0 * std::size(data_shapes) + std::size(due_shapes));
}

// A file written before values were kept as given holds them as the numbers the columns made of
// them; every list reads such rows again, with the number's value in place of the given text.
TEST_F(RecordCommands, FileWithNumbersStoredTheOldWayReadsAgain) {
    // Signed in but not unlocked. Rows are first written through a separate connection, so the
    // commands only see them after unlock().
    sign_in();
    const std::string debtor = util::uuid_v4(), plain = util::uuid_v4();
    {
        // This connection lives only inside the block, which ends before unlock() opens the slot's
        // own connection.
        auto conn = db::init_db(*app_->storage(), kKey);
        ASSERT_TRUE(conn) << conn.error();
        // The statements of the old writes, each text bound as text.
        auto run = [&](const std::string& sql, std::vector<std::string> values) {
            auto st = conn->prepare(sql);
            ASSERT_TRUE(st) << st.error();
            // SQLite parameters are numbered from 1. A number repeated in the SQL, such as ?4, is
            // bound once and used in both places.
            for (std::size_t i = 0; i < values.size(); ++i) ASSERT_TRUE(st->bind(static_cast<int>(i + 1), values[i]));
            ASSERT_TRUE(st->run());
        };
        const std::string now = "2024-01-01T00:00:00+00:00";
        const std::string debtors =
            "INSERT INTO debtors (id, organization_id, name, surname, data, created_at, updated_at) "
            "VALUES (?1, 'org-1', ?2, 'Old', ?3, ?4, ?4)";
        // The text "5" is bound to the JSON data column. The typeof query below shows it was
        // stored as an integer.
        run(debtors, {debtor, "Number", "5", now});
        run(debtors, {plain, "Object", R"({"contacts":{"phone1":"555"}})", now});
        const std::string debts =
            "INSERT INTO debts (id, debtor_id, amount, currency, status, due_date, data, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, 'USD', 'ACTIVE', ?4, ?5, ?6, ?6)";
        // Due date "2024" and amount "10" are bound as text. The 10 is the part of the total that
        // is not capped.
        run(debts, {util::uuid_v4(), plain, "10", "2024", "1.5", now});
        // "1e3" in the DATETIME column is stored as an integer, so the read-back below gives
        // "1000".
        run(debts, {util::uuid_v4(), plain, "1e308", "1e3", "{}", now});
        // Written without a due date, so this debt's due date reads as null.
        run("INSERT INTO debts (id, debtor_id, amount, currency, status, data, created_at, updated_at) "
            "VALUES (?1, ?2, 1e308, 'USD', 'ACTIVE', '{}', ?3, ?3)",
            {util::uuid_v4(), plain, now});
        run("INSERT INTO actions (id, debtor_id, type, status, due_date, data, created_at, updated_at) "
            "VALUES (?1, ?2, 'CALL', 'PENDING', ?3, ?4, ?5, ?5)",
            {util::uuid_v4(), plain, "2024.5", "-7", now});
        run("INSERT INTO communications (id, debtor_id, type, direction, created_by, data, created_at) "
            "VALUES (?1, ?2, 'NOTE', 'INBOUND', 'u', ?3, ?4)",
            {util::uuid_v4(), plain, "0.125", now});
        // What the reads refused before.
        auto types = conn->query_text(
            "SELECT group_concat(t) FROM (SELECT typeof(data) AS t FROM debtors WHERE name = 'Number' "
            "UNION ALL SELECT typeof(due_date) FROM debts WHERE due_date IS NOT NULL "
            "UNION ALL SELECT typeof(due_date) FROM actions UNION ALL SELECT typeof(data) FROM actions "
            "UNION ALL SELECT typeof(data) FROM communications)");
        ASSERT_TRUE(types);
        // In order: the number-debtor's data, the two non-null debt due dates, the action's due
        // date and data, and the communication's data.
        EXPECT_EQ(*types, "integer,integer,integer,real,integer,real");
    }
    unlock();

    auto debtors = value("get_debtors", json::object());
    ASSERT_EQ(debtors.size(), 2u);
    // Numeric data stored as an integer comes back as the number 5.
    EXPECT_EQ(value("get_debtor", json{{"id", debtor}})["data"], 5);
    // "555" sits only inside the plain debtor's data, so the search reaches into the stored JSON.
    EXPECT_EQ(value("search_debtors", json{{"query", "555"}}).size(), 1u);
    EXPECT_EQ(value("search_debtors", json{{"query", "Old"}}).size(), 2u);
    auto debts = value("get_debts", json{{"debtorId", plain}});
    ASSERT_EQ(debts.size(), 3u);
    std::vector<json> due_dates;
    for (const auto& d : debts) due_dates.push_back(d["due_date"]);
    // nlohmann orders null before strings, so the sorted list starts with the missing due date.
    std::sort(due_dates.begin(), due_dates.end());
    EXPECT_EQ(due_dates, (std::vector<json>{nullptr, "1000", "2024"}));  // such a file no longer knows "1e3"
    auto actions = value("get_actions", json{{"debtorId", plain}});
    ASSERT_EQ(actions.size(), 1u);
    // The real 2024.5 stored in the due-date column reads back as the text "2024.5". The data -7
    // reads back as a number.
    EXPECT_EQ(actions[0]["due_date"], "2024.5");
    EXPECT_EQ(actions[0]["data"], -7);
    auto comms = value("get_communications", json{{"debtorId", plain}});
    ASSERT_EQ(comms.size(), 1u);
    EXPECT_EQ(comms[0]["data"], 0.125);
    // Two debts of 1e308 still give a finite total: each amount counts at most 1e15.
    EXPECT_EQ(value("get_dashboard_stats", json::object())["total_debt"], 2e15 + 10);
    // The debtor whose data is a number can be reached and deleted again.
    EXPECT_EQ(call("delete_debtor", json{{"id", debtor}}), "ok:true");
}

// A debt amount is a finite number of at most 1e15 in magnitude; the commands refuse any other
// and leave everything as it was, and accepted amounts total without overflow.
TEST_F(RecordCommands, DebtAmountsAreLimited) {
    sign_in();
    unlock();
    const std::string id = add_debtor("Ann", "Lee");
    // The refusal message that every case outside the limit must give.
    const std::string refused = err("Debt amount must be a finite number of at most 1e15 in magnitude");
    const struct {
        double amount;
        bool accepted;
    } cases[] = {
        {1e15, true},
        {-1e15, true},
        {0.01, true},
        {1e15 + 0.125, false},
        {-1e15 - 0.125, false},
        {1e16, false},
        {1e308, false},
        {-std::numeric_limits<double>::max(), false},
        {std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    // The debt that every case updates. It starts at 5, and each accepted case replaces its
    // amount.
    auto debt = value("insert_debt", json{{"input", {{"debtor_id", id}, {"amount", 5}}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        const json input = {{"debtor_id", id}, {"amount", c.amount}};
        // Every case is tried both as a new debt and as an update of the same existing one.
        auto inserted = call("insert_debt", json{{"input", input}});
        auto updated = call("update_debt", json{{"id", debt["id"]}, {"input", input}});
        if (c.accepted) {
            EXPECT_EQ(inserted.substr(0, 3), "ok:");
            EXPECT_EQ(updated.substr(0, 3), "ok:");
        } else {
            EXPECT_EQ(inserted, refused);
            EXPECT_EQ(updated, refused);
        }
    }
    // Refused writes changed nothing: the debt kept the last accepted amount.
    auto debts = value("get_debts", json{{"debtorId", id}});
    // The first debt plus the three accepted inserts (1e15, -1e15, 0.01).
    ASSERT_EQ(debts.size(), 4u);
    // 0.01 appears twice: the inserted debt, and the original debt, whose last accepted update was
    // 0.01. Later refused updates left it there.
    EXPECT_EQ(std::count_if(debts.begin(), debts.end(), [](const json& d) { return d["amount"] == 0.01; }), 2);
    // 1e15 − 1e15 + 0.01 + 0.01 = 0.02.
    EXPECT_EQ(value("get_dashboard_stats", json::object())["total_debt"], 0.02);
    // Three more debts at the limit bring the total to 3e15 + 0.02. The cap applies to each
    // amount, not to the total.
    for (int i = 0; i < 3; ++i) value("insert_debt", json{{"input", {{"debtor_id", id}, {"amount", 1e15}}}});
    EXPECT_EQ(value("get_dashboard_stats", json::object())["total_debt"], 3e15 + 0.02);
}

// An upload for a debtor that does not exist fails without leaving the directories it made.
TEST_F(RecordCommands, FailedUploadLeavesNoEmptyDirectory) {
    sign_in();
    unlock();
    // The directory under which uploads make one subdirectory per debtor id.
    const std::filesystem::path debtors_dir = db::debtors_dir(*app_->storage());
    auto upload = [&](const std::string& entity) {
        return call("upload_document", json{{"input",
                                             {{"entity_id", entity},
                                              {"entity_type", "debtor"},
                                              {"file_name", "a.txt"},
                                              {"file_content", {104, 105}},
                                              {"file_type", "text/plain"},
                                              {"category", "other"}}}});
    };
    const std::string missing = util::uuid_v4();
    // A random UUID has the right form but no debtor row. The store's foreign-key failure is
    // passed on unchanged, and the directory the upload made is removed.
    EXPECT_EQ(upload(missing), err("FOREIGN KEY constraint failed"));
    EXPECT_FALSE(std::filesystem::exists(debtors_dir / missing));
    // A directory that was there before the upload stays.
    const std::string existing = util::uuid_v4();
    std::filesystem::create_directories(debtors_dir / existing / "documents");
    EXPECT_EQ(upload(existing), err("FOREIGN KEY constraint failed"));
    // A directory made beforehand is kept, but the uploaded file is not left in it.
    EXPECT_TRUE(std::filesystem::is_empty(debtors_dir / existing / "documents"));
    // A debtor that exists gets its directories and file.
    const std::string id = add_debtor("Ann", "Lee");
    EXPECT_EQ(upload(id).substr(0, 3), "ok:");
    // Exactly one entry in the new debtor's documents directory. The {} argument is the end
    // iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(debtors_dir / id / "documents"), {}), 1);
}
