// The sync engine end to end: a listening engine (as the application runs it) and dialling
// engines with real databases, over TCP and through the dev backend's relay, under faults.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/engine_fixture.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/handshake.hpp"

using namespace std::chrono_literals;
using namespace engine_test;
using sync_engine::SyncStatus;
using Kind = SyncStatus::Kind;

namespace {

// The IPv4 addresses on which something listens on port, from the kernel's socket table.
std::vector<std::string> listening_addresses(std::uint16_t port) {
    std::vector<std::string> out;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        auto colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
        if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        in_addr a{};
        a.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, colon), nullptr, 16));
        out.push_back(inet_ntoa(a));
    }
    return out;
}

}  // namespace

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
    const auto faults = [&] { return relay_control(nlohmann::json::object())["faults"].get<long long>(); };
    ASSERT_TRUE(eventually([&] { return faults() > 0; })) << "no frame was duplicated";
    const auto duplicated = relay_control({{"duplicateEvery", 0}, {"dropEvery", 5}})["faults"].get<long long>();
    ASSERT_TRUE(eventually([&] { return faults() > duplicated; })) << "no frame was dropped";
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
    // The dialling side finds the listener's proof wrong and gives up; the listener drops the
    // connection and goes on listening, without a back-off.
    ASSERT_TRUE(eventually([&] { return sync_engine::engine_status(lb).kind == Kind::Offline; }));
    EXPECT_EQ(sync_engine::engine_status(la).kind, Kind::Connecting);
    EXPECT_NE(sync_test::synced_state(a.app), sync_test::synced_state(b.app));
    lb.stop();
    // Once a peer with the right key comes, the devices converge.
    reopen_engine_connection(b);
    auto good = dial(b, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(eventually([&] { return converged(a, b); }));
}

namespace {

util::Bytes hello_of(const sync_test::Device& d) {
    return sync_handshake::encode_handshake_hello(
        {sync_wire::kProtocolVersion, d.org, util::Bytes(d.id.begin(), d.id.end()), {}});
}

// Sends d's HELLO on fd and reads the listener's REPLY: the listener then waits for the CONFIRM.
void hello_and_reply(int fd, const sync_test::Device& d) {
    ASSERT_TRUE(sync_transport::write_frame(fd, hello_of(d)));
    auto reply = sync_transport::read_frame(fd, {sync_wire::kMaxHandshakeFrameBody, std::chrono::steady_clock::now() + 30s});
    ASSERT_TRUE(reply) << reply.error();
}

bool in_session(const sync_engine::SyncEngineHandle& h) {
    auto k = sync_engine::engine_status(h).kind;
    return k == Kind::Pending || k == Kind::Synced;
}

}  // namespace

// Connections to the listener wait for their first message side by side. One that says nothing,
// one that stops halfway through a frame header and one that sends a HELLO and then falls silent
// hold up an honest peer by the confirm time-out at most, and none of them pushes the engine
// into back-off.
TEST_F(EngineTest, SilentConnectionsDoNotHoldUpAnHonestPeer) {
    sync_test::Device a, b;
    sync_test::create_debtor(a, "Ada", "Lovelace");
    sync_test::create_debtor(b, "Alan", "Turing");
    timing.handshake_timeout = 60s;  // a connection served alone would hold the listener this long
    timing.confirm_timeout = 1s;
    timing.initial_backoff = 30s;    // a back-off would show, in the status and in the delay
    auto port = free_port();
    auto la = listen(a, port);
    int silent = connect_loopback(port);
    int half = connect_loopback(port);
    int hello_only = connect_loopback(port);
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    ASSERT_GE(hello_only, 0);
    ASSERT_EQ(::send(half, "\x00\x02\x00", 3, MSG_NOSIGNAL), 3);
    ASSERT_NO_FATAL_FAILURE(hello_and_reply(hello_only, b));

    const auto asked = std::chrono::steady_clock::now();
    auto lb = dial(b, loopback(port));
    bool offline = false;
    ASSERT_TRUE(eventually([&] {
        offline = offline || sync_engine::engine_status(la).kind == Kind::Offline;
        return in_session(la);
    })) << "the honest peer was never served";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the honest peer was held up";
    EXPECT_FALSE(offline) << "a failed connection pushed the engine into back-off";
    // The peer that fell silent after its HELLO was dropped once its confirm time-out ran out.
    auto dropped = sync_transport::read_frame(hello_only, {sync_wire::kMaxHandshakeFrameBody,
                                                           std::chrono::steady_clock::now() + 30s});
    ASSERT_FALSE(dropped);
    EXPECT_NE(dropped.error().find("end of stream"), std::string::npos) << dropped.error();
    ASSERT_TRUE(eventually([&] { return converged(a, b); }));
    for (int fd : {silent, half, hello_only}) ::close(fd);
    stop_promptly(lb);
    stop_promptly(la);
}

