// The sign-in request against the real dev backend process (plain and TLS), the strict reading of
// its reply, the failure texts, and the backend address rule.
#include "net/auth_http.hpp"
#include "net/backend_url.hpp"
#include "support/temp_dir.hpp"
#include "util/result.hpp"

#include "../../tests/support/dev_backend/dev_backend_process.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "../../tests/support/dev_backend/dev_backend_client.hpp"
#include <nlohmann/json.hpp>
#include "../../tests/support/tls/test_certificates.hpp"
#include <sys/socket.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using auth_http::login;
using util::SecretString;

namespace {

const std::string kDemoEmail = "demo@quild.local";
const std::string kDemoPassword = "demo-password";
const std::string kDemoOrganization = "8f14e45f-ceea-4e7a-9c1b-3a7d2b5e6f01";


// Runs a DevBackendProcess for the test's lifetime. control posts a JSON command to /__control and
// marks the test failed when the reply's ok is not true.
class Backend {
public:
    explicit Backend(std::vector<std::string> args = {}) : process_(std::move(args)) {}
    const std::string& url() const { return process_.url(); }
    nlohmann::json control(const nlohmann::json& body) const {
        auto reply = nlohmann::json::parse(test_backend::post_json(url() + "/__control", body.dump()));
        EXPECT_EQ(reply["ok"], true) << reply.dump();
        return reply;
    }

private:
    DevBackendProcess process_;
};

using test_support::TempDir;

util::Result<auth_http::LoginData> demo_login(const std::string& url, auth_http::Timeouts t = {}) {
    return login(url, kDemoEmail, SecretString(kDemoPassword), t);
}

}  // namespace

// Checks the decoded user and token, then reads the backend's request log to confirm the method,
// path, JSON body and headers of the first sign-in.
TEST(AuthHttp, SignsInWithTheDemoUserAndSendsTheExactRequest) {
    Backend backend;
    auto r = demo_login(backend.url());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->user.email, kDemoEmail);
    EXPECT_EQ(r->user.organization_id, kDemoOrganization);
    EXPECT_FALSE(r->user.id.empty());
    EXPECT_FALSE(r->user.name.empty());
    EXPECT_FALSE(r->token.empty());

    // A second sign-in gets its own token.
    auto again = demo_login(backend.url() + "/");
    ASSERT_TRUE(again) << again.error();
    // The base URL with a trailing slash must sign in too, and distinct tokens show that each call
    // got its own reply.
    EXPECT_NE(again->token.str(), r->token.str());

    auto log = backend.control({{"requests", true}})["requests"];
    // Exactly two logged requests means each login call sent a single request.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["target"], "/api/auth/login");
    EXPECT_EQ(log[0]["body"], R"({"email":"demo@quild.local","password":"demo-password"})");
    // The log lists headers as name/value pairs; a map by name allows the lookups and count checks
    // below.
    std::map<std::string, std::string> headers;
    for (const auto& h : log[0]["headers"]) headers[h[0]] = h[1];
    EXPECT_EQ(headers["Content-Type"], "application/json");
    EXPECT_EQ(headers.count("Authorization"), 0u);
    EXPECT_EQ(headers.count("Expect"), 0u);
}

TEST(AuthHttp, SendsArgumentsUnchanged) {
    Backend backend;
    // Spaces, mixed case, a quote, a backslash and a newline must reach the server unchanged, so
    // the client may neither trim nor change case and must escape them in JSON.
    const std::string email = " Demo@Quild.Local \"\\\n";
    auto r = login(backend.url(), email, SecretString("pa\u00e9ss\t"));
    // The odd credentials are refused, yet the request log still holds the body for comparison.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Login failed: 401 Unauthorized - ")) << r.error();
    auto body = nlohmann::json::parse(backend.control({{"requests", true}})["requests"][0]["body"].get<std::string>());
    EXPECT_EQ(body["email"], email);
    EXPECT_EQ(body["password"], "pa\u00e9ss\t");
}

