// start_sync_engine, stop_sync_engine and sync_engine_status, the engine's start at unlock and
// its stop at logout. The application runs as quild-test-host, a process of its own on a real
// data directory, with quild-dev-backend as its sync backend; a second device of the
// organisation, a dialling engine on its own database in this process, reaches the host's
// listening engine over loopback. The refused starts, which need hand-made database and
// settings states, run through the dispatcher in this process.
#include "core/app_state.hpp"
#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "sync/wire/enrollment.hpp"
#include "support/sync_fixture.hpp"
#include "sync/engine.hpp"
#include "test_support.hpp"

#include "../../tests/support/dev_backend/dev_backend_client.hpp"
#include "../../tests/support/test_host/test_host_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;
using test_support::make_app;
using test_support::TempDir;

namespace {

constexpr const char* kRegisterPath = "/api/sync/register-endpoint";
constexpr const char* kUnregisterPath = "/api/sync/unregister-endpoint";
const json kDemoLogin = {{"email", "demo@quild.local"}, {"password", "demo-password"}};
const json kUnlock = {{"password", "pw"}};

// A listening TCP socket on 127.0.0.1, on a port the kernel picks.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        socklen_t len = sizeof a;
        if (ok_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// Whether a TCP socket of this machine listens on the port (any IPv4 address). Asked of the
// kernel's table rather than by binding: the connections an engine closed first wait out
// TIME_WAIT on its port and would refuse a bind for a minute although nothing listens.
bool listening_on(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = local.find(':');
        if (colon != std::string::npos && state == "0A" &&
            std::stoul(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

// A port that was free a moment ago.
std::uint16_t free_port() {
    Listener l;
    return l.port();
}

// Polls the condition until it holds or a generous deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::string text = test_support::read_file(p);
    return {text.begin(), text.end()};
}

class BackendTest : public ::testing::Test {
protected:
    // The bodies of the requests the backend has answered on that path, oldest first.
    std::vector<json> bodies_sent_to(const std::string& path) {
        auto log = json::parse(test_backend::post_json(backend_.url() + "/__control", R"({"requests": true})"), nullptr, false);
        std::vector<json> out;
        if (!log.is_object() || !log["requests"].is_array()) return out;
        for (const auto& r : log["requests"])
            if (r.value("path", "") == path) {
                EXPECT_EQ(r.value("method", ""), "POST") << path;
                out.push_back(json::parse(r.value("body", ""), nullptr, false));
            }
        return out;
    }

    DevBackendProcess backend_;
};

// The application in its own quild-test-host process, signed in to the dev backend.
class HostedSyncEngine : public BackendTest {
protected:
    json value(const std::string& cmd, const json& args = json::object()) {
        json r = host_.invoke(cmd, args);
        EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
        return r.value("value", json());
    }
    std::string error_of(const std::string& cmd, const json& args = json::object()) {
        json r = host_.invoke(cmd, args);
        return r["ok"] == false ? r.value("error", "") : "succeeded with " + r.dump();
    }
    std::string status() {
        json s = value("sync_engine_status");
        return s.is_string() ? s.get<std::string>() : s.dump();
    }
    // Signed in and unlocked on a fresh installation, then sync enabled for the organisation.
    void sign_in_and_enable_sync() {
        ASSERT_TRUE(value("login", kDemoLogin).is_string()) << "the session token";
        ASSERT_EQ(value("unlock_database", kUnlock), nullptr);
        EXPECT_EQ(status(), "disabled") << "no organisation key yet: the unlock started no engine";
        ASSERT_EQ(value("enable_sync"), nullptr);
    }

    TempDir dir_;
    TestHostProcess host_{dir_.path() / "host", {"--backend", backend_.url()}};
};

// The application in this process, its backend named in the environment.
class DispatchedSyncEngine : public BackendTest {
protected:
    void SetUp() override { setenv("QUILD_BACKEND_URL", backend_.url().c_str(), 1); }
    void TearDown() override { unsetenv("QUILD_BACKEND_URL"); }
};

}  // namespace

TEST_F(HostedSyncEngine, UnlockWithTheOrganisationKeyStartsTheEngineAndADiallingDeviceSyncsWithIt) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_enable_sync());
    // The second device enrols from the package the first one exports.
    const auto package = dir_.path() / "enrollment.quild";
    const std::string passphrase = "correct horse battery staple";
    ASSERT_EQ(value("export_enrollment_package", {{"passphrase", passphrase}, {"filePath", package.string()}}),
              package.string());
    const std::string org = value("get_organization_id").get<std::string>();
    auto org_key = enrollment::import_enrollment_package(read_bytes(package), passphrase, org);
    ASSERT_TRUE(org_key) << org_key.error();

    // A start on a port in use fails with the bind text and registers nothing; the port is
    // stored all the same, and the unlock's start meets the same socket: one line on standard
    // error, and the rest of the unlock succeeds.
    Listener taken;
    ASSERT_TRUE(taken.ok());
    const std::string port = std::to_string(taken.port());
    const std::string bind_error = error_of("start_sync_engine", {{"listenPort", taken.port()}});
    EXPECT_TRUE(bind_error.starts_with("bind " + port + ": ")) << bind_error;
    EXPECT_NE(bind_error.find(std::strerror(EADDRINUSE)), std::string::npos) << bind_error;
    EXPECT_EQ(status(), "disabled");
    ASSERT_EQ(value("unlock_database", kUnlock), nullptr);
    EXPECT_NE(host_.standard_error().find("auto-start sync engine: " + bind_error + "\n"), std::string::npos)
        << host_.standard_error();
    EXPECT_EQ(value("is_database_unlocked"), true);
    EXPECT_EQ(value("get_debtors"), json::array());
    EXPECT_EQ(status(), "disabled");
    EXPECT_TRUE(bodies_sent_to(kRegisterPath).empty());

    // With the port free, the unlock starts the engine on it, and the engine registers the
    // endpoint from its own loop.
    taken.close();
    ASSERT_EQ(value("unlock_database", kUnlock), nullptr);
    EXPECT_EQ(status(), "connecting");
    EXPECT_TRUE(listening_on(taken.port()));
    ASSERT_TRUE(eventually([&] { return !bodies_sent_to(kRegisterPath).empty(); }));
    auto registered = bodies_sent_to(kRegisterPath);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0]["listenAddress"], "127.0.0.1:" + port);
    const std::string device = registered[0].value("wireDeviceId", "");
    EXPECT_EQ(device.size(), 32u) << registered[0].dump();

    // A second device of the organisation, with a debtor of its own, dials in.
    sync_test::Device b(org);
    const std::string ada = sync_test::create_debtor(b, "Ada", "Lovelace");
    sync_engine::SyncEngineHandle dialler = sync_engine::start_dialling_engine(
        std::move(b.engine), b.org, *org_key, b.id,
        test_backend::login_token(backend_.url(), "agent@quild.local", "agent-password"), {"127.0.0.1:" + port}, {},
        backend_.url());
    EXPECT_TRUE(eventually([&] {
        for (const auto& d : value("get_debtors"))
            if (d.value("id", "") == ada) return d.value("surname", "") == "Lovelace";
        return false;
    })) << value("get_debtors").dump();
    EXPECT_TRUE(eventually([&] { return status() == "synced"; })) << status();

    // Stopped while the peer keeps dialling: the stop returns once the engine thread has ended,
    // and the backend is told the device is gone. The bound stays below the engine's handshake
    // wait (10 s) and backend time-out, so a wait that does not look at the stop flag shows.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(value("stop_sync_engine"), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(status(), "disabled");
    EXPECT_EQ(bodies_sent_to(kUnregisterPath), std::vector<json>{json({{"wireDeviceId", device}})});
    EXPECT_FALSE(listening_on(taken.port())) << "the engine's socket is closed";
    dialler.stop();
    // With no engine running, a stop still tells the backend.
    ASSERT_EQ(value("stop_sync_engine"), nullptr);
    EXPECT_EQ(bodies_sent_to(kUnregisterPath).size(), 2u);
}

