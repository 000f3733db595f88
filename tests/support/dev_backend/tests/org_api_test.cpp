// The organisation API stand-in over real loopback HTTP: CORS answers for the application's
// origins, the failure switches of /__control, the request log, and the state the endpoints keep.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "dev_backend_client.hpp"
#include "dev_backend_process.hpp"

namespace {

using json = nlohmann::json;

// One HTTP exchange as the test sees it: the status code, the last status line, the headers of the
// last response and the body.
struct Answer {
    long status = 0;
    std::string status_line;  // without CR LF
    // The header callback lower-cases the names; a repeated header keeps only its last value.
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.contains(name); }
    // A body that is not JSON gives a discarded value instead of an exception.
    json json_body() const { return json::parse(body, nullptr, false); }
};

// Performs one request with libcurl and collects the answer. It throws only when the transfer
// itself fails, so HTTP error statuses are returned rather than thrown. CUSTOMREQUEST sends the
// given verb even for OPTIONS and DELETE, and POSTFIELDS is set only for a non-empty body.
Answer call(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
            const std::string& body = "") {
    Answer a;
    CURL* h = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& line : headers) list = curl_slist_append(list, line.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    // NOSIGNAL keeps libcurl from using signals for its timeouts. The empty PROXY stops any proxy
    // from the environment being used for the loopback requests.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        auto* a = static_cast<Answer*>(u);
        std::string line(d, s * n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // A status line starts each block of response headers. Earlier headers, such as those of
        // an interim response, are therefore dropped, and only the headers of the last response
        // remain.
        if (line.starts_with("HTTP/")) {
            a->status_line = line;
            a->headers.clear();
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Skips the spaces after the colon. For "Content-Type: text/html", the name is
            // "content-type" and the value is "text/html".
            a->headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        return s * n;
    });
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
    const CURLcode rc = curl_easy_perform(h);
    // The status is read before cleanup even when the transfer failed, so it stays 0 if no
    // response arrived. The error is thrown only after the handle and header list are freed.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error(method + " " + url + " failed: " + curl_easy_strerror(rc));
    return a;
}

// One backend process is shared by every test in the suite. SetUp resets both control endpoints
// and signs in again, so each test starts from seeded data with a new token.
class OrgApiStandIn : public ::testing::Test {
protected:
    static void SetUpTestSuite() { backend_ = new DevBackendProcess(); }
    static void TearDownTestSuite() {
        delete backend_;
        backend_ = nullptr;
    }
    void SetUp() override {
        // /__control resets the request-handling state, and /__control/org reseeds the
        // organisation data. The last organisation test relies on that reseeding.
        control({{"reset", true}});
        control({{"reset", true}}, "/__control/org");
        token_ = test_backend::login_token(url());
    }
    static std::string url() { return backend_->url(); }
    static json control(const json& body, const std::string& path = "/__control") {
        // json::parse throws here if a control answer is not JSON, which fails the test at once.
        return json::parse(test_backend::post_json(url() + path, body.dump()));
    }
    // Appends the bearer and JSON content-type lines to any extra headers, so callers can add an
    // Origin and keep authorisation.
    std::vector<std::string> auth(std::vector<std::string> more = {}) const {
        more.push_back("Authorization: Bearer " + token_);
        more.push_back("Content-Type: application/json");
        return more;
    }
    Answer get(const std::string& path) { return call("GET", url() + path, auth()); }
    Answer send(const std::string& method, const std::string& path, const json& body) {
        return call(method, url() + path, auth(), body.dump());
    }

    static DevBackendProcess* backend_;
    std::string token_;
};
DevBackendProcess* OrgApiStandIn::backend_ = nullptr;