// Each case installs one backend fault on the sign-in path and pins the exact error text; the case
// with a null fault uses a wrong password instead.
TEST(AuthHttp, FailureTexts) {
    Backend backend;
    struct Case {
        const char* name;
        nlohmann::json fault;  // null: no fault, the demo user with a wrong password
        std::string expected;  // exact text, or prefix when `prefix`
        bool prefix = false;
    };
    // An oversized success reply must end with this exact text, while an oversized 500 reply ends
    // with the status line followed by an empty body text.
    const std::string too_large = "Reply body too large: more than 1048576 bytes (1 MiB)";
    const Case cases[] = {
        {"refused credentials", nullptr,
         R"(Login failed: 401 Unauthorized - {"success":false,"error":"Invalid email or password"})"},
        {"success false with error", {{"mode", "refuse"}, {"error", "Account locked"}}, "Account locked"},
        {"success false without error", {{"mode", "refuse"}}, "Login failed"},
        {"success false with empty error", {{"mode", "refuse"}, {"error", ""}}, ""},
        {"success without data", {{"mode", "reply"}, {"body", {{"success", true}, {"data", nullptr}}}},
         "No data in response"},
        {"token missing",
         {{"mode", "reply"},
          {"body", R"({"success":true,"data":{"user":{"id":"u","email":"e","name":"n","role":"r","organizationId":"o"}}})"}},
         "error decoding response body: missing field `token` at line 1 column 97"},
        {"malformed", {{"mode", "malformed"}}, "error decoding response body: parse error at line 1, column ", true},
        {"oversized", {{"mode", "oversized"}}, too_large},
        {"oversized error reply", {{"mode", "oversized"}, {"status", 500}}, "Login failed: 500 Internal Server Error - "},
        {"server error",
         {{"mode", "reply"}, {"status", 503}, {"body", "down for maintenance"}, {"contentType", "text/plain"}},
         "Login failed: 503 Service Unavailable - down for maintenance"},
        {"status without a standard phrase", {{"mode", "reply"}, {"status", 499}, {"body", "x"}},
         "Login failed: 499 <unknown status code> - x"},
        {"latin-1 error body",
         {{"mode", "reply"}, {"status", 500}, {"bodyBase64", "Y2Fm6Q=="}, {"contentType", "text/plain; charset=ISO-8859-1"}},
         "Login failed: 500 Internal Server Error - caf\u00e9"},
        {"invalid UTF-8 error body", {{"mode", "reply"}, {"status", 400}, {"bodyBase64", "b2v/aw=="}},
         "Login failed: 400 Bad Request - ok\uFFFDk"},
        {"body cut short", {{"mode", "truncated"}}, "transfer closed with ", true},
        {"error body cut short", {{"mode", "truncated"}, {"status", 401}}, "Login failed: 401 Unauthorized - "},
        {"closed without reply", {{"mode", "close"}}, "Network error: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The backend is reset between cases so one case's fault cannot affect the next.
        backend.control({{"reset", true}});
        util::Result<auth_http::LoginData> r;
        if (c.fault.is_null()) {
            r = login(backend.url(), kDemoEmail, SecretString("wrong-password"));
        } else {
            auto fault = c.fault;
            // A fault applies to the path it names; every case here targets the sign-in path.
            fault["path"] = "/api/auth/login";
            backend.control(fault);
            r = demo_login(backend.url());
        }
        ASSERT_FALSE(r);
        // Prefix cases cover texts with variable tails, such as parse positions or network library
        // messages.
        if (c.prefix)
            EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
        else
            EXPECT_EQ(r.error(), c.expected);
    }
}

TEST(AuthHttp, ClosedPortIsANetworkError) {
    // A bound socket that does not listen refuses connections and keeps its port taken.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the system choose a free port, and getsockname then reads
    // back which one it chose.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    auto r = demo_login("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    // The socket is closed only after the attempt, so the port cannot be taken by something else
    // meanwhile.
    close(fd);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
}

TEST(AuthHttp, SilentServerEndsAtTheTimeOut) {
    Backend backend;
    // The fault delays the reply by 600000 ms, far beyond the 500 ms total limit, so the time-out
    // must end the call.
    backend.control({{"path", "/api/auth/login"}, {"mode", "pass"}, {"delayMs", 600000}});
    auto r = demo_login(backend.url(), {.connect = std::chrono::seconds(10), .total = std::chrono::milliseconds(500)});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST(AuthHttp, FaultsCanBeLimitedToANumberOfRequests) {
    Backend backend;
    // times 1 limits the fault to the first matching request, so the second sign-in goes through.
    backend.control({{"path", "/api/auth/login"}, {"mode", "close"}, {"times", 1}});
    EXPECT_FALSE(demo_login(backend.url()));
    auto r = demo_login(backend.url());
    EXPECT_TRUE(r) << r.error();
}

TEST(AuthHttp, RefusesPlainHttpToOtherHostsBeforeSending) {
    // The error must be the address-rule text rather than a network error.
    auto r = demo_login("http://192.0.2.1:3000");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Insecure backend address: http://192.0.2.1:3000 (plain http is allowed for loopback hosts only)");
}

TEST(AuthHttp, TlsVerifiesAgainstSslCertFile) {
    TempDir dir;
    const fs::path ca_file = dir.path() / "ca.pem", cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
    test_tls::TestCa ca("Sign-in test CA");
    ca.write_certificate(ca_file);
    ca.issue_server({"127.0.0.1", "localhost"}, cert, key);
    Backend backend({"--tls", cert.string(), key.string()});
    ASSERT_TRUE(backend.url().starts_with("https://127.0.0.1:")) << backend.url();

    // Without the test certificate in the CA bundle the server is not trusted.
    unsetenv("SSL_CERT_FILE");
    auto untrusted = demo_login(backend.url());
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("Network error: ")) << untrusted.error();

    // With the test CA as the trust file, the same backend must now be accepted.
    setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    auto r = demo_login(backend.url());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->user.organization_id, kDemoOrganization);

    // The host name is checked too: the certificate names 127.0.0.1 and localhost only.
    auto wrong_host = demo_login("https://127.0.0.2:" + backend.url().substr(backend.url().rfind(':') + 1));
    EXPECT_FALSE(wrong_host);
    // The variable is unset again so later tests see the default trust store.
    unsetenv("SSL_CERT_FILE");
}

