// The embedded front end and the plug-in commands as quild-test-host serves them over loopback
// HTTP: the same asset table, serving rule, policy header and bridge core as the window.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/assets.hpp"
#include "support/temp_dir.hpp"

#include "../../tests/support/test_host/test_host_process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts quild-test-host in its own temporary directory and talks to it over loopback HTTP with
// libcurl. request collects the status, the lower-cased headers and the body through two
// callbacks, and leaves the status at 0 when the transfer fails. One test requests every file of
// the built front end, plus fallback paths, and checks each body, content type and, for HTML, the
// policy header. The other drives commands through host.invoke and sets the save dialog's answer
// through the /__test/save-dialog endpoint.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// quild-test-host on a temporary directory of its own, removed after it.
class Host : private test_support::TempDir, public TestHostProcess {
public:
    // Bases are built in declaration order, so the directory exists before the process is given
    // its path. They are destroyed in reverse, so the process ends before the directory is
    // removed.
    Host() : TempDir("quild-host"), TestHostProcess(TempDir::path()) {}
};

// A status of 0 means no response was received.
struct Response {
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// Returns the full byte count; libcurl treats any other return as a write error and aborts the
// transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// The status line and the blank line have no colon and are skipped. A repeated header name keeps
// its last value. Only leading spaces and trailing CR/LF are removed from the value.
size_t collect_header(char* data, size_t size, size_t n, void* out) {
    std::string line(data, size * n);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * n;
}

// body must outlive curl_easy_perform, because CURLOPT_POSTFIELDS keeps only the pointer.
// PATH_AS_IS sends paths such as "/%FF" or a trailing "/" without libcurl normalising dot
// segments. NOSIGNAL avoids signals for the 120-second timeout.
Response request(const std::string& url, const std::string& body = "", bool post = false) {
    Response r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (post) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    // The status is read only after a completed transfer, so a failed one leaves 0.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    return r;
}

// The reply shape for a failed command, as the bridge envelopes it.
json failure(const std::string& text) { return json{{"ok", false}, {"error", text}}; }

// Each regular file is requested at its own path and again with one trailing slash. Unknown
// routes, query strings, invalid percent-encoding and a directory path are expected to answer
// index.html.
TEST(ShellTestHost, ServesTheEmbeddedFrontEndAsTheWindowDoes) {
    Host host;
    const fs::path dist = QUILD_TEST_DIST_DIR;
    const std::string page = read_file(dist / "index.html");
    ASSERT_FALSE(page.empty());

    std::vector<std::pair<std::string, std::string>> assets;  // request path -> file it must answer
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file()) {
            // For example, dist/assets/x.js gives the key "/assets/x.js", with '/' separators on
            // any platform.
            const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
            assets.emplace_back(key, key);
            assets.emplace_back(key + "/", key);  // one trailing "/" is dropped
        }
    for (const char* fallback : {"/", "/collections/7d0f3c1e", "/favicon.svg", "/api/status", "/dashboard?x=1",
                                 "/%FF", "/assets/"})
        assets.emplace_back(fallback, "/index.html");

    for (const auto& [path, file] : assets) {
        Response r = request(host.url() + path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, read_file(dist / file.substr(1))) << path;
        EXPECT_EQ(r.headers["content-type"], assets::content_type_for(file)) << path;
        const bool html = file.ends_with(".html");
        // Only HTML answers carry the policy header; the header must list each embedded global
        // script hash right after 'self'.
        EXPECT_EQ(r.headers.contains("content-security-policy"), html) << path;
        if (html) {
            const std::string& csp = r.headers["content-security-policy"];
            for (const auto& hash : assets::embedded_table().global_script_hashes)
                EXPECT_NE(csp.find("script-src 'self' " + hash), std::string::npos) << csp;
            EXPECT_NE(csp.find("object-src 'none'"), std::string::npos) << csp;
        }
    }
    // Only the types the front end is made of.
    for (const auto& [path, file] : assets) {
        const std::string type = assets::content_type_for(file);
        EXPECT_TRUE(type == "text/html" || type == "text/css" || type == "text/javascript") << file;
    }
}

// The save answer is null until set, takes the posted string, goes back to null when the posted
// path is null, and a non-string path is refused with 400.
TEST(ShellTestHost, PluginCommandsPassThePermissionCheck) {
    Host host;
    const std::string appdata = host.data_dir().string();

    // The save dialog answers what the test set, null until then.
    EXPECT_EQ(host.invoke("plugin:dialog|save", {{"options", {{"defaultPath", "quild-enrollment.quild"}}}}),
              (json{{"ok", true}, {"value", nullptr}}));
    const Response set = request(host.url() + "/__test/save-dialog", R"({"path":"/tmp/out/pkg.quild"})", true);
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(host.invoke("plugin:dialog|save", json::object()), (json{{"ok", true}, {"value", "/tmp/out/pkg.quild"}}));
    EXPECT_EQ(request(host.url() + "/__test/save-dialog", R"({"path":null})", true).status, 200);
    EXPECT_EQ(host.invoke("plugin:dialog|save", json::object()), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(request(host.url() + "/__test/save-dialog", R"({"path":3})", true).status, 400);

    struct Case {
        std::string cmd;
        json args;
        json reply;
    };
    // ACL refusals, a granted but unimplemented command, a data-directory file that passes the
    // scope, a file one level too deep, and two application failures, each compared with the whole
    // envelope.
    const Case cases[] = {
        {"plugin:window|close", json::object(), failure("Command plugin:window|close not allowed by ACL")},
        {"plugin:app|exit", json::object(), failure("Command plugin:app|exit not allowed by ACL")},
        {"plugin:dialog|open", json::object(), failure("Command plugin:dialog|open is not available")},
        {"plugin:fs|read_text_file", {{"path", appdata + "/settings.dat"}},
         failure("Command plugin:fs|read_text_file is not available")},
        {"plugin:fs|read_text_file", {{"path", appdata + "/data/quild-client.db"}},
         failure("forbidden path: " + appdata + "/data/quild-client.db")},
        {"get_auth_token", json::object(), failure("No token found")},
        {"no_such_command", json::object(), failure("Command no_such_command not found")},
    };
    for (const auto& c : cases) EXPECT_EQ(host.invoke(c.cmd, c.args), c.reply) << c.cmd;
}

}  // namespace
