// The test host over real loopback HTTP: started as its own process on a temp data directory,
// driven with POST /invoke.
#include "test_support.hpp"

#include "../../tests/support/test_host/test_host_process.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;

namespace {

// libcurl write callback: appends each received chunk of size * n bytes to the std::string given
// through CURLOPT_WRITEDATA and reports the whole chunk as taken, since returning a smaller count
// makes curl abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Sends one request; returns (status, body).
std::pair<long, std::string> request(const std::string& url, const char* method, const std::string& body) {
    CURL* c = curl_easy_init();
    std::string out;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    // Only POST carries a body. Its length is set from the string's size, so curl does not scan
    // the buffer for a terminating zero.
    if (std::string(method) == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    // NOSIGNAL stops libcurl from using signals for its timeouts. The 120-second limit lets a host
    // that never answers fail this request instead of blocking the test.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    long status = 0;
    // On any transport failure, such as a refused connection or a timeout, status stays 0, so the
    // caller's EXPECT_EQ on a status code fails rather than anything throwing.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return {status, out};
}

// These build the two reply envelopes the host returns. Replies are compared as whole JSON
// objects, so a missing or extra key fails the comparison as surely as a different message.
json error(const std::string& text) { return json{{"ok", false}, {"error", text}}; }
json value(const json& v) { return json{{"ok", true}, {"value", v}}; }

}  // namespace

// The settings file is written before the host process is started on the temp directory. The host
// therefore has a signed-in user (org-1, Ann) but no unlocked database, and most cases below
// expect "Database not unlocked".
TEST(TestHost, AnswersCommandsOverHttp) {
    TempDir t;
    // Signed in, database not unlocked.
    write_file(t.path() / "data-home" / "settings.dat", R"({"organization_id":"org-1","user_id":"u-1","user_name":"Ann"})");
    TestHostProcess host(t.path());

    // One expected exchange: the command name, its arguments as JSON text (parsed at each call)
    // and the complete expected reply.
    struct Case {
        const char* cmd;
        const char* args;
        json reply;
    };
    const std::string not_unlocked = "Database not unlocked";
    // The cases run in array order against one host, so order matters. get_setup_completed expects
    // true only because set_setup_completed ran just before it. The replies also fix argument
    // checks before the unlock check: insert_debtor without `data`, and channel "Email" rather
    // than "email", fail on their arguments, not on the lock.
    const Case cases[] = {
        {"no_such_command", "{}", error("Command no_such_command not found")},
        {"get_user_name", "{}", value("Ann")},
        {"get_user_email", "{}", value("")},
        {"get_organization_id", "{}", value("org-1")},
        {"get_auth_token", "{}", error("No token found")},
        {"get_salt", "{}", error("No salt found")},
        {"set_setup_completed", R"({"completed":true})", value(nullptr)},
        {"get_setup_completed", "{}", value(true)},
        {"get_debtors", "{}", error(not_unlocked)},
        {"get_debtor", R"({"id":"x"})", error(not_unlocked)},
        {"get_debtor_count", "{}", error(not_unlocked)},
        {"insert_debtor", R"({"input":{"name":"A","surname":"B","data":{}}})", error(not_unlocked)},
        {"insert_debtor", R"({"input":{"name":"A","surname":"B"}})",
         error("invalid args `input` for command `insert_debtor`: missing field `data`")},
        {"update_debtor", R"({"id":"x","input":{"name":"A","surname":"B","data":null}})", error(not_unlocked)},
        {"update_debtor", R"({"id":"x"})",
         error("invalid args `input` for command `update_debtor`: command update_debtor missing required key input")},
        {"delete_debtor", R"({"id":"x"})", error(not_unlocked)},
        {"bulk_insert_debtors", R"({"inputs":[]})", error(not_unlocked)},
        {"search_debtors", R"({"query":"a"})", error(not_unlocked)},
        {"get_dashboard_stats", "{}", error(not_unlocked)},
        {"set_debtor_opt_out", R"({"debtorId":"d","channel":"Email","value":true})", error("unknown channel: Email")},
        {"set_debtor_opt_out", R"({"debtorId":"d","channel":"email","value":true})", error(not_unlocked)},
        {"get_disclosure_text", "{}", error(not_unlocked)},
        {"set_disclosure_text", "{}", error(not_unlocked)},
        {"write_local_connector_credential", R"({"connectorCode":"c","tier":"T","configuration":"{}","credentialBytes":[1]})",
         error(not_unlocked)},
        {"disable_local_connector", R"({"connectorCode":"c"})", error(not_unlocked)},
        {"get_debts", R"({"debtorId":"d"})", error(not_unlocked)},
        {"insert_debt", R"({"input":{"debtor_id":"d","amount":1}})", error(not_unlocked)},
        {"update_debt", R"({"id":"x","input":{"debtor_id":"d","amount":1}})", error(not_unlocked)},
        {"delete_debt", R"({"id":"x"})", error(not_unlocked)},
        {"get_communications", R"({"debtorId":"d"})", error(not_unlocked)},
        {"insert_communication", R"({"input":{"debtor_id":"d","type":"CALL","direction":"INBOUND"}})", error(not_unlocked)},
        {"delete_communication", R"({"id":"x"})", error(not_unlocked)},
        {"get_actions", R"({"debtorId":"d"})", error(not_unlocked)},
        {"insert_action", R"({"input":{"debtor_id":"d","type":"CALL"}})", error(not_unlocked)},
        {"update_action", R"({"id":"x","input":{"debtor_id":"d","type":"CALL"}})", error(not_unlocked)},
        {"delete_action", R"({"id":"x"})", error(not_unlocked)},
        {"upload_document", R"({"input":{"entity_id":"e","entity_type":"debtor","file_name":"f","file_content":[],"file_type":"t","category":"other"}})",
         error(not_unlocked)},
        {"get_documents", R"({"entityId":"e"})", error(not_unlocked)},
        {"delete_document", R"({"id":"x"})", error(not_unlocked)},
    };
    // The streamed text names the failing command and its arguments, which the two compared JSON
    // values alone would not show.
    for (const auto& c : cases) EXPECT_EQ(host.invoke(c.cmd, json::parse(c.args)), c.reply) << c.cmd << " " << c.args;

    // The settings written through the host are in its data directory.
    auto settings = json::parse(test_support::read_file(t.path() / "data-home" / "settings.dat"));
    // This checks that set_setup_completed was persisted into settings.dat under the data
    // directory this test gave the host.
    EXPECT_EQ(settings["setup_completed"], true);

    // Malformed requests and other paths.
    EXPECT_EQ(request(host.url() + "/invoke", "POST", "not json").first, 400);
    // The body parses as JSON but has no "cmd", so it is rejected as a bad request rather than
    // dispatched.
    EXPECT_EQ(request(host.url() + "/invoke", "POST", R"({"args":{}})").first, 400);
    // /invoke only accepts POST; any other method gets 405.
    EXPECT_EQ(request(host.url() + "/invoke", "GET", "").first, 405);
    // A POST to a path the host does not route gets 404.
    EXPECT_EQ(request(host.url() + "/nothing-here", "POST", "").first, 404);  // GET serves the page shell
    // A large upload (sent with "Expect: 100-continue") is read whole before the command runs.
    auto upload_body = [](const char* last) {
        // The file content is 1,048,576 numbers cycling 0..255, then one final element. Each cycle
        // of 256 numbers with their commas takes 914 bytes, so the array runs to about 3.7 MB.
        // With "255" every element fits a byte; "256" is one past the range.
        std::string content;
        for (int i = 0; i < 1024 * 1024; ++i) content += std::to_string(i % 256) + ",";
        content += last;
        return R"({"cmd":"upload_document","args":{"input":{"entity_id":"e","entity_type":"debtor","file_name":"f","file_type":"t","category":"other","file_content":[)" +
               content + "]}}}";
    };
    // A 200 reply carrying the unlock error means the whole body was received and its arguments
    // passed every check.
    auto [big_status, big_reply] = request(host.url() + "/invoke", "POST", upload_body("255"));
    EXPECT_EQ(big_status, 200);
    EXPECT_EQ(json::parse(big_reply), error("Database not unlocked"));
    // The one out-of-range value is the very last element, so this error can only appear if the
    // body was read to its end.
    auto [bad_status, bad_reply] = request(host.url() + "/invoke", "POST", upload_body("256"));
    EXPECT_EQ(bad_status, 200);
    EXPECT_EQ(json::parse(bad_reply),
              error("invalid args `input` for command `upload_document`: invalid value: integer `256`, expected u8"));

    // A value nested far deeper than any form is refused with an error, and the host lives on.
    std::string deep = R"({"cmd":"insert_debtor","args":{"input":{"name":"A","surname":"B","data":)";
    // 100,000 opening and then closing brackets make `data` an array nested 100,000 deep. The host
    // must refuse it at its 128-level limit with a 400 rather than recurse into it.
    for (int i = 0; i < 100'000; ++i) deep += "[";
    for (int i = 0; i < 100'000; ++i) deep += "]";
    deep += "}}}";
    auto [deep_status, deep_reply] = request(host.url() + "/invoke", "POST", deep);
    EXPECT_EQ(deep_status, 400);
    EXPECT_EQ(json::parse(deep_reply), error("Invalid bridge message: JSON nested deeper than 128 levels"));
    // The host still answers a normal command afterwards, so the deep message did not bring it
    // down.
    EXPECT_EQ(host.invoke("get_user_name", json::object()), value("Ann"));

    // "args" may be left out for commands without arguments.
    auto [status, body] = request(host.url() + "/invoke", "POST", R"({"cmd":"get_user_name"})");
    // With "args" left out, the host behaves as if an empty object had been sent.
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(body), value("Ann"));
}
