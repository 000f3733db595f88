// Sync engines under faults of the peer, the relay and the backend. Whatever the fault does, the
// engine keeps running, stores nothing it should not, and once the fault is gone the devices
// converge with nothing lost; stopping stays prompt throughout.
#include <sys/ioctl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_fixture.hpp"
#include "sync/tcp_handshake.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/handshake.hpp"

using namespace std::chrono_literals;
using namespace engine_test;
using sync_engine::SyncStatus;
using Kind = SyncStatus::Kind;

namespace {

// Names of debtors written on a device, each tagged with the device's letter.
std::vector<std::string> write_debtors(sync_test::Device& d, const std::string& tag, int count,
                                       const std::string& data = "{}") {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(tag + std::to_string(i));
        sync_test::create_debtor(d, names.back(), "Fault", std::nullopt, std::nullopt, data);
    }
    return names;
}

std::vector<std::string> sorted_union(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::ranges::sort(a);
    return a;
}

std::vector<std::string> debtor_names(util::sql::Connection& conn) {
    auto st = conn.prepare("SELECT name FROM debtors ORDER BY name");
    EXPECT_TRUE(st) << st.error();
    std::vector<std::string> out;
    while (st) {
        auto row = st->step();
        if (!row || !*row) break;
        out.push_back(st->column_text(0));
    }
    std::ranges::sort(out);
    return out;
}

std::int64_t count(util::sql::Connection& conn, const std::string& sql) {
    auto st = conn.prepare(sql);
    if (!st) return -1;
    auto row = st->step();
    return row && *row ? st->column_int64(0) : -1;
}

// Events stored on d that came from another device.
std::int64_t foreign_events(sync_test::Device& d) {
    return count(d.app, "SELECT count(*) FROM sync_events WHERE device_id <> (SELECT device_id FROM sync_state)");
}

bool status_is(const sync_engine::SyncEngineHandle& h, Kind k) { return sync_engine::engine_status(h).kind == k; }

// ---- relay faults ----------------------------------------------------------------------------

struct RelaySwitch {
    const char* name;
    nlohmann::json on;
    // Whether events still cross while the switch is on; when not, nothing may be stored.
    bool exchanges_while_on;
    // Messages the switch acts on, at the least, before the devices can have converged.
    long long min_faults;
};

struct RelayFaultTest : EngineTest, ::testing::WithParamInterface<RelaySwitch> {};

// Handshake frames are the first two each side sends, so "every 3rd" hits the session's frames.
const RelaySwitch kRelaySwitches[] = {
    // Both sides are cut off three frames into the session, in the middle of their batches and
    // acknowledgements: at most two acknowledgements pass per session.
    {"DisconnectMidBatch", {{"closeAfter", 7}}, true, 2},
    // Every third frame of a side arrives after the one that follows it.
    {"ReorderedFrames", {{"reorderEvery", 3}}, true, 3},
    // The first sealed frame of each side fails authentication: every session ends there.
    {"TamperedFrames", {{"tamperEvery", 3}}, false, 6},
};

TEST_P(RelayFaultTest, DevicesConvergeOnceTheFaultIsGone) {
    const RelaySwitch& sw = GetParam();
    sync_test::Device a, b;
    // More than one batch each way, so faults land between batches and acknowledgements.
    const auto expected = sorted_union(write_debtors(a, "A", 150), write_debtors(b, "B", 150));
    relay_control(sw.on);
    // The listening engine announces an address where nothing answers: the devices meet on the relay.
    DeadAddress nowhere;
    auto la = listen(a, free_port(), nowhere.text());
    auto lb = dial(b, std::nullopt);
    ASSERT_TRUE(eventually([&] { return relay_control(nlohmann::json::object())["faults"].get<long long>() >= sw.min_faults; }))
        << "the relay switch never acted";
    if (!sw.exchanges_while_on) {
        EXPECT_EQ(foreign_events(a), 0);
        EXPECT_EQ(foreign_events(b), 0);
    }
    // Whatever got through is intact: only names that were written.
    for (auto* d : {&a, &b})
        for (const auto& name : debtor_names(d->app)) EXPECT_TRUE(std::ranges::binary_search(expected, name)) << name;
    EXPECT_FALSE(status_is(la, Kind::Disabled));
    EXPECT_FALSE(status_is(lb, Kind::Disabled));

    relay_control({{"reset", true}});
    ASSERT_TRUE(eventually([&] { return converged(a, b); }, 90s)) << "devices did not converge after the fault";
    EXPECT_EQ(debtor_names(a.app), expected);
    stop_promptly(lb);
    stop_promptly(la);
}