// A stop asked while the engine waits for a handshake message over TCP ends the wait at once:
// the dialling side waiting for a REPLY from a peer that says nothing, the listening side
// waiting for a CONFIRM.
TEST_F(EngineTest, StopIsPromptDuringAHandshakeRead) {
    timing.handshake_timeout = 60s;
    timing.confirm_timeout = 60s;
    sync_test::Device a, b;
    {
        // A server that takes the connection and the HELLO and answers nothing.
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(server, 1), 0);
        ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        auto lb = dial(b, loopback(ntohs(addr.sin_port)));
        int peer = ::accept(server, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        auto hello = sync_transport::read_frame(peer, {sync_wire::kMaxHandshakeFrameBody,
                                                       std::chrono::steady_clock::now() + 30s});
        ASSERT_TRUE(hello) << hello.error();  // the dialler now waits for the REPLY
        stop_promptly(lb);
        ::close(peer);
        ::close(server);
    }
    auto port = free_port();
    auto la = listen(a, port);
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(hello_and_reply(fd, b));  // the listener now waits for the CONFIRM
    stop_promptly(la);
    ::close(fd);
}

// A relay that keeps sending Text and Ping messages but forwards nothing: both engines meet there
// (the listening one announces an address where nothing answers) and wait for a handshake message.
struct ChatteringRelayTest : EngineTest {
    DeadAddress nowhere;
    void SetUp() override { relay_control({{"chatterMs", 50}}); }
    bool met() const {
        auto r = relay_control(nlohmann::json::object());
        return r["paired"].get<long long>() >= 2 && r["faults"].get<long long>() >= 1;  // a HELLO was held
    }
};

// The chatter does not extend the handshake's wait past its time-out.
TEST_F(ChatteringRelayTest, CannotHoldTheHandshakePastItsTimeout) {
    sync_test::Device a, b;
    timing.handshake_timeout = 1s;
    timing.initial_backoff = 30s;  // long enough to see Offline
    auto la = listen(a, free_port(), nowhere.text());
    auto lb = dial(b, std::nullopt);
    ASSERT_TRUE(eventually([&] {
        return sync_engine::engine_status(la).kind == Kind::Offline &&
               sync_engine::engine_status(lb).kind == Kind::Offline;
    })) << "a handshake wait outlived its time-out";
    EXPECT_GE(relay_control(nlohmann::json::object())["faults"].get<long long>(), 1) << "the engines never met";
    stop_promptly(lb);
    stop_promptly(la);
}

// Nor does it hold a stop asked during that wait.
TEST_F(ChatteringRelayTest, StopIsPromptDuringTheHandshake) {
    sync_test::Device a, b;
    timing.handshake_timeout = 60s;
    auto la = listen(a, free_port(), nowhere.text());
    auto lb = dial(b, std::nullopt);
    ASSERT_TRUE(eventually([&] { return met(); })) << "the engines never met on the relay";
    stop_promptly(la);
    stop_promptly(lb);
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
    // The listener takes connections on the loopback address it registers, not on every interface.
    EXPECT_EQ(listening_addresses(port), std::vector<std::string>{"127.0.0.1"});
    // With no backend at all the engine still starts and listens.
    reopen_engine_connection(b);
    const auto lonely_port = free_port();
    sync_engine::SyncEngineConfig cfg2{token, "127.0.0.1:2", {}, lonely_port};
    auto lonely = sync_engine::start_sync_engine(std::move(b.engine), b.org, org_key, device_id(b), std::move(cfg2),
                                                 timing, "http://127.0.0.1:1");
    ASSERT_TRUE(lonely);
    // Its heartbeats fail; it still listens and answers a peer's HELLO.
    int fd = connect_loopback(lonely_port);
    ASSERT_GE(fd, 0);
    ASSERT_NO_FATAL_FAILURE(hello_and_reply(fd, b));
    ::close(fd);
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