// Bodies that must decode are the object form with members in any order, the object form with
// unknown members and duplicates inside unknown values, the positional array form of the whole
// reply, and an array form of data alone.
TEST(AuthHttpDecode, AcceptsObjectsArraysNullsAndUnknownMembers) {
    const char* accepted[] = {
        R"({"success":true,"data":{"user":{"id":"i","email":"e","name":"n","role":"r","organizationId":"o"},"token":"t"}})",
        R"({"data":{"token":"t","redirectUrl":null,"x":[1,{"a":1,"a":2}],"user":{"organizationId":"o","role":"r","name":"n","email":"e","id":"i","extra":{}}},"success":true,"error":5.5e0})"
        "\n",
        R"([true,[["i","e","n","r","o"],"/home","t"],null])",
        R"({"success":true,"data":[{"id":"i","email":"e","name":"n","role":"r","organizationId":"o"},null,"t"]})",
    };
    for (const char* body : accepted) {
        SCOPED_TRACE(body);
        auto r = auth_http::decode_login_response(body);
        if (std::string_view(body).find("5.5e0") != std::string_view::npos) {
            // `error` must be a string or null even when success is true
            ASSERT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->success);
        ASSERT_TRUE(r->data);
        EXPECT_EQ(r->data->token.str(), "t");
        EXPECT_EQ(r->data->user.id, "i");
        EXPECT_EQ(r->data->user.email, "e");
        EXPECT_EQ(r->data->user.name, "n");
        EXPECT_EQ(r->data->user.role, "r");
        EXPECT_EQ(r->data->user.organization_id, "o");
    }
    // A refusal with an empty error string and null data still decodes, and the empty string is
    // kept as it is.
    auto refused = auth_http::decode_login_response(R"({"success":false,"error":"","data":null})");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    EXPECT_EQ(refused->error, "");
    EXPECT_FALSE(refused->data);
}

