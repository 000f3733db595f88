// The sync engine end to end: a listening engine (as the application runs it) and dialling
// engines with real databases, over TCP and through the dev backend's relay, under faults.
#include <unistd.h>

#include <thread>

#include "support/engine_fixture.hpp"

using namespace std::chrono_literals;
using namespace engine_test;
using sync_engine::SyncStatus;
using Kind = SyncStatus::Kind;

TEST_F(EngineTest, ListeningAndDiallingEnginesConvergeOverTcp) {
    sync_test::Device a, b;
    std::string d1 = sync_test::create_debtor(a, "Ada", "Lovelace");
    sync_test::create_action(a, d1);
    std::string d2 = sync_test::create_debtor(b, "Alan", "Turing");
    sync_test::update_entity(b, "debtor", d2, {{"email", std::string("alan@example.org")}});
    auto port = free_port();
    auto la = listen(a, port);
    EXPECT_EQ(sync_engine::engine_status(la).kind, Kind::Connecting);
    auto lb = dial(b, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(eventually([&] { return converged(a, b); })) << "devices did not converge";
    EXPECT_TRUE(eventually([&] { return sync_engine::engine_status(la).kind == Kind::Synced; }));
    // Writes made while connected flow too.
    sync_test::create_debtor(b, "Grace", "Hopper");
    ASSERT_TRUE(eventually([&] { return converged(a, b); }));
    // The listening side stops first, so the connection it closed lingers on its port; a restart
    // on that port (a logout followed by an unlock) still binds, and the devices go on syncing.
    la.stop();
    EXPECT_EQ(sync_engine::engine_status(la).kind, Kind::Disabled);
    la.stop();  // a second stop returns at once
    reopen_engine_connection(a);
    auto again = listen(a, port);
    ASSERT_EQ(sync_engine::engine_status(again).kind, Kind::Connecting);
    sync_test::create_debtor(a, "Edsger", "Dijkstra");
    ASSERT_TRUE(eventually([&] { return converged(a, b); }));
    lb.stop();
}

TEST_F(EngineTest, FallsBackToTheRelayWhenTheDirectAddressFails) {
    sync_test::Device a, b;
    sync_test::create_debtor(a, "Ada", "Lovelace");
    sync_test::create_debtor(b, "Alan", "Turing");
    // The listening engine announces an address where nothing answers; the dialler finds it
    // through the backend, fails over TCP, and meets it on the relay.
    DeadAddress nowhere;
    auto la = listen(a, free_port(), nowhere.text());
    auto lb = dial(b, std::nullopt);
    ASSERT_TRUE(eventually([&] { return converged(a, b); })) << "devices did not converge through the relay";
}

TEST_F(EngineTest, ThreeDevicesConvergeThroughSequentialSessions) {
    sync_test::Device a, b, c;
    sync_test::create_debtor(a, "A", "One");
    sync_test::create_debtor(b, "B", "Two");
    sync_test::create_debtor(c, "C", "Three");
    auto port = free_port();
    auto address = "127.0.0.1:" + std::to_string(port);
    auto la = listen(a, port);
    {
        auto lb = dial(b, address);
        ASSERT_TRUE(eventually([&] { return converged(a, b); }));
    }
    {
        auto lc = dial(c, address);
        ASSERT_TRUE(eventually([&] { return converged(a, c); }));
    }
    reopen_engine_connection(b);
    auto lb = dial(b, address);
    ASSERT_TRUE(eventually([&] { return converged(a, b) && converged(b, c); }));
}

TEST_F(EngineTest, DuplicatedAndDroppedRelayFramesStillConverge) {
    sync_test::Device a, b;
    for (int i = 0; i < 30; ++i) sync_test::create_debtor(a, "A" + std::to_string(i), "X");
    for (int i = 0; i < 30; ++i) sync_test::create_debtor(b, "B" + std::to_string(i), "Y");
    relay_control({{"duplicateEvery", 3}});
    DeadAddress nowhere;
    auto la = listen(a, free_port(), nowhere.text());
    auto lb = dial(b, std::nullopt);
    // Repeated events are answered as already known; events or acknowledgements that were dropped
    // are offered again in later cycles (or after a reconnect when a handshake frame was lost).
    relay_control({{"duplicateEvery", 0}, {"dropEvery", 5}});
    std::this_thread::sleep_for(500ms);
    relay_control({{"reset", true}});
    ASSERT_TRUE(eventually([&] { return converged(a, b); }, 90s));
}

TEST_F(EngineTest, WrongKeyIsRefusedAndNothingIsExchanged) {
    sync_test::Device a, b;
    sync_test::create_debtor(a, "Ada", "Lovelace");
    sync_test::create_debtor(b, "Alan", "Turing");
    auto port = free_port();
    auto la = listen(a, port);
    util::SecretBytes other_key{util::random_bytes(32)};
    auto lb = dial(b, "127.0.0.1:" + std::to_string(port), &other_key);
    ASSERT_TRUE(eventually([&] { return sync_engine::engine_status(la).kind == Kind::Offline; }));
    EXPECT_NE(sync_test::synced_state(a.app), sync_test::synced_state(b.app));
    lb.stop();
    // Once a peer with the right key comes, the devices converge.
    reopen_engine_connection(b);
    auto good = dial(b, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(eventually([&] { return converged(a, b); }));
}

TEST_F(EngineTest, SilentPeerCannotHoldTheEngineAndStopIsPrompt) {
    sync_test::Device a;
    auto port = free_port();
    timing.handshake_timeout = 500ms;
    timing.initial_backoff = 2s;  // long enough to see Offline after the failed handshake
    auto la = listen(a, port);
    // Connects and says nothing: the handshake wait ends, the engine goes on.
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(eventually([&] { return sync_engine::engine_status(la).kind == Kind::Offline; }));
    ::close(fd);
    // A heartbeat that hangs at the backend does not hold stop.
    test_backend::control(backend.url(), {{"path", "/api/sync/heartbeat"}, {"mode", "pass"}, {"delayMs", 120'000}});
    std::this_thread::sleep_for(1s);
    stop_promptly(la);
}

TEST_F(EngineTest, BindFailureAndUnreachableBackend) {
    sync_test::Device a, b;
    auto port = free_port();
    auto la = listen(a, port);
    sync_engine::SyncEngineConfig cfg{token, "127.0.0.1:1", {}, port};
    auto second = sync_engine::start_sync_engine(std::move(b.engine), b.org, org_key, device_id(b), std::move(cfg),
                                                 timing, backend.url());
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("bind " + std::to_string(port) + ": ")) << second.error();
    // With no backend at all the engine still starts and listens.
    reopen_engine_connection(b);
    sync_engine::SyncEngineConfig cfg2{token, "127.0.0.1:2", {}, free_port()};
    auto lonely = sync_engine::start_sync_engine(std::move(b.engine), b.org, org_key, device_id(b), std::move(cfg2),
                                                 timing, "http://127.0.0.1:1");
    ASSERT_TRUE(lonely);
    std::this_thread::sleep_for(700ms);  // heartbeats fail; the engine keeps listening
    EXPECT_EQ(sync_engine::engine_status(*lonely).kind, Kind::Connecting);
    lonely->stop();
    EXPECT_EQ(sync_engine::engine_status(*lonely).kind, Kind::Disabled);
}

// The start never waits for the backend: the engine registers its endpoint from its own loop,
// each attempt bounded, and tries again a heartbeat interval after a failure until the backend
// takes it; heartbeats follow. A registration that hangs does not hold stop.
TEST_F(EngineTest, RegistrationRunsInTheEngineLoopAndIsRetriedUntilTheBackendTakesIt) {
    const std::string register_path = "/api/sync/register-endpoint";
    auto requests_to = [&](const std::string& path) {
        auto log = nlohmann::json::parse(test_backend::post_json(backend.url() + "/__control", R"({"requests":true})"));
        int n = 0;
        for (const auto& r : log["requests"]) n += r.value("path", "") == path;
        return n;
    };
    sync_test::Device a, b;
    timing.register_timeout = 500ms;
    // The first registration is taken and never answered.
    test_backend::control(backend.url(), {{"path", register_path}, {"mode", "pass"}, {"delayMs", 600'000}, {"times", 1}});
    const auto asked = std::chrono::steady_clock::now();
    auto la = listen(a, free_port());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the start waited for the backend";
    EXPECT_EQ(sync_engine::engine_status(la).kind, Kind::Connecting);
    ASSERT_TRUE(eventually([&] { return requests_to(register_path) == 2; })) << "the registration was not tried again";
    ASSERT_TRUE(eventually([&] { return requests_to("/api/sync/heartbeat") >= 1; })) << "no heartbeat after it";
    EXPECT_EQ(requests_to(register_path), 2) << "registered once, then only heartbeats";
    stop_promptly(la);

    // Every registration hangs, each for longer than any test: stop still ends the engine.
    test_backend::control(backend.url(), {{"path", register_path}, {"mode", "pass"}, {"delayMs", 600'000}});
    timing.register_timeout = 600s;
    const int before = requests_to(register_path);
    auto lb = listen(b, free_port());
    ASSERT_TRUE(eventually([&] { return requests_to(register_path) > before; }));
    stop_promptly(lb);
}