TEST_F(HostedSyncEngine, LogoutStopsTheRunningEngineWithoutUnregistering) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_enable_sync());
    const std::uint16_t port = free_port();
    ASSERT_EQ(value("start_sync_engine", {{"listenPort", port}}), nullptr);
    EXPECT_EQ(status(), "connecting");
    EXPECT_EQ(error_of("start_sync_engine", {{"listenPort", 0}}), "Sync engine is already running");
    // An unlock while syncing reopens the database; its start is refused on standard error only
    // and the running engine goes on.
    ASSERT_EQ(value("unlock_database", kUnlock), nullptr);
    EXPECT_NE(host_.standard_error().find("auto-start sync engine: Sync engine is already running\n"), std::string::npos)
        << host_.standard_error();
    EXPECT_NE(status(), "disabled");
    EXPECT_TRUE(listening_on(port)) << "the engine still listens";

    ASSERT_EQ(value("logout"), nullptr);
    EXPECT_EQ(status(), "disabled");
    EXPECT_EQ(value("is_database_unlocked"), false);
    EXPECT_FALSE(listening_on(port)) << "the engine's socket is closed after logout";
    EXPECT_TRUE(bodies_sent_to(kUnregisterPath).empty()) << "logout does not unregister";
    // Signed out and locked: a stop has nothing to tell the backend.
    ASSERT_EQ(value("stop_sync_engine"), nullptr);
    EXPECT_TRUE(bodies_sent_to(kUnregisterPath).empty());
}