// Each origin is tried with a preflight for every method, then with real requests that answer 200
// and 404.
TEST_F(OrgApiStandIn, PreflightsOfTheApplicationsOriginsAreAnsweredOthersAreNot) {
    struct Case {
        std::string origin;
        bool allowed;
    };
    // Allowed are the loopback hosts, with or without a port, and the application scheme on
    // localhost. The lookalikes that only begin with an allowed text check that the whole origin
    // is matched, not a prefix.
    const Case cases[] = {
        {"quild://localhost", true},         {"http://127.0.0.1:41234", true}, {"http://localhost:5173", true},
        {"http://[::1]:8080", true},         {"http://127.0.0.1", true},       {"https://evil.example", false},
        {"http://localhost.evil.example", false}, {"null", false},             {"quild://elsewhere", false},
        {"http://127.0.0.1.evil.example:1", false},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
            const Answer a = call("OPTIONS", url() + "/users/u1",
                                  {"Origin: " + c.origin, std::string("Access-Control-Request-Method: ") + method,
                                   "Access-Control-Request-Headers: authorization,content-type"});
            // An allowed preflight gets 204 with the exact origin echoed back. A refused one gets
            // 403 and no allow-origin header.
            if (c.allowed) {
                EXPECT_EQ(a.status, 204) << c.origin;
                EXPECT_EQ(a.header("access-control-allow-origin"), c.origin);
                EXPECT_EQ(a.header("access-control-allow-methods"), "GET, POST, PUT, DELETE");
                EXPECT_EQ(a.header("access-control-allow-headers"), "Content-Type, Authorization");
            } else {
                EXPECT_EQ(a.status, 403) << c.origin;
                EXPECT_FALSE(a.has("access-control-allow-origin")) << c.origin;
            }
        }
        // The request itself: readable by an allowed origin only, whatever its status.
        for (const auto& [path, status] : std::vector<std::pair<std::string, long>>{{"/users", 200}, {"/nope", 404}}) {
            // An unknown path still carries the allow-origin header for an allowed origin, so the
            // page can read error answers as well.
            const Answer a = call("GET", url() + path, auth({"Origin: " + c.origin}));
            EXPECT_EQ(a.status, status) << path;
            EXPECT_EQ(a.header("access-control-allow-origin"), c.allowed ? c.origin : "") << c.origin << path;
        }
    }
    // Without a token the organisation API answers 401, still readable by the page.
    const Answer a = call("GET", url() + "/users", {"Origin: quild://localhost", "Content-Type: application/json"});
    EXPECT_EQ(a.status, 401);
    // The status line is compared word for word, reason phrase included.
    EXPECT_EQ(a.status_line, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(a.header("access-control-allow-origin"), "quild://localhost");
}

// Each case arms a fault on /users and checks two things: the preflight still answers 204, and the
// GET returns exactly the armed status line and body. The switch is then cleared before the next
// case.
TEST_F(OrgApiStandIn, FailureSwitchesShapeTheReplyButNeverThePreflight) {
    struct Case {
        json fault;
        long status;
        std::string status_line, body;
    };
    // With no reason, the standard phrase is used. An empty reason leaves a trailing space after
    // the code. Refuse answers 200 with success false and the error only when one was given.
    const Case cases[] = {
        {{{"mode", "reply"}, {"status", 503}}, 503, "HTTP/1.1 503 Service Unavailable", ""},
        {{{"mode", "reply"}, {"status", 503}, {"reason", ""}}, 503, "HTTP/1.1 503 ", ""},
        {{{"mode", "reply"}, {"status", 404}, {"reason", "Gone Fishing"}, {"body", "{}"}}, 404, "HTTP/1.1 404 Gone Fishing", "{}"},
        {{{"mode", "reply"}, {"status", 200}, {"body", "<html>not json</html>"}, {"contentType", "text/html"}}, 200,
         "HTTP/1.1 200 OK", "<html>not json</html>"},
        {{{"mode", "reply"}, {"status", 204}}, 204, "HTTP/1.1 204 No Content", ""},
        {{{"mode", "reply"}, {"status", 200}}, 200, "HTTP/1.1 200 OK", ""},
        {{{"mode", "refuse"}}, 200, "HTTP/1.1 200 OK", R"({"success":false})"},
        {{{"mode", "refuse"}, {"error", "Not allowed"}}, 200, "HTTP/1.1 200 OK", R"({"success":false,"error":"Not allowed"})"},
    };
    for (const auto& c : cases) {
        json arm = c.fault;
        arm["path"] = "/users";
        control(arm);
        const Answer pre = call("OPTIONS", url() + "/users",
                                {"Origin: quild://localhost", "Access-Control-Request-Method: GET"});
        EXPECT_EQ(pre.status, 204) << c.fault;
        const Answer a = call("GET", url() + "/users", auth({"Origin: quild://localhost"}));
        EXPECT_EQ(a.status, c.status) << c.fault;
        EXPECT_EQ(a.status_line, c.status_line) << c.fault;
        EXPECT_EQ(a.body, c.body) << c.fault;
        EXPECT_EQ(a.header("access-control-allow-origin"), "quild://localhost") << c.fault;
        control({{"path", "/users"}, {"mode", "clear"}});
    }
    // A delay holds the reply back that long (the bound is the point here).
    control({{"path", "/connectors"}, {"mode", "pass"}, {"delayMs", 700}, {"times", 1}});
    const auto start = std::chrono::steady_clock::now();
    const Answer slow = get("/connectors");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_EQ(slow.json_body()["success"], true);
    const auto again = std::chrono::steady_clock::now();
    get("/connectors");
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(700));
    // A fault armed for one method is neither applied to nor used up by the path's other methods.
    control({{"path", "/users"}, {"method", "POST"}, {"mode", "reply"}, {"status", 500}, {"times", 1}});
    EXPECT_EQ(get("/users").json_body()["success"], true);
    EXPECT_EQ(call("POST", url() + "/users", auth({"Content-Type: application/json"}), "{}").status, 500);
    EXPECT_NE(call("POST", url() + "/users", auth({"Content-Type: application/json"}), "{}").status, 500) << "the fault was used once";
}

