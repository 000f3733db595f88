// The embedded front end and the plug-in commands as quild-test-host serves them over loopback
// HTTP: the same asset table, serving rule, policy header and bridge core as the window.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/assets.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Host {
public:
    Host() {
        char tmpl[] = "/tmp/quild-host-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        dir_ = tmpl;
        const char* bin_dir = std::getenv("QUILD_TEST_BIN_DIR");
        const std::string bin = std::string(bin_dir ? bin_dir : "build/bin") + "/quild-test-host";
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
            const std::string data = (dir_ / "data").string();
            ::execl(bin.c_str(), bin.c_str(), "--data-dir", data.c_str(), "--port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 60000) > 0) {
            char buf[256];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        const std::string prefix = "listening http://127.0.0.1:";
        if (line.starts_with(prefix)) base_ = "http://127.0.0.1:" + line.substr(prefix.size(), line.find('\n') - prefix.size());
    }
    ~Host() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    const std::string& base() const { return base_; }
    const fs::path& data_dir() const { return dir_; }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    std::string base_;
};

struct Response {
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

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
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    return r;
}

json invoke(const Host& h, const std::string& cmd, const json& args = json::object()) {
    const Response r = request(h.base() + "/invoke", json{{"cmd", cmd}, {"args", args}}.dump(), true);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
}

json failure(const std::string& text) { return json{{"ok", false}, {"error", text}}; }

TEST(ShellTestHost, ServesTheEmbeddedFrontEndAsTheWindowDoes) {
    Host host;
    ASSERT_FALSE(host.base().empty());
    const fs::path dist = QUILD_TEST_DIST_DIR;
    const std::string page = read_file(dist / "index.html");
    ASSERT_FALSE(page.empty());

    std::vector<std::pair<std::string, std::string>> assets;  // request path -> file it must answer
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file()) {
            const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
            assets.emplace_back(key, key);
            assets.emplace_back(key + "/", key);  // one trailing "/" is dropped
        }
    for (const char* fallback : {"/", "/collections/7d0f3c1e", "/favicon.svg", "/api/status", "/dashboard?x=1",
                                 "/%FF", "/assets/"})
        assets.emplace_back(fallback, "/index.html");

    for (const auto& [path, file] : assets) {
        Response r = request(host.base() + path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, read_file(dist / file.substr(1))) << path;
        EXPECT_EQ(r.headers["content-type"], assets::content_type_for(file)) << path;
        const bool html = file.ends_with(".html");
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

TEST(ShellTestHost, PluginCommandsPassThePermissionCheck) {
    Host host;
    ASSERT_FALSE(host.base().empty());
    const std::string appdata = host.data_dir().string() + "/data";

    // The save dialog answers what the test set, null until then.
    EXPECT_EQ(invoke(host, "plugin:dialog|save", {{"options", {{"defaultPath", "quild-enrollment.quild"}}}}),
              (json{{"ok", true}, {"value", nullptr}}));
    const Response set = request(host.base() + "/__test/save-dialog", R"({"path":"/tmp/out/pkg.quild"})", true);
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(invoke(host, "plugin:dialog|save", json::object()), (json{{"ok", true}, {"value", "/tmp/out/pkg.quild"}}));
    EXPECT_EQ(request(host.base() + "/__test/save-dialog", R"({"path":null})", true).status, 200);
    EXPECT_EQ(invoke(host, "plugin:dialog|save", json::object()), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(request(host.base() + "/__test/save-dialog", R"({"path":3})", true).status, 400);

    struct Case {
        std::string cmd;
        json args;
        json reply;
    };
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
    for (const auto& c : cases) EXPECT_EQ(invoke(host, c.cmd, c.args), c.reply) << c.cmd;
}

}  // namespace