TEST_F(DispatchedSyncEngine, RefusedStarts) {
    TempDir dir;
    auto app = make_app(dir.path());
    ASSERT_TRUE(core::setup_app_storage(*app));
    auto error_of = [&](const std::string& cmd, const json& args = json::object()) {
        auto r = core::invoke_and_wait(*app, cmd, args);
        return r ? "succeeded with " + *r : r.error();
    };
    auto status = [&] { return core::invoke_and_wait(*app, "sync_engine_status", json::object()).value_or("?"); };

    EXPECT_EQ(error_of("start_sync_engine", {{"listenPort", 0}}), "Database not unlocked");
    ASSERT_TRUE(core::invoke_and_wait(*app, "login", kDemoLogin));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(core::invoke_and_wait(*app, "unlock_database", kUnlock));
    testing::internal::GetCapturedStdout();
    const std::uint16_t port = free_port();
    EXPECT_EQ(error_of("start_sync_engine", {{"listenPort", port}}), "Organization key not found. Enable sync first.");
    EXPECT_EQ(status(), "\"disabled\"");
    // A key of the wrong length.
    {
        auto g = app->state().db.lock();
        ASSERT_TRUE((**g)->exec("INSERT INTO organization_keys (id, organization_id, key_material, created_at) "
                                "VALUES (1, 'org', X'0102', '2026-01-01T00:00:00Z')"));
    }
    EXPECT_EQ(error_of("start_sync_engine", {{"listenPort", port}}), "Organization key has wrong length");
    EXPECT_EQ(status(), "\"disabled\"");
    // Signed out but unlocked: no token, and a stop sends nothing.
    ASSERT_TRUE(settings::clear_session_keys(*app));
    EXPECT_EQ(error_of("start_sync_engine", {{"listenPort", port}}), "No token found");
    EXPECT_EQ(error_of("stop_sync_engine"), "succeeded with null");
    EXPECT_TRUE(bodies_sent_to(kUnregisterPath).empty());
}

// A backend that takes every request of the engine's start and stop and never answers: the
// unlock that starts the engine does not wait for the registration (the engine makes it from its
// own loop), and stop_sync_engine waits for the unregister call a few seconds at most, never
// holding the database meanwhile.
TEST_F(DispatchedSyncEngine, UnlockAndStopWaitBrieflyForASilentBackendAndNeverHoldTheDatabase) {
    TempDir dir;
    auto app = make_app(dir.path());
    ASSERT_TRUE(core::setup_app_storage(*app));
    auto call = [&](const std::string& cmd, const json& args = json::object()) {
        return core::invoke_and_wait(*app, cmd, args);
    };
    auto unlock = [&] {
        testing::internal::CaptureStdout();
        auto r = call("unlock_database", kUnlock);
        testing::internal::GetCapturedStdout();
        return r;
    };
    ASSERT_TRUE(call("login", kDemoLogin));
    ASSERT_TRUE(unlock());
    ASSERT_TRUE(call("enable_sync"));
    ASSERT_TRUE(call("start_sync_engine", {{"listenPort", free_port()}}));  // stores the port
    ASSERT_TRUE(call("logout"));
    ASSERT_TRUE(call("login", kDemoLogin));
    for (const char* path : {kRegisterPath, kUnregisterPath})
        test_backend::control(backend_.url(), {{"path", path}, {"mode", "pass"}, {"delayMs", 600'000}});

    const std::size_t registered = bodies_sent_to(kRegisterPath).size();
    const auto unlocking = std::chrono::steady_clock::now();
    ASSERT_TRUE(unlock());
    EXPECT_LT(std::chrono::steady_clock::now() - unlocking, 15s) << "the unlock waited for the registration";
    EXPECT_EQ(call("sync_engine_status").value_or("?"), "\"connecting\"");
    ASSERT_TRUE(eventually([&] { return bodies_sent_to(kRegisterPath).size() > registered; }, 60s))
        << "the engine's registration reached the backend";

    std::atomic<bool> stopped{false};
    core::Reply stop_reply;
    const auto asked = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration stop_took{};
    std::thread stopper([&] {
        stop_reply = call("stop_sync_engine");
        stop_took = std::chrono::steady_clock::now() - asked;
        stopped = true;
    });
    // While the backend holds the unregister request, the database answers at once.
    ASSERT_TRUE(eventually([&] { return bodies_sent_to(kUnregisterPath).size() == 1u; }, 60s));
    EXPECT_EQ(call("is_database_unlocked").value_or("?"), "true");
    EXPECT_EQ(call("get_debtors").value_or("?"), "[]");
    EXPECT_FALSE(stopped) << "answered only after the stop had returned";
    stopper.join();
    EXPECT_EQ(stop_reply.value_or(stop_reply.error()), "null");
    EXPECT_LT(stop_took, 15s) << "the unregister call is bounded by a few seconds, not the 30 s request time-out";
    EXPECT_EQ(call("sync_engine_status").value_or("?"), "\"disabled\"");
}
