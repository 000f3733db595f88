// start_sync_engine, stop_sync_engine and sync_engine_status, and the engine's start at unlock
// and stop at logout, through the dispatcher on real databases with quild-dev-backend as the
// sync backend. A second device dials the listening engine over loopback and its records show
// up in get_debtors.
#include "core/app_state.hpp"
#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "db.hpp"
#include "sync_engine.hpp"
#include "sync_events.hpp"
#include "test_support.hpp"
#include "util/encoding.hpp"

#include "../../tests/support/dev_backend/dev_backend_process.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../tests/support/dev_backend/dev_backend_client.hpp"
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
using test_support::make_app;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string kOrg = "8f14e45f-ceea-4e7a-9c1b-3a7d2b5e6f01";
constexpr const char* kUnregisterPath = "/api/sync/unregister-endpoint";


// A listening TCP socket on 127.0.0.1 (port 0: any free port).
class Listener {
public:
    explicit Listener(std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connections of an engine that has gone may linger in TIME_WAIT on the port; they do
        // not count as the port being in use. A listening socket still does.
        int one = 1;
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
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

// A port that was free a moment ago.
std::uint16_t free_port() {
    Listener l;
    return l.port();
}

// Polls the condition until it holds or a generous deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// One installation signed in to the dev backend.
class Device {
public:
    Device() {
        app_ = make_app(dir_.path());
        EXPECT_TRUE(core::setup_app_storage(*app_));
    }
    core::Reply call(const std::string& cmd, const json& args = json::object()) {
        return core::invoke_and_wait(*app_, cmd, args);
    }
    json value(const std::string& cmd, const json& args = json::object()) {
        auto r = call(cmd, args);
        EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error());
        return r ? json::parse(*r) : json();
    }
    std::string error_of(const std::string& cmd, const json& args = json::object()) {
        auto r = call(cmd, args);
        return r ? "succeeded with " + *r : r.error();
    }
    void sign_in(const std::string& email = "demo@quild.local", const std::string& password = "demo-password") {
        auto r = call("login", {{"email", email}, {"password", password}});
        ASSERT_TRUE(r) << r.error();
    }
    // Unlocks with the password; returns what the unlock wrote to standard error.
    std::string unlock() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto r = call("unlock_database", {{"password", "pw"}});
        testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r) << r.error();
        return err;
    }
    std::string status() { return value("sync_engine_status").get<std::string>(); }
    // The device id of this installation, as lower-case hex.
    std::string device_id_hex() {
        auto g = app_->state().db.lock();
        auto st = (**g)->prepare("SELECT device_id FROM sync_state LIMIT 1");
        auto row = st->step();
        if (!row || !*row) return "";
        return util::to_hex(st->column_blob(0));
    }
    std::vector<std::uint8_t> organization_key() {
        auto g = app_->state().db.lock();
        auto st = (**g)->prepare("SELECT key_material FROM organization_keys WHERE id = 1");
        auto row = st->step();
        return row && *row ? st->column_blob(0) : std::vector<std::uint8_t>{};
    }
    void store_organization_key(const std::vector<std::uint8_t>& key) {
        auto g = app_->state().db.lock();
        auto st = (**g)->prepare(
            "INSERT INTO organization_keys (id, organization_id, key_material, created_at) VALUES (1, ?1, ?2, ?3)");
        ASSERT_TRUE(st->bind(1, kOrg));
        ASSERT_TRUE(st->bind_blob(2, key));
        ASSERT_TRUE(st->bind(3, std::string_view("2026-01-01T00:00:00Z")));
        ASSERT_TRUE(st->run());
    }
    // A second connection to this installation's database, as the engine gets one.
    util::sql::Connection open_second_connection() {
        std::string key;
        {
            auto g = app_->state().db_key.lock();
            key = (**g)->str();
        }
        auto c = db::init_db(*app_->storage(), key);
        EXPECT_TRUE(c) << c.error();
        return std::move(*c);
    }
    json settings_file() { return json::parse(read_file(dir_.path() / "data-home" / "settings.dat")); }
    core::App& app() { return *app_; }

private:
    TempDir dir_;
    std::unique_ptr<core::App> app_;
};

