// The record commands through the dispatcher on a real encrypted database: the order of their
// checks, their results' JSON forms and the data-store errors passed on.
#include "core/invoke.hpp"
#include "store/db.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using nlohmann::json;
using test_support::make_app;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string kKey(64, 'a');
const std::string kNotUnlocked = "Database not unlocked";

class RecordCommands : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = make_app(tmp_.path());
        ASSERT_TRUE(core::setup_app_storage(*app_));
    }

    void sign_in(bool with_user_id = true) {
        json s = {{"organization_id", "org-1"}, {"user_name", "Ann"}};
        if (with_user_id) s["user_id"] = "user-1";
        auto doc = settings::open(*app_);
        ASSERT_TRUE(doc);
        for (auto it = s.begin(); it != s.end(); ++it) (*doc)->set(it.key(), it.value());
        ASSERT_TRUE((*doc)->save());
    }

    void unlock() {
        auto conn = db::init_db(*app_->storage(), kKey);
        ASSERT_TRUE(conn) << conn.error();
        auto slot = app_->state().db.lock();
        ASSERT_TRUE(slot);
        **slot = std::move(*conn);
    }

    // "ok:<json>" or "err:<message>".
    std::string call(const std::string& cmd, const json& args) {
        auto r = core::invoke_and_wait(*app_, cmd, args);
        return r ? "ok:" + *r : "err:" + r.error();
    }
    std::string call(const std::string& cmd, const char* args) { return call(cmd, json::parse(args)); }
    json value(const std::string& cmd, const json& args) {
        auto r = core::invoke_and_wait(*app_, cmd, args);
        EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error());
        return r ? json::parse(*r) : json();
    }

    TempDir tmp_;
    std::unique_ptr<core::App> app_;
};

std::string err(const std::string& m) { return "err:" + m; }

}  // namespace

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
    for (const auto& c : signed_out) EXPECT_EQ(call(c.cmd, c.args), c.reply) << c.cmd << " " << c.args;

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

