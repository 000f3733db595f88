/*
 * Support code for end-to-end engine tests: shortened timing, ways to pick loopback ports, an
 * address that refuses connections, raw client sockets, and a check that stop returns within
 * kStopBound. EngineTest::listen and EngineTest::dial start engines against the dev backend's URL.
 * Both move the device's engine connection into the engine, so reopen_engine_connection must be
 * called before starting another engine for the same device.
 */
#include "support/engine_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace engine_test {

using namespace std::chrono_literals;

sync_engine::EngineTiming fast_timing() {
    sync_engine::EngineTiming t;
    t.tick = 20ms;
    t.heartbeat_interval = 300ms;
    t.relay_retry = 200ms;
    t.initial_backoff = 100ms;
    t.backoff_limit = 400ms;
    t.backoff_after_session = 200ms;
    t.pause_after_session = 100ms;
    t.pause_without_peer = 200ms;
    t.connect_timeout = 2s;
    t.handshake_timeout = 2s;
    t.backend_timeout = 10s;
    return t;
}

// Binding to port 0 lets the kernel choose a port, which getsockname reports. The socket is then
// closed, so unlike DeadAddress the port is not held.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string loopback(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The socket is bound but never listens, so connections are refused while it stays open. If
// binding or getsockname fails, text_ stays empty.
DeadAddress::DeadAddress() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        text_ = loopback(ntohs(a.sin_port));
}

DeadAddress::~DeadAddress() { ::close(fd_); }

int connect_loopback(std::uint16_t port, int rcvbuf) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connect, because TCP fixes the window scale during the handshake.
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void stop_promptly(sync_engine::SyncEngineHandle& h) {
    // Only the time spent inside stop() is compared with kStopBound.
    auto start = std::chrono::steady_clock::now();
    h.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound) << "stop took too long";
    EXPECT_EQ(sync_engine::engine_status(h).kind, sync_engine::SyncStatus::Kind::Disabled);
}

sync_engine::DeviceId device_id(const sync_test::Device& d) {
    sync_engine::DeviceId id{};
    // Copies the device's id bytes into the fixed-size engine id.
    std::copy(d.id.begin(), d.id.end(), id.begin());
    return id;
}

bool converged(sync_test::Device& a, sync_test::Device& b) {
    return sync_test::synced_state(a.app) == sync_test::synced_state(b.app);
}

sync_engine::SyncEngineHandle EngineTest::listen(sync_test::Device& d, std::uint16_t port,
                                                 std::string listen_address) {
    // The listen address defaults to loopback on the given port.
    sync_engine::SyncEngineConfig cfg{token, listen_address.empty() ? "127.0.0.1:" + std::to_string(port) : listen_address,
                                      {}, port};
    auto h = sync_engine::start_sync_engine(std::move(d.engine), d.org, org_key, device_id(d), std::move(cfg), timing,
                                            backend.url());
    EXPECT_TRUE(h) << h.error();
    // On a start error the test is marked failed and an empty handle is returned.
    return h ? std::move(*h) : sync_engine::SyncEngineHandle();
}

sync_engine::SyncEngineHandle EngineTest::dial(sync_test::Device& d, std::optional<std::string> address,
                                               const util::SecretBytes* key) {
    // Falls back to the fixture's org_key when no key is passed; the optional address is passed as
    // a one-element list.
    return sync_engine::start_dialling_engine(std::move(d.engine), d.org, key ? *key : org_key, device_id(d), token,
                                              {std::move(address)}, timing, backend.url());
}

void EngineTest::reopen_engine_connection(sync_test::Device& d) { d.engine = sync_test::open_db(d.dir.path()); }

nlohmann::json EngineTest::relay_control(const nlohmann::json& body) const {
    // Sends body as JSON to the relay control endpoint and parses the reply as JSON.
    return nlohmann::json::parse(test_backend::post_json(backend.url() + "/__control/relay", body.dump()));
}

}  // namespace engine_test