class SyncEngineCommands : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUILD_BACKEND_URL", backend_.url().c_str(), 1); }
    void TearDown() override { unsetenv("QUILD_BACKEND_URL"); }

    json requests() {
        auto r = json::parse(test_backend::post_json(backend_.url() + "/__control", R"({"requests": true})"), nullptr, false);
        return r.is_object() && r.contains("requests") ? r["requests"] : json::array();
    }
    std::vector<json> requests_to(const std::string& path) {
        std::vector<json> out;
        for (const auto& r : requests())
            if (r.value("path", "") == path) out.push_back(r);
        return out;
    }
    // A signed-in, unlocked device whose organisation has a sync key.
    void ready(Device& d) {
        d.sign_in();
        d.unlock();
        ASSERT_EQ(d.value("enable_sync"), nullptr);
    }

    DevBackendProcess backend_;
};

}  // namespace

TEST_F(SyncEngineCommands, ListeningEngineTakesTheDiallersRecordsAndUnregistersAtStop) {
    Device a;
    ASSERT_NO_FATAL_FAILURE(ready(a));
    const std::uint16_t port = free_port();
    EXPECT_EQ(a.status(), "disabled");
    ASSERT_EQ(a.value("start_sync_engine", {{"listenPort", port}}), nullptr);
    EXPECT_EQ(a.status(), "connecting");
    EXPECT_EQ(a.settings_file()["listen_port"], port);
    EXPECT_EQ(a.error_of("start_sync_engine", {{"listenPort", 0}}), "Sync engine is already running");
    const std::string a_device = a.device_id_hex();
    ASSERT_EQ(a_device.size(), 32u);
    // The start registered the endpoint on the port, on loopback.
    auto registered = requests_to("/api/sync/register-endpoint");
    ASSERT_FALSE(registered.empty());
    json reg_body = json::parse(registered.back()["body"].get<std::string>(), nullptr, false);
    EXPECT_EQ(reg_body["wireDeviceId"], a_device);
    EXPECT_EQ(reg_body["listenAddress"], "127.0.0.1:" + std::to_string(port));

    // A second device of the organisation with a debtor of its own dials in.
    Device b;
    b.sign_in("agent@quild.local", "agent-password");
    b.unlock();
    b.store_organization_key(a.organization_key());
    json ada = b.value("insert_debtor", {{"input", {{"name", "Ada"}, {"surname", "Lovelace"}, {"data", {{"city", "London"}}}}}});
    ASSERT_TRUE(ada.is_object());
    util::sql::Connection b_conn = b.open_second_connection();
    auto b_device = sync_events::ensure_sync_state(b_conn, kOrg);
    ASSERT_TRUE(b_device) << b_device.error();
    sync_engine::DialOptions dial;
    dial.manual_peer_address = "127.0.0.1:" + std::to_string(port);
    sync_engine::SyncEngineHandle dialler = sync_engine::start_dialling_engine(
        std::move(b_conn), kOrg, util::SecretBytes(a.organization_key()), *b_device,
        settings::get_auth_token(b.app())->str(), dial, {}, backend_.url());

    EXPECT_TRUE(eventually([&] {
        json debtors = a.value("get_debtors");
        for (const auto& d : debtors)
            if (d.value("id", "") == ada["id"]) return d.value("surname", "") == "Lovelace";
        return false;
    })) << a.value("get_debtors").dump();
    EXPECT_TRUE(eventually([&] { return a.status() == "synced"; })) << a.status();
    dialler.stop();

    ASSERT_EQ(a.value("stop_sync_engine"), nullptr);
    EXPECT_EQ(a.status(), "disabled");
    auto unregistered = requests_to(kUnregisterPath);
    ASSERT_EQ(unregistered.size(), 1u);
    EXPECT_EQ(unregistered[0]["method"], "POST");
    EXPECT_EQ(json::parse(unregistered[0]["body"].get<std::string>(), nullptr, false), json({{"wireDeviceId", a_device}}));
    // The listening socket is gone with the engine.
    EXPECT_TRUE(Listener(port).ok());
    // Stopping again (no engine) still tells the backend.
    ASSERT_EQ(a.value("stop_sync_engine"), nullptr);
    EXPECT_EQ(requests_to(kUnregisterPath).size(), 2u);
}