TEST_F(RecordCommands, StorageMustBeRegisteredForUploads) {
    auto app = make_app(tmp_.path() / "other");  // set-up hook never ran
    auto r = core::invoke_and_wait(
        *app, "upload_document",
        json::parse(R"({"input":{"entity_id":"e","entity_type":"debtor","file_name":"f","file_content":[],"file_type":"t","category":"other"}})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "state not managed for argument `storage` of command `upload_document`");
}

TEST_F(RecordCommands, RecordsThroughTheCommands) {
    sign_in(/*with_user_id=*/false);
    unlock();

    // Debtors.
    EXPECT_EQ(call("get_debtors", "{}"), "ok:[]");
    EXPECT_EQ(call("get_debtor_count", "{}"), "ok:0");
    EXPECT_EQ(call("get_dashboard_stats", "{}"), R"(ok:{"total_debtors":0,"total_debt":0.0,"total_actions":0})");
    auto ann = value("insert_debtor", json::parse(R"({"input":{"name":"Ann","surname":"Lee","data":{"b":1,"a":{"contacts":2}}}})"));
    const std::string id = ann["id"];
    auto text = core::invoke_and_wait(*app_, "get_debtor", json{{"id", id}});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"id":")" + id + R"(","organization_id":"org-1","name":"Ann","surname":"Lee","email":null,"phone":null,"data":{"a":{"contacts":2},"b":1},"created_at":")" +
                         ann["created_at"].get<std::string>() + R"(","updated_at":")" + ann["updated_at"].get<std::string>() + R"("})");
    EXPECT_EQ(call("get_debtor", R"({"id":"00000000-0000-4000-8000-000000000000"})"), err("Query returned no rows"));
    EXPECT_EQ(call("update_debtor", R"({"id":"nope","input":{"name":"A","surname":"B","data":null}})"),
              err("Debtor not found or not in this organization"));
    auto updated = value("update_debtor", json{{"id", id}, {"input", {{"name", "Ann"}, {"surname", "Lee"}, {"email", "a@x"}, {"data", {{"k", 1}}}}}});
    EXPECT_EQ(updated["email"], "a@x");
    auto bulk = value("bulk_insert_debtors", json::parse(R"({"inputs":[{"name":"Bo","surname":"Zed","data":{}},["Cy","Abe",null,"555",null]]})"));
    ASSERT_EQ(bulk.size(), 2u);
    EXPECT_EQ(bulk[1]["phone"], "555");
    EXPECT_EQ(call("get_debtor_count", "{}"), "ok:3");
    auto found = value("search_debtors", json{{"query", "555"}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["name"], "Cy");

    // Debts: the amount's float form.
    auto debt = value("insert_debt", json{{"input", {{"debtor_id", id}, {"amount", 250}}}});
    EXPECT_EQ(debt["currency"], "USD");
    auto debts = core::invoke_and_wait(*app_, "get_debts", json{{"debtorId", id}});
    ASSERT_TRUE(debts);
    EXPECT_NE(debts->find(R"("amount":250.0,)"), std::string::npos) << *debts;
    EXPECT_EQ(call("insert_debt", R"({"input":{"debtor_id":"missing","amount":1}})"), err("Debtor not found or not in this organization"));
    EXPECT_EQ(call("update_debt", json{{"id", debt["id"]}, {"input", {{"debtor_id", id}, {"amount", 12.5}}}}).find(R"("amount":12.5)") !=
                  std::string::npos,
              true);
    EXPECT_EQ(call("get_dashboard_stats", "{}"), R"(ok:{"total_debtors":3,"total_debt":12.5,"total_actions":0})");
    EXPECT_EQ(call("delete_debt", json{{"id", debt["id"]}}), "ok:true");
    EXPECT_EQ(call("delete_debt", json{{"id", debt["id"]}}), "ok:false");

    // Actions.
    auto action = value("insert_action", json{{"input", {{"debtor_id", id}, {"type", "CALL"}}}});
    EXPECT_EQ(action["status"], "PENDING");
    EXPECT_EQ(value("update_action", json{{"id", action["id"]}, {"input", {{"debtor_id", id}, {"type", "VISIT"}, {"status", "DONE"}}}})["type"],
              "VISIT");
    EXPECT_EQ(value("get_actions", json{{"debtorId", id}}).size(), 1u);
    EXPECT_EQ(call("delete_action", json{{"id", action["id"]}}), "ok:true");
    EXPECT_EQ(value("get_actions", json{{"debtorId", id}}).size(), 0u);

    // Communications: the author is read while the slot is held; without it nothing is written.
    json comm_input = {{"input", {{"debtor_id", id}, {"type", "CALL"}, {"direction", "INBOUND"}, {"duration", 125}}}};
    EXPECT_EQ(call("insert_communication", comm_input), err("No user ID found"));
    EXPECT_EQ(call("get_communications", json{{"debtorId", id}}), "ok:[]");
    sign_in(/*with_user_id=*/true);
    auto comm = value("insert_communication", comm_input);
    EXPECT_EQ(comm["created_by"], "user-1");
    EXPECT_EQ(comm["duration"], 125);
    EXPECT_EQ(call("insert_communication", json{{"input", {{"debtor_id", id}, {"type", "FAX"}, {"direction", "INBOUND"}}}}),
              err("Invalid communication type"));
    EXPECT_EQ(call("delete_communication", json{{"id", comm["id"]}}), "ok:true");

    // Opt-outs and the disclosure text.
    EXPECT_EQ(call("set_debtor_opt_out", json{{"debtorId", id}, {"channel", "sms"}, {"value", true}}), "ok:null");
    EXPECT_EQ(value("get_debtor", json{{"id", id}})["data"]["opt_out"]["sms"], true);
    EXPECT_EQ(call("get_disclosure_text", "{}"), "ok:null");
    EXPECT_EQ(call("set_disclosure_text", R"({"text":"Calls may be recorded."})"), "ok:null");
    EXPECT_EQ(call("get_disclosure_text", "{}"), R"(ok:"Calls may be recorded.")");

    // Local connectors.
    EXPECT_EQ(call("write_local_connector_credential", R"({"connectorCode":"sms-gw","tier":"TIER1","configuration":"{}","credentialBytes":[1,2,3]})"),
              "ok:null");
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
    EXPECT_EQ(doc["file_size"], 4);
    EXPECT_EQ(doc["is_primary"], false);
    EXPECT_TRUE(std::filesystem::exists(doc["file_path"].get<std::string>()));
    EXPECT_EQ(value("get_documents", json{{"entityId", id}}).size(), 1u);
    EXPECT_EQ(value("get_documents", json{{"entityId", id}, {"entityType", nullptr}}).size(), 1u);
    EXPECT_EQ(value("get_documents", json{{"entityId", id}, {"entityType", "other"}}).size(), 0u);
    EXPECT_EQ(call("upload_document", json{{"input",
                                             {{"entity_id", "not-a-uuid"},
                                              {"entity_type", "debtor"},
                                              {"file_name", "a.txt"},
                                              {"file_content", json::array()},
                                              {"file_type", "text/plain"},
                                              {"category", "other"}}}}),
              err("Invalid entity_id format: not-a-uuid"));
    EXPECT_EQ(call("delete_document", json{{"id", doc["id"]}}), "ok:true");
    EXPECT_EQ(call("delete_document", json{{"id", doc["id"]}}), err("Query returned no rows"));

    // Soft delete of a debtor.
    EXPECT_EQ(call("delete_debtor", json{{"id", id}}), "ok:true");
    EXPECT_EQ(call("delete_debtor", json{{"id", id}}), "ok:false");
    EXPECT_EQ(call("get_debtor_count", "{}"), "ok:2");

    // Logged out: the session keys and the connection are gone.
    ASSERT_TRUE(settings::clear_session_keys(*app_));
    {
        auto slot = app_->state().db.lock();
        ASSERT_TRUE(slot);
        slot->operator*().reset();
    }
    EXPECT_EQ(call("get_debtors", "{}"), err("No organization ID found"));
    EXPECT_EQ(call("get_disclosure_text", "{}"), err(kNotUnlocked));
}

TEST_F(RecordCommands, PoisonedDatabaseSlot) {
    sign_in();
    unlock();
    EXPECT_EQ(call("get_debtor_count", "{}"), "ok:0");
    try {
        auto slot = app_->state().db.lock();
        ASSERT_TRUE(slot);
        throw std::runtime_error("aborted inside the database slot");
    } catch (const std::runtime_error&) {
    }
    const std::string poisoned = err("poisoned lock: another task failed inside");
    for (const char* cmd : {"get_debtors", "get_debtor_count", "get_disclosure_text", "get_dashboard_stats"}) {
        EXPECT_EQ(call(cmd, "{}"), poisoned) << cmd;
    }
    EXPECT_EQ(call("get_documents", R"({"entityId":"e"})"), poisoned);
    // Checks that come first still answer first; other slots and the store keep working.
    EXPECT_EQ(call("set_debtor_opt_out", R"({"debtorId":"d","channel":"fax","value":true})"), err("unknown channel: fax"));
    EXPECT_EQ(call("get_user_name", "{}"), R"(ok:"Ann")");
    EXPECT_TRUE(app_->state().db_key.lock());
    EXPECT_TRUE(app_->state().sync_engine.lock());
    EXPECT_EQ(call("get_debtors", "{}"), poisoned);
}