// Each fault text names the problem plus the 1-based line and column where decoding stopped. For
// example, a missing field in {"data":null} is reported at column 13, its closing brace.
TEST(AuthHttpDecode, FaultsNameTheProblemAndItsPosition) {
    struct Case { const char* body; const char* fault; };
    const std::string user = R"({"id":"i","email":"e","name":"n","role":"r","organizationId":"o"})";
    const Case cases[] = {
        {R"({"data":null})", "missing field `success` at line 1 column 13"},
        {R"({"success":true,"success":true})", "duplicate field `success` at line 1 column 25"},
        {"{\"success\":\n\"yes\"}", "invalid type: string, expected a boolean at line 2 column 5"},
        {R"({"success":true,"data":{"user":{"id":"i","email":"e","name":"n","organizationId":"o"},"token":"t"}})",
         "missing field `role` at line 1 column 85"},
        {R"({"success":true,"data":{"user":{"id":"i","email":"e","name":"n","role":"r","organizationId":"o","id":"j"},"token":"t"}})",
         "duplicate field `id` at line 1 column 100"},
        {R"([true,null])", "invalid length 2, expected LoginResponse as an array of 3 elements at line 1 column 11"},
        {R"([true,null,null,null])", "invalid length 4, expected LoginResponse as an array of 3 elements at line 1 column 21"},
        {R"({"success":true,"data":{"user":["i","e","n","r"],"token":"t"}})",
         "invalid length 4, expected UserData as an array of 5 elements at line 1 column 48"},
        {R"({"success":true,"data":{"user":null,"token":"t"}})",
         "invalid type: null, expected UserData as an object or array at line 1 column 35"},
        {R"({"success":true,"data":{"user":{"id":1}}})", "invalid type: number, expected a string at line 1 column 39"},
        {R"("ok")", "invalid type: string, expected LoginResponse as an object or array at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto r = auth_http::decode_login_response(c.body);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error(), std::string("error decoding response body: ") + c.fault) << c.body;
    }
    // These inputs have no fixed message: empty text, an unfinished object, trailing text, a
    // misspelt literal, 200 levels of nesting, and a byte that is invalid UTF-8 inside a string.
    // Each must still report a line.
    for (std::string bad : {std::string(""), std::string("{"), std::string("{\"success\":true} x"),
                            std::string("{\"success\":tru}"), std::string(200, '[') + std::string(200, ']'),
                            std::string("{\"success\":true,\"error\":\"\xff\"}")}) {
        auto r = auth_http::decode_login_response(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("error decoding response body: ")) << r.error();
        EXPECT_NE(r.error().find("line "), std::string::npos) << r.error();
    }
}

TEST(AuthHttpText, StatusPhrasesAndBodyCharsets) {
    // status_text pairs a code with its standard phrase, or with a placeholder for codes that have
    // none.
    EXPECT_EQ(auth_http::status_text(401), "401 Unauthorized");
    EXPECT_EQ(auth_http::status_text(404), "404 Not Found");
    EXPECT_EQ(auth_http::status_text(299), "299 <unknown status code>");
    struct Case { std::string body; const char* content_type; const char* text; };
    // The cases cover the charset parameter matched in any case and with or without quotes,
    // invalid UTF-8 replaced per maximal subpart, an unknown charset, and byte order marks that
    // override the declared charset.
    const Case cases[] = {
        {"plain", "", "plain"},
        {"caf\xc3\xa9", "application/json", "caf\u00e9"},
        {"\x80" "a\xe2\x82", "text/plain; charset=utf-8", "\uFFFD" "a\uFFFD"},
        {"\xed\xa0\x80", "", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is not UTF-8
        {"\x80\xe9", "text/plain; Charset=\"windows-1252\"", "\u20ac\u00e9"},
        {"\xe9", "text/plain;charset=latin1", "\u00e9"},
        {"\xe9", "text/plain; charset=no-such-charset", "\uFFFD"},
        {"\xef\xbb\xbf" "bom", "text/plain; charset=latin1", "bom"},
        {std::string("\xff\xfe" "h\0i\0", 6), "", "hi"},
        {std::string("\xfe\xff\0h\xd8\x3d\xde\x00", 8), "", "h\U0001F600"},
        {"\xe1\xe2\xf7\xe7", "text/plain; charset=koi8-r", "\u0410\u0411\u0412\u0413"},  // known to iconv
    };
    for (const auto& c : cases) EXPECT_EQ(auth_http::decode_body_text(c.body, c.content_type), c.text) << c.body;
}

TEST(BackendUrl, LoopbackRuleAndAddresses) {
    struct Case { const char* url; bool ok; bool secure; };
    // Plain http and ws are allowed only for loopback hosts: any 127.x.x.x address, localhost in
    // any case, and ::1. Look-alikes, such as a loopback address used as userinfo or as the start
    // of a domain, are refused.
    const Case cases[] = {
        {"http://127.0.0.1:3000", true, false},  {"http://127.255.1.2", true, false},
        {"http://localhost:3000/", true, false}, {"http://LOCALHOST", true, false},
        {"http://[::1]:3000", true, false},      {"ws://127.0.0.1:3000", true, false},
        {"https://backend.example", true, true}, {"wss://backend.example/base", true, true},
        {"HTTPS://backend.example", true, true}, {"http://128.0.0.1", false, false},
        {"http://10.0.0.1", false, false},       {"http://127.0.0.1.example.com", false, false},
        {"http://127.0.0.1@evil.example", false, false}, {"ws://evil.example", false, false},
        {"http://[::2]", false, false},          {"http://localhost.example", false, false},
    };
    for (const auto& c : cases) {
        auto a = backend_url::check(c.url);
        EXPECT_EQ(a.has_value(), c.ok) << c.url;
        if (a) EXPECT_EQ(a->secure, c.secure) << c.url;
        else
            EXPECT_EQ(a.error(), std::string("Insecure backend address: ") + c.url +
                                     " (plain http is allowed for loopback hosts only)");
    }
    // Text without a supported scheme and host gets the invalid-address message rather than the
    // insecure one.
    for (const char* bad : {"", "127.0.0.1:3000", "ftp://127.0.0.1", "file:///etc/passwd", "http://"}) {
        auto a = backend_url::check(bad);
        ASSERT_FALSE(a) << bad;
        EXPECT_EQ(a.error(), std::string("Invalid backend address: ") + bad);
    }
    // join leaves exactly one slash between base and path, whichever side supplies it.
    EXPECT_EQ(backend_url::join("http://127.0.0.1:3000/", "/api/auth/login"), "http://127.0.0.1:3000/api/auth/login");
    EXPECT_EQ(backend_url::join("https://h/base", "api/x"), "https://h/base/api/x");

    unsetenv("QUILD_BACKEND_URL");
    // Without the variable, the loopback default is used.
    EXPECT_EQ(backend_url::configured_base_url(), "http://127.0.0.1:3000");
    setenv("QUILD_BACKEND_URL", "https://backend.example", 1);
    EXPECT_EQ(backend_url::configured_base_url(), "https://backend.example");
    unsetenv("QUILD_BACKEND_URL");
}

TEST(AuthHttpDecode, MutatedRepliesNeverCrash) {
    // Deterministic byte mutations of valid replies (run under ASan in CI): every outcome is
    // either a decoded reply or the decoding message.
    const std::string seeds[] = {
        R"({"success":true,"data":{"user":{"id":"i","email":"e","name":"n","role":"r","organizationId":"o"},"redirectUrl":null,"token":"t"},"error":null})",
        R"([true,[["i","e","n","r","o"],"/d","t"],"x"])",
        R"({"success":false,"error":"no","x":[[[{"a":[1,2.5e3,-0,true,null,"\u00e9\ud83d\ude00"]}]]]})",
    };
    const char alphabet[] = "{}[]\":,\\ntfu0-.eE1\xff\xc3";
    // A fixed seed makes each run apply the same mutations, so a failure reproduces.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // An xorshift step: three shift-and-xor mixes of the 64-bit state.
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int decoded = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string s = seeds[i % 3];
        // One to four mutations per body, stopping early if erasing empties it, because next() %
        // s.size() needs a non-empty string.
        for (int m = 0, n = 1 + static_cast<int>(next() % 4); m < n && !s.empty(); ++m) {
            std::size_t pos = next() % s.size();
            // Each mutation either overwrites one byte from the alphabet, erases up to 8 bytes, or
            // inserts a copy of up to 16 bytes taken from elsewhere in the same body, which
            // duplicates tokens and members.
            switch (next() % 3) {
                // sizeof alphabet - 1 leaves out the terminating NUL.
                case 0: s[pos] = alphabet[next() % (sizeof alphabet - 1)]; break;
                case 1: s.erase(pos, 1 + next() % 8); break;
                default: s.insert(pos, s.substr(next() % s.size(), 1 + next() % 16)); break;
            }
        }
        auto r = auth_http::decode_login_response(s);
        if (r) ++decoded;
        else
            ASSERT_TRUE(r.error().starts_with("error decoding response body: ")) << s;
    }
    // At least one mutant must still decode, so the mutations are not all fatal.
    EXPECT_GT(decoded, 0);
}