INSTANTIATE_TEST_SUITE_P(Relay, RelayFaultTest, ::testing::ValuesIn(kRelaySwitches),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- handshake refusals ----------------------------------------------------------------------

struct EngineFaultTest : EngineTest {
    // One batch far larger than what the socket buffers of both ends hold.
    static std::vector<std::string> write_large_debtors(sync_test::Device& d) {
        return write_debtors(d, "A", 20, R"({"note":")" + std::string(600 * 1024, 'x') + R"("})");
    }
    // A peer (device d) that completes the handshake as a real one would, then never reads.
    std::optional<sync_handshake::EstablishedSession> stalled_peer(std::uint16_t port, const sync_test::Device& d) {
        int fd = connect_loopback(port, 4096);
        EXPECT_GE(fd, 0);
        if (fd < 0) return std::nullopt;
        const sync_handshake::LocalIdentity identity{org_key.span(), d.org, d.id};
        auto s = sync_handshake::initiate_over_tcp(std::make_unique<sync_transport::TcpFrameTransport>(fd), identity, 10s);
        EXPECT_TRUE(s) << s.error();
        if (!s) return std::nullopt;
        return std::move(*s);
    }
};

TEST_F(EngineFaultTest, RefusedHandshakesExchangeNothing) {
    // Long enough that an engine still waiting for a refused peer shows as a time-out below.
    timing.handshake_timeout = 60s;
    // Long enough that a back-off after a refused peer would show in the status.
    timing.initial_backoff = 60s;
    sync_test::Device a, b;
    const auto expected = sorted_union(write_debtors(a, "A", 3), write_debtors(b, "B", 3));
    auto port = free_port();
    auto la = listen(a, port);
    auto hello = [&](std::uint16_t version, const std::string& organization) {
        return sync_handshake::encode_handshake_hello({version, organization, util::Bytes(b.id.begin(), b.id.end()), {}});
    };
    // Only a header that announces a body far above what a handshake message may hold.
    util::Bytes oversized{0x00, static_cast<std::uint8_t>(sync_wire::MessageType::HandshakeHello)};
    util::put_u32(oversized, sync_wire::kMaxFrameBody);
    const struct {
        const char* name;
        util::Bytes first_frame;
    } cases[] = {
        {"other organisation", hello(sync_wire::kProtocolVersion, "ORG-OTHER")},
        {"other protocol version", hello(static_cast<std::uint16_t>(sync_wire::kProtocolVersion + 1), b.org)},
        {"first frame over the handshake limit", oversized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sync_transport::write_frame(fd, c.first_frame));
        // No REPLY: the engine drops the connection at once, without a word.
        auto reply = sync_transport::read_frame(fd, {sync_wire::kMaxHandshakeFrameBody,
                                                     std::chrono::steady_clock::now() + 30s});
        ASSERT_FALSE(reply) << "the engine answered a refused HELLO";
        EXPECT_EQ(reply.error().find("timed out"), std::string::npos) << reply.error();
        ::close(fd);
    }
    EXPECT_EQ(count(a.app, "SELECT count(*) FROM sync_peers"), 0) << "a session was started";
    EXPECT_EQ(foreign_events(a), 0);
    // A refused peer is no failure of the engine: no back-off, it goes on listening and a peer of
    // the organisation is served.
    EXPECT_EQ(sync_engine::engine_status(la).kind, Kind::Connecting);
    auto lb = dial(b, loopback(port));
    ASSERT_TRUE(eventually([&] { return converged(a, b); })) << "devices did not converge";
    EXPECT_EQ(debtor_names(a.app), expected);
    stop_promptly(lb);
    stop_promptly(la);
}

// ---- a peer that stops reading ---------------------------------------------------------------

TEST_F(EngineFaultTest, PeerThatStopsReadingEndsTheSessionBySendTimeout) {
    timing.send_timeout = 1s;
    timing.pause_after_session = 3s;  // long enough to see Offline between sessions
    sync_test::Device a, b;
    const auto expected = sorted_union(write_large_debtors(a), write_debtors(b, "B", 2));
    auto port = free_port();
    auto la = listen(a, port);
    auto stalled = stalled_peer(port, b);
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(eventually([&] { return status_is(la, Kind::Offline); })) << "the blocked send was not given up";
    // The engine gave up in the middle of the frame and closed the connection.
    std::string closed;
    ASSERT_TRUE(eventually([&] {
        auto r = stalled->transport->try_recv_frame();
        EXPECT_FALSE(r && *r) << "a whole frame arrived";
        if (!r) closed = r.error();
        return !r;
    }));
    EXPECT_EQ(closed, "peer closed the connection");
    stalled->transport.reset();

    // The honest peer then catches up with engines on the usual send time-out: with one second, a
    // receiver slowed down by a loaded machine would make every large send give up as well.
    stop_promptly(la);
    reopen_engine_connection(a);
    timing = fast_timing();
    la = listen(a, port);
    auto lb = dial(b, loopback(port));
    ASSERT_TRUE(eventually([&] { return converged(a, b); }, 90s)) << "devices did not converge";
    EXPECT_EQ(debtor_names(b.app), expected);
    stop_promptly(lb);
    stop_promptly(la);
}

// With the real send timeout, a stop asked while the engine is blocked sending to a peer that
// reads nothing ends the send at once instead of waiting the timeout out.
TEST_F(EngineFaultTest, StopIsPromptWhileASendIsBlocked) {
    timing.send_timeout = sync_wire::kSendTimeout;
    sync_test::Device a, b;
    write_large_debtors(a);
    auto port = free_port();
    auto la = listen(a, port);
    auto stalled = stalled_peer(port, b);
    ASSERT_TRUE(stalled);
    // Once the first bytes of the batch have arrived, the rest of it (far more than both socket
    // buffers hold) leaves the engine blocked in its send.
    const int fd = static_cast<sync_transport::TcpFrameTransport&>(*stalled->transport).fd();
    ASSERT_TRUE(eventually([&] {
        int queued = 0;
        return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
    })) << "the engine sent nothing";
    EXPECT_NE(sync_engine::engine_status(la).kind, Kind::Offline);
    stop_promptly(la);
}

// ---- backend and relay outages ---------------------------------------------------------------

struct Outage {
    const char* name;
    bool backend_down;  // every sync call of the backend fails
    bool relay_down;    // the relay refuses connections
};

struct OutageTest : EngineTest, ::testing::WithParamInterface<Outage> {};

TEST_P(OutageTest, EnginesKeepRunningAndConvergeOnceTheServiceIsBack) {
    const Outage& o = GetParam();
    sync_test::Device a, b;
    const auto expected = sorted_union(write_debtors(a, "A", 5), write_debtors(b, "B", 5));
    if (o.backend_down)
        for (const char* path : {"/api/sync/register-endpoint", "/api/sync/heartbeat", "/api/sync/peers"})
            test_backend::control(backend.url(), {{"path", path}, {"mode", "close"}});
    if (o.relay_down) relay_control({{"refuse", true}});
    // Reachable only through the backend's peer list and the relay.
    DeadAddress nowhere;
    auto la = listen(a, free_port(), nowhere.text());
    auto lb = dial(b, std::nullopt);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(100ms);
        for (auto* h : {&la, &lb}) {
            auto k = sync_engine::engine_status(*h).kind;
            EXPECT_TRUE(k == Kind::Connecting || k == Kind::Offline) << sync_engine::status_text({k, {}});
        }
    }
    EXPECT_EQ(foreign_events(a), 0);
    EXPECT_EQ(foreign_events(b), 0);

    test_backend::control(backend.url(), {{"reset", true}});
    relay_control({{"reset", true}});
    ASSERT_TRUE(eventually([&] { return converged(a, b); }, 90s)) << "devices did not converge after the outage";
    EXPECT_EQ(debtor_names(a.app), expected);
    stop_promptly(lb);
    stop_promptly(la);
}

const Outage kOutages[] = {
    {"BackendDown", true, false},
    {"RelayDown", false, true},
};

INSTANTIATE_TEST_SUITE_P(Service, OutageTest, ::testing::ValuesIn(kOutages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
