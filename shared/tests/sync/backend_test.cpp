// Sync backend client: request bodies, device id text and the strict peers reply reader.
#include <gtest/gtest.h>

#include "sync/backend.hpp"

using namespace sync_backend;

// hex_encode writes two lowercase hex digits per byte and keeps leading zeros, giving 32
// characters for 16 bytes and empty text for empty input; the bodies are compact JSON with exactly
// the given keys.
TEST(SyncBackend, DeviceIdTextAndBodies) {
    std::vector<std::uint8_t> id(16, 0);
    id[0] = 0x0a;
    id[15] = 0xff;
    EXPECT_EQ(hex_encode(id), "0a0000000000000000000000000000ff");
    EXPECT_EQ(hex_encode({}), "");
    EXPECT_EQ(write_endpoint_body("0a", "127.0.0.1:54321"), R"({"wireDeviceId":"0a","listenAddress":"127.0.0.1:54321"})");
    EXPECT_EQ(write_device_body("0a"), R"({"wireDeviceId":"0a"})");
}

// Each case gives a reply body, whether parsing succeeds, the success flag it reports and the
// first peer. Peers may be objects or [id, address] arrays, the whole reply may be positional, and
// extra keys pass. A missing or null data, or an empty list, gives no peer. A non-boolean success,
// a missing listenAddress, a duplicate key or a data object without peers fails.
TEST(SyncBackend, PeersReplyReading) {
    struct Case {
        const char* body;
        bool ok;
        bool success;
        std::optional<PeerEntry> first;
    };
    const PeerEntry a{"aa", "10.0.0.1:1"};
    const Case cases[] = {
        {R"({"success":true,"data":{"peers":[{"wireDeviceId":"aa","listenAddress":"10.0.0.1:1"},{"wireDeviceId":"bb","listenAddress":"x"}]}})", true, true, a},
        {R"({"data":{"peers":[["aa","10.0.0.1:1"]]},"success":true,"extra":1})", true, true, a},
        {R"([true,[[{"wireDeviceId":"aa","listenAddress":"10.0.0.1:1","more":{}}]]])", true, true, a},
        {R"({"success":true,"data":null})", true, true, std::nullopt},
        {R"({"success":true})", true, true, std::nullopt},
        {R"({"success":true,"data":{"peers":[]}})", true, true, std::nullopt},
        {R"({"success":false,"data":{"peers":[["aa","10.0.0.1:1"]]}})", true, false, a},
        {R"({"success":"yes"})", false, false, std::nullopt},
        {R"({"success":true,"data":{"peers":[{"wireDeviceId":"aa"}]}})", false, false, std::nullopt},
        {R"({"success":true,"success":true})", false, false, std::nullopt},
        {R"({"success":true,"data":{}})", false, false, std::nullopt},
        {"", false, false, std::nullopt},
        {"not json", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        bool success = false;
        auto r = parse_peers_reply(c.body, success);
        EXPECT_EQ(r.has_value(), c.ok) << c.body;
        // The success flag and peer are compared only when parsing succeeded, since a failed parse
        // gives neither.
        if (r && c.ok) {
            EXPECT_EQ(success, c.success) << c.body;
            EXPECT_EQ(*r, c.first) << c.body;
        }
    }
    // The error texts name what went wrong: the missing field, the expected type, or the expected
    // reply structure.
    bool s = false;
    EXPECT_EQ(parse_peers_reply(R"({"success":true,"data":{"peers":[{"wireDeviceId":"aa"}]}})", s).error(),
              "missing field `listenAddress`");
    EXPECT_NE(parse_peers_reply(R"({"success":"yes"})", s).error().find("expected a boolean"), std::string::npos);
    EXPECT_NE(parse_peers_reply(R"(1)", s).error().find("struct PeersResponse"), std::string::npos);
}

// ---- against the dev backend -----------------------------------------------------------------

#include "../../tests/support/dev_backend/dev_backend_client.hpp"

#include <thread>

namespace {

// Each test starts its own dev backend and logs in once; calls get a 10-second limit and no stop
// flag, and a and b are two distinct 16-byte device ids.
struct BackendCalls : ::testing::Test {
    DevBackendProcess backend;
    std::string token = test_backend::login_token(backend.url());
    CallOptions opts{backend.url(), std::chrono::milliseconds(10'000), nullptr};
    std::vector<std::uint8_t> a = std::vector<std::uint8_t>(16, 0xa1), b = std::vector<std::uint8_t>(16, 0xb2);
};

}  // namespace

// Discovery for a returns another device and never a itself; a heartbeat from b is enough to make
// b discoverable, and unregistering b removes it again.
TEST_F(BackendCalls, RegisterDiscoverUnregister) {
    auto none = discover_peer(token, a, opts);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    ASSERT_TRUE(register_endpoint(token, a, "127.0.0.1:1001", opts));
    ASSERT_TRUE(heartbeat(token, b, "127.0.0.1:1002", opts));
    auto peer = discover_peer(token, a, opts);
    ASSERT_TRUE(peer && *peer);
    EXPECT_EQ(**peer, (PeerEntry{hex_encode(b), "127.0.0.1:1002"}));
    unregister_endpoint(token, b, opts);
    EXPECT_FALSE(*discover_peer(token, a, opts));
    // Another organisation's token sees none of these devices.
    auto other = test_backend::login_token(backend.url(), "other@quild.local", "other-password");
    EXPECT_FALSE(*discover_peer(other, b, opts));
}

// Status 299 counts as success and 300 as failure, so only 2xx replies succeed. A well-formed body
// with success=false is still an error for discover_peer.
TEST_F(BackendCalls, FailureTexts) {
    EXPECT_EQ(register_endpoint("not-a-token", a, "x", opts).error(), "register_endpoint: HTTP 401");
    test_backend::control(backend.url(), {{"path", "/api/sync/heartbeat"}, {"mode", "reply"}, {"status", 299}, {"times", 1}});
    EXPECT_TRUE(heartbeat(token, a, "x", opts));
    test_backend::control(backend.url(), {{"path", "/api/sync/heartbeat"}, {"mode", "reply"}, {"status", 300}, {"times", 1}});
    EXPECT_EQ(heartbeat(token, a, "x", opts).error(), "heartbeat: HTTP 300");
    test_backend::control(backend.url(), {{"path", "/api/sync/peers"}, {"mode", "reply"},
                                          {"body", R"({"success":false,"data":{"peers":[["aa","b"]]}})"}, {"times", 1}});
    EXPECT_EQ(discover_peer(token, a, opts).error(), "discover_peer: backend returned success=false");
    test_backend::control(backend.url(), {{"path", "/api/sync/peers"}, {"mode", "reply"}, {"body", ""}, {"times", 1}});
    EXPECT_TRUE(discover_peer(token, a, opts).error().starts_with("discover_peer parse: "));
    test_backend::control(backend.url(), {{"path", "/api/sync/peers"}, {"mode", "oversized"}, {"times", 1}});
    EXPECT_TRUE(discover_peer(token, a, opts).error().starts_with("discover_peer parse: "));
    test_backend::control(backend.url(), {{"path", "/api/sync/peers"}, {"mode", "reply"}, {"status", 404}, {"times", 1}});
    EXPECT_EQ(discover_peer(token, a, opts).error(), "discover_peer: HTTP 404");
    // Unregistering reports no result, so a server error here, or an unreachable host below, can
    // only be exercised, not checked.
    test_backend::control(backend.url(), {{"path", "/api/sync/unregister-endpoint"}, {"mode", "reply"}, {"status", 500}});
    unregister_endpoint(token, a, opts);  // never fails
    // Nothing is expected to listen on port 1 of loopback, so the failure comes from the request
    // itself.
    CallOptions closed{"http://127.0.0.1:1", std::chrono::milliseconds(5'000), nullptr};
    EXPECT_TRUE(register_endpoint(token, a, "x", closed).error().starts_with("register_endpoint request: "));
    unregister_endpoint(token, a, closed);
    // Plain http to a host other than loopback is refused before any request is sent.
    CallOptions insecure{"http://example.org", std::chrono::milliseconds(5'000), nullptr};
    EXPECT_EQ(heartbeat(token, a, "x", insecure).error(),
              "heartbeat request: Insecure backend address: http://example.org (plain http is allowed for loopback hosts only)");
}

// The server delays its reply for two minutes and the call's own limit matches, so only the stop
// flag, raised after 300 ms, can end the call early with a request error.
TEST_F(BackendCalls, StopFlagEndsASlowCallEarly) {
    test_backend::control(backend.url(), {{"path", "/api/sync/heartbeat"}, {"mode", "pass"}, {"delayMs", 120'000}});
    std::atomic<bool> stop{false};
    CallOptions slow{backend.url(), std::chrono::milliseconds(120'000), &stop};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    auto r = heartbeat(token, a, "x", slow);
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("heartbeat request: ")) << r.error();
    // Far inside the server's two-minute delay: the call did not wait for the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}