TEST_F(SyncEngineCommands, UnlockStartsTheEngineOnTheStoredPortAndLogoutStopsIt) {
    Device a;
    ASSERT_NO_FATAL_FAILURE(ready(a));
    // No engine without a key: unlock of a fresh device started nothing.
    const std::uint16_t port = free_port();
    ASSERT_EQ(a.value("start_sync_engine", {{"listenPort", port}}), nullptr);
    ASSERT_EQ(a.value("stop_sync_engine"), nullptr);

    // Unlocking again while the key exists starts the engine on the stored port.
    EXPECT_EQ(a.unlock().find("auto-start sync engine"), std::string::npos);
    EXPECT_NE(a.status(), "disabled");
    EXPECT_FALSE(Listener(port).ok()) << "the engine listens on the stored port";
    // A second unlock while syncing: the start is refused, only on standard error.
    EXPECT_NE(a.unlock().find("auto-start sync engine: Sync engine is already running\n"), std::string::npos);
    const auto unregister_before = requests_to(kUnregisterPath).size();

    ASSERT_EQ(a.value("logout"), nullptr);
    EXPECT_EQ(a.status(), "disabled");
    EXPECT_TRUE(Listener(port).ok()) << "the engine's socket is closed after logout";
    EXPECT_EQ(requests_to(kUnregisterPath).size(), unregister_before) << "logout does not unregister";
    // Signed out, locked, no engine: stop has nothing to tell the backend.
    ASSERT_EQ(a.value("stop_sync_engine"), nullptr);
    EXPECT_EQ(requests_to(kUnregisterPath).size(), unregister_before);
}

TEST_F(SyncEngineCommands, PortInUseFailsTheStartButNotTheUnlock) {
    Device a;
    ASSERT_NO_FATAL_FAILURE(ready(a));
    Listener taken;
    ASSERT_TRUE(taken.ok());
    const std::string prefix = "bind " + std::to_string(taken.port()) + ": ";
    std::string err = a.error_of("start_sync_engine", {{"listenPort", taken.port()}});
    EXPECT_TRUE(err.starts_with(prefix)) << err;
    EXPECT_GT(err.size(), prefix.size());
    EXPECT_EQ(a.status(), "disabled");
    // The port was stored all the same; the unlock's auto-start meets the same socket.
    EXPECT_EQ(a.settings_file()["listen_port"], taken.port());
    std::string stderr_text = a.unlock();
    EXPECT_TRUE(stderr_text.starts_with("auto-start sync engine: " + prefix)) << stderr_text;
    EXPECT_EQ(a.value("is_database_unlocked"), true);
    EXPECT_EQ(a.status(), "disabled");
    // Once the port is free the engine starts.
    taken.close();
    ASSERT_EQ(a.value("start_sync_engine", {{"listenPort", 0}}), nullptr);
    EXPECT_EQ(a.status(), "connecting");
    ASSERT_EQ(a.value("stop_sync_engine"), nullptr);
}

TEST_F(SyncEngineCommands, RefusedStarts) {
    Device a;
    EXPECT_EQ(a.error_of("start_sync_engine", {{"listenPort", 0}}), "Database not unlocked");
    a.sign_in();
    a.unlock();
    const std::uint16_t port = free_port();
    EXPECT_EQ(a.error_of("start_sync_engine", {{"listenPort", port}}), "Organization key not found. Enable sync first.");
    EXPECT_EQ(a.status(), "disabled");
    // A key of the wrong length.
    {
        auto g = a.app().state().db.lock();
        ASSERT_TRUE((**g)->exec("INSERT INTO organization_keys (id, organization_id, key_material, created_at) "
                                "VALUES (1, '" + kOrg + "', X'0102', '2026-01-01T00:00:00Z')"));
    }
    EXPECT_EQ(a.error_of("start_sync_engine", {{"listenPort", port}}), "Organization key has wrong length");
    EXPECT_EQ(a.status(), "disabled");
    // Signed out but unlocked: no token.
    ASSERT_TRUE(settings::clear_session_keys(a.app()));
    EXPECT_EQ(a.error_of("start_sync_engine", {{"listenPort", port}}), "No token found");
    // No token: stop sends nothing.
    ASSERT_EQ(a.value("stop_sync_engine"), nullptr);
    EXPECT_TRUE(requests_to(kUnregisterPath).empty());
}
