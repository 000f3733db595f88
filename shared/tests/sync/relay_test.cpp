// Relay client: URL derivation, the open message and the pairing marker.
#include <gtest/gtest.h>

#include "sync/relay.hpp"
#include "util/result.hpp"

#include <atomic>
#include <thread>
#include <utility>

using namespace sync_relay;

// Each case traces one derivation: trailing slashes are dropped, "http" becomes "ws" and "https"
// becomes "wss", a "ws" base is kept, and "/api/sync/relay" is appended after any base path.
// Upper-case "HTTP" is left as written, and an empty base gives the bare path.
TEST(SyncRelay, UrlFromBaseAddress) {
    struct Case { const char* base; const char* url; };
    for (auto c : {Case{"http://127.0.0.1:3000", "ws://127.0.0.1:3000/api/sync/relay"},
                   Case{"http://127.0.0.1:3000///", "ws://127.0.0.1:3000/api/sync/relay"},
                   Case{"https://sync.example.org", "wss://sync.example.org/api/sync/relay"},
                   Case{"https://h/base/", "wss://h/base/api/sync/relay"},
                   Case{"ws://h:1", "ws://h:1/api/sync/relay"},
                   Case{"HTTP://h:1", "HTTP://h:1/api/sync/relay"},
                   Case{"", "/api/sync/relay"}})
        EXPECT_EQ(relay_url(c.base), c.url) << c.base;
}

// Members come out sorted by name, so "targetWireDeviceId" sits between "jwt" and "type". It is
// left out entirely when no target is given, and a quote inside the token is escaped.
TEST(SyncRelay, OpenMessageMembersInByteOrder) {
    EXPECT_EQ(open_message("t\"k", "aa", std::nullopt), R"({"jwt":"t\"k","type":"open","wireDeviceId":"aa"})");
    EXPECT_EQ(open_message("t", "aa", "bb"), R"({"jwt":"t","targetWireDeviceId":"bb","type":"open","wireDeviceId":"aa"})");
}

// Any text containing the quoted lower-case word "paired" counts as the marker, even outside JSON.
// An unquoted or capitalised word does not, and neither does empty text.
TEST(SyncRelay, PairingMarker) {
    EXPECT_TRUE(is_pairing_text(R"({"type":"paired"})"));
    EXPECT_TRUE(is_pairing_text(R"({"paired":true})"));
    EXPECT_TRUE(is_pairing_text(R"(xx "paired" yy)"));
    EXPECT_FALSE(is_pairing_text(R"({"type":paired})"));
    EXPECT_FALSE(is_pairing_text(R"({"type":"Paired"})"));
    EXPECT_FALSE(is_pairing_text(""));
}

// Every connect failure is prefixed with "relay connect " and the derived URL. An empty base
// therefore shows only the path, and an "http" base is refused as insecure in this same step.
TEST(SyncRelay, EmptyOrRefusedBaseAddressFailsInConnectStep) {
    auto r = relay_listen("", "t", "aa");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("relay connect /api/sync/relay: ")) << r.error();
    auto insecure = relay_dial("http://example.org", "t", "aa", "bb");
    ASSERT_FALSE(insecure);
    EXPECT_TRUE(insecure.error().starts_with("relay connect ws://example.org/api/sync/relay: Insecure backend address"))
        << insecure.error();
    // Nothing listens on port 1 of loopback.
    auto refused = relay_dial("http://127.0.0.1:1", "t", "aa", "bb");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("relay connect ws://127.0.0.1:1/api/sync/relay: ")) << refused.error();
}

// ---- against the dev backend's relay ---------------------------------------------------------

#include "../../tests/support/dev_backend/dev_backend_client.hpp"

namespace {

// A fresh dev backend process is started per test. `token` logs in against `backend.url()`, so
// `backend` must stay declared before it.
struct Relay : ::testing::Test {
    DevBackendProcess backend;
    std::string token = test_backend::login_token(backend.url());