TEST_F(OrgApiStandIn, TheRequestLogHoldsPreflightsAndRequestsWithHeadersAndBodies) {
    // SetUp signs in after its own reset, so that sign-in would otherwise be in the log. Resetting
    // here leaves only the two requests below.
    control({{"reset", true}});
    call("OPTIONS", url() + "/connectors/disable", {"Origin: quild://localhost", "Access-Control-Request-Method: POST"});
    send("POST", "/connectors/disable", {{"connectorCode", "TWILIO_SMS"}});
    // Arming a fault is a control request, so the log still holds exactly the preflight and the
    // POST.
    control({{"path", "/connectors"}, {"mode", "refuse"}});
    const json log = control({{"requests", true}})["requests"];
    ASSERT_EQ(log.size(), 2u) << log;  // control requests are not logged
    EXPECT_EQ(log[0]["method"], "OPTIONS");
    EXPECT_EQ(log[1]["method"], "POST");
    EXPECT_EQ(log[1]["path"], "/connectors/disable");
    // The logged body is raw text, so it is parsed and compared as JSON rather than byte by byte.
    EXPECT_EQ(json::parse(log[1]["body"].get<std::string>()), (json{{"connectorCode", "TWILIO_SMS"}}));
    bool bearer = false;
    // Logged headers are [name, value] pairs, with the name in the case it was sent.
    for (const auto& h : log[1]["headers"]) bearer |= h[0] == "Authorization" && h[1] == "Bearer " + token_;
    EXPECT_TRUE(bearer) << log[1];
}

// Two organisations share one server. The demo user's organisation is seeded with five users,
// three of them agents, while the other holds only its own user. Changes made with one token never
// show up under the other.
TEST_F(OrgApiStandIn, EachOrganisationSeesAndChangesOnlyItsOwnState) {
    const std::string other = test_backend::login_token(url(), "other@quild.local", "other-password");
    const json mine = get("/users").json_body();
    const json theirs = call("GET", url() + "/users", {"Authorization: Bearer " + other}).json_body();
    ASSERT_EQ(mine["success"], true);
    EXPECT_EQ(mine["data"].size(), 5u);
    EXPECT_EQ(mine["count"], 5);
    ASSERT_EQ(theirs["data"].size(), 1u);
    EXPECT_EQ(theirs["data"][0]["email"], "other@quild.local");
    const json agents = get("/users?role=AGENT").json_body()["data"];
    ASSERT_EQ(agents.size(), 3u);
    for (const auto& a : agents) EXPECT_EQ(a["role"], "AGENT");
    EXPECT_EQ(call("GET", url() + "/users", {"Authorization: Bearer not-issued"}).status, 401);

    // Agents: added, edited, deactivated, deleted.
    const Answer added = send("POST", "/users",
                              {{"name", "Rita Moss"}, {"email", "rita@quild.local"}, {"password", "pw"}, {"phone", nullptr},
                               {"role", "AGENT"}, {"isActive", true}});
    ASSERT_EQ(added.status, 201) << added.body;
    const std::string id = added.json_body()["data"]["id"];
    // The created user comes back without its password.
    EXPECT_EQ(added.json_body()["data"].contains("password"), false);
    EXPECT_EQ(send("PUT", "/users/" + id, {{"name", "Rita Moss-Hill"}, {"phone", "+1 555"}}).json_body()["data"]["name"],
              "Rita Moss-Hill");
    EXPECT_EQ(send("PUT", "/users/" + id, {{"isActive", false}}).json_body()["data"]["isActive"], false);
    EXPECT_EQ(call("DELETE", url() + "/users/" + id, auth()).status, 200);
    // A second delete of the same id answers 404.
    EXPECT_EQ(call("DELETE", url() + "/users/" + id, auth()).status, 404);
    EXPECT_EQ(call("GET", url() + "/users", {"Authorization: Bearer " + other}).json_body()["data"].size(), 1u);

    // Invitations: checked, then a new agent.
    EXPECT_EQ(send("POST", "/users/invite-agent", {{"email", "x@quild.local"}, {"tempPassword", "short"}}).status, 400);
    const Answer invited = send("POST", "/users/invite-agent", {{"email", "inv@quild.local"}, {"tempPassword", "12345678"}});
    ASSERT_EQ(invited.status, 201);
    EXPECT_EQ(invited.json_body()["data"]["role"], "AGENT");
    EXPECT_EQ(send("POST", "/users/invite-agent", {{"email", "inv@quild.local"}, {"tempPassword", "12345678"}}).status, 409);

    // A role's permissions replaced and kept.
    const json keys = {"VIEW_DEBTORS", "VIEW_AUDIT"};
    // Replacing permissions needs a known role and an array of keys. An unknown role answers 404;
    // a non-array answers 400.
    EXPECT_EQ(send("PUT", "/permissions/roles/AGENT", {{"role", "AGENT"}, {"permissions", keys}}).status, 200);
    EXPECT_EQ(send("PUT", "/permissions/roles/NOPE", {{"role", "NOPE"}, {"permissions", keys}}).status, 404);
    EXPECT_EQ(send("PUT", "/permissions/roles/AGENT", {{"role", "AGENT"}, {"permissions", "all"}}).status, 400);
    const json roles = get("/permissions/roles").json_body()["data"];
    // AGENT is the second entry in the roles list and now holds exactly the new keys.
    EXPECT_EQ(roles[1], (json{{"role", "AGENT"}, {"permissions", keys}}));
    const json state = control({{"state", true}}, "/__control/org")["state"];
    EXPECT_EQ(state.size(), 2u);

    // A reset seeds afresh.
    control({{"reset", true}}, "/__control/org");
    // After the reseed the invited user is gone and the seeded count of five is back.
    EXPECT_EQ(get("/users").json_body()["data"].size(), 5u);
}