    // Polls until paired (bounded), as the engine does on its ticks.
    RelayConnection wait_paired(RelayPairingWaiter& w) {
        // At most 1000 polls 10 ms apart, roughly ten seconds. An error ends the wait with an
        // empty connection, and an empty optional means not yet paired.
        for (int i = 0; i < 1000; ++i) {
            auto r = poll_pairing(w);
            EXPECT_TRUE(r) << r.error();
            if (!r) return {};
            if (*r) return std::move(**r);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "never paired";
        return {};
    }

    // Dials "aa" as "bb" while the listening side waits for the pairing: the listening side's
    // connection, and the dial's result.
    std::pair<RelayConnection, util::Result<RelayConnection>> pair_with(RelayPairingWaiter& w) {
        // The dial blocks until pairing, so it runs on its own thread while this thread polls the
        // waiter. `dialled` is read only after `join`, so the two threads never touch it at once.
        std::optional<util::Result<RelayConnection>> dialled;
        std::thread dialler([&] { dialled = relay_dial(backend.url(), token, "bb", "aa"); });
        RelayConnection listener = wait_paired(w);
        dialler.join();
        return {std::move(listener), std::move(*dialled)};
    }
};

// Copies the characters of `s` into a byte buffer so tests can compare them with received data.
util::Bytes bytes(std::string_view s) { return util::Bytes(s.begin(), s.end()); }

}  // namespace

TEST_F(Relay, PairsAndForwardsBinaryBothWays) {
    auto waiter = relay_listen(backend.url(), token, "aa");
    ASSERT_TRUE(waiter) << waiter.error();
    auto still = poll_pairing(*waiter);
    // With no dialler yet, the poll returns an empty optional rather than blocking.
    ASSERT_TRUE(still && !*still);  // nothing yet: answers at once
    auto [listener, dialled] = pair_with(*waiter);
    ASSERT_TRUE(dialled) << dialled.error();
    ASSERT_TRUE(listener);
    // Once a poll has handed out the connection, the waiter cannot be polled again.
    EXPECT_EQ(poll_pairing(*waiter).error(), "relay pairing waiter already consumed");

    ASSERT_TRUE(relay_send(*dialled, bytes("hello")));
    EXPECT_EQ(*relay_recv(listener), bytes("hello"));
    ASSERT_TRUE(relay_send(listener, bytes("abc")));  // shorter than a frame header: passed as is
    EXPECT_EQ(*relay_recv(*dialled), bytes("abc"));

    // With a read time-out, try_recv gives nothing when nothing comes, recv an error.
    ASSERT_TRUE(relay_set_timeout(listener, std::chrono::milliseconds(200)));
    auto nothing = relay_try_recv(listener);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_TRUE(relay_recv(listener).error().starts_with("relay read: "));
    // The transport takes over the dialled connection, and one `send_frame` arrives as one message
    // on the listener.
    RelayTransport transport(std::move(*dialled));
    ASSERT_TRUE(transport.send_frame(bytes("frame")));
    EXPECT_EQ(*relay_recv(listener), bytes("frame"));
}

TEST_F(Relay, PeerGoneEndsTheSession) {
    auto waiter = relay_listen(backend.url(), token, "aa");
    ASSERT_TRUE(waiter);
    auto [listener, dialled] = pair_with(*waiter);
    ASSERT_TRUE(dialled);
    // Assigning an empty connection drops the dialling side's end.
    dialled.value() = RelayConnection();  // the dialling side goes away
    // The 10 s bound keeps a missing close from hanging the test. Either a clean close or a read
    // error is accepted below.
    ASSERT_TRUE(relay_set_timeout(listener, std::chrono::milliseconds(10'000)));
    auto r = relay_recv(listener);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error() == "relay closed" || r.error().starts_with("relay read: ")) << r.error();
}

// No one listens as "nobody", so the dial can only end through the shortened 500 ms pairing limit.
TEST_F(Relay, DialGivesUpWithoutPairing) {
    Limits quick;
    quick.dial_pairing_timeout = std::chrono::milliseconds(500);
    auto r = relay_dial(backend.url(), token, "bb", "nobody", quick);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "relay open timeout");
    // The control endpoint makes the dev backend refuse relay connections. The failure then shows
    // in the connect step, carrying the loopback URL.
    test_backend::control(backend.url(), {{"refuse", true}}, "/__control/relay");
    auto refused = relay_listen(backend.url(), token, "aa");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("relay connect ws://127.0.0.1:")) << refused.error();
}

// A relay that keeps sending Text and Ping messages does not extend a read's time-out, and a set
// abort flag ends a read (and the dialling side's wait for pairing) at once.
TEST_F(Relay, ChatterNeitherExtendsAReadNorHoldsAStop) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    // The relay now sends chatter every 20 ms. A read that restarted its time-out on each message
    // would run far past 500 ms.
    test_backend::control(backend.url(), {{"chatterMs", 20}}, "/__control/relay");
    auto waiter = relay_listen(backend.url(), token, "aa");
    ASSERT_TRUE(waiter);
    auto [listener, dialled] = pair_with(*waiter);
    ASSERT_TRUE(dialled);

    ASSERT_TRUE(relay_set_timeout(listener, 500ms));
    auto start = Clock::now();
    auto timed_out = relay_recv(listener);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "relay read: timed out");
    // The 3 s bound is six times the time-out, which leaves room for slow machines.
    EXPECT_LT(Clock::now() - start, 3s) << "the chatter extended the read";

    // The flag is read by the connection during `recv`. Setting it after 300 ms must end a read
    // whose own time-out is 60 s.
    std::atomic<bool> abort{false};
    relay_set_abort_flag(listener, &abort);
    ASSERT_TRUE(relay_set_timeout(listener, 60s));
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        abort = true;
    });
    start = Clock::now();
    auto abandoned = relay_recv(listener);
    stopper.join();
    ASSERT_FALSE(abandoned);
    EXPECT_EQ(abandoned.error(), "relay read: receive abandoned: stopping");
    EXPECT_LT(Clock::now() - start, 3s);

    // The dialling side's wait for a peer that never comes.
    abort = false;
    Limits stoppable;
    stoppable.dial_pairing_timeout = 60s;
    stoppable.abort = &abort;
    // Up to 600 checks 50 ms apart, about 30 s, until the relay reports a waiting dialler. The
    // flag is set even if that never happens. Parsing with exceptions off turns a bad reply into a
    // non-object, which is simply polled again.
    std::thread later([&] {  // once the dialling side waits at the relay
        for (int i = 0; i < 600; ++i) {
            auto state = nlohmann::json::parse(
                test_backend::post_json(backend.url() + "/__control/relay", "{}"), nullptr, false);
            if (state.is_object() && state.value("waiting", 0) >= 1) break;
            std::this_thread::sleep_for(50ms);
        }
        abort = true;
    });
    start = Clock::now();
    auto gave_up = relay_dial(backend.url(), token, "cc", "nobody", stoppable);
    later.join();
    ASSERT_FALSE(gave_up);
    EXPECT_EQ(gave_up.error(), "relay open abandoned: stopping");
    EXPECT_LT(Clock::now() - start, 3s);
}