// The managed tier sends tier1Acknowledged true; the own-account tier sends zone3Acknowledged true
// instead. Enabling an already enabled connector answers alreadyEnabled true.
TEST_F(OrgApiStandIn, ConnectorsAreEnabledOnBothTiersAndDisabled) {
    const json catalog = get("/connectors/catalog").json_body()["data"]["rows"];
    ASSERT_GE(catalog.size(), 5u);
    // Counts catalog rows per mvpStatus; both LIVE and COMING_SOON must occur at least once.
    std::map<std::string, int> managed_live;
    for (const auto& row : catalog) {
        ++managed_live[row["mvpStatus"].get<std::string>()];
    }
    EXPECT_GT(managed_live["LIVE"], 0);
    EXPECT_GT(managed_live["COMING_SOON"], 0);

    auto enable = [&](const std::string& code, bool managed) {
        return send("POST", "/connectors/enable",
                    {{"connectorCode", code}, {"credentialsLocation", "LOCAL"}, {"zone3Acknowledged", !managed},
                     {"tier1Acknowledged", managed}});
    };
    const json first = enable("SENDGRID_EMAIL", true).json_body();
    EXPECT_EQ(first["alreadyEnabled"], false);
    EXPECT_EQ(first["credential"]["value"], "SG.managed-demo-key");
    EXPECT_TRUE(first["credential"]["configuration"].is_object());
    EXPECT_EQ(enable("SENDGRID_EMAIL", true).json_body()["alreadyEnabled"], true);
    // A managed credential without configuration; a managed connector this server cannot provide.
    EXPECT_FALSE(enable("TWILIO_SMS", true).json_body()["credential"].contains("configuration"));
    // A managed connector the server cannot provide is still enabled, but the reply has no
    // credential key at all.
    EXPECT_FALSE(enable("VONAGE_SMS", true).json_body().contains("credential"));
    // The own-account tier answers no credential.
    const json own = enable("MAILGUN_EMAIL", false).json_body();
    EXPECT_FALSE(own.contains("credential"));
    EXPECT_EQ(own["data"]["credentialSource"], "BYOP");
    // One code answers 409 on the managed tier, and an unknown code answers 404.
    EXPECT_EQ(enable("WHATSAPP_BUSINESS", true).status, 409);
    EXPECT_EQ(enable("NOPE", true).status, 404);

    // The switch withholds the managed credential.
    send("POST", "/connectors/disable", {{"connectorCode", "SENDGRID_EMAIL"}});
    control({{"withholdCredential", true}}, "/__control/org");
    EXPECT_FALSE(enable("SENDGRID_EMAIL", true).json_body().contains("credential"));

    std::map<std::string, std::string> status;
    // Fills the code-to-status map from the connector list. Codes missing from the list keep their
    // earlier entry.
    auto read_status = [&] {
        const json rows = get("/connectors").json_body()["data"]["rows"];
        for (const auto& e : rows) status[e["connectorCode"].get<std::string>()] = e["status"].get<std::string>();
    };
    read_status();
    // Withholding the credential still leaves the connector CONNECTED.
    EXPECT_EQ(status["SENDGRID_EMAIL"], "CONNECTED");
    EXPECT_EQ(status["MAILGUN_EMAIL"], "CONNECTED");
    send("POST", "/connectors/disable", {{"connectorCode", "MAILGUN_EMAIL"}});
    read_status();
    EXPECT_EQ(status["MAILGUN_EMAIL"], "DISCONNECTED");
}

}  // namespace
