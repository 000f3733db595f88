/*
 * Runs one sync engine on its own thread, in one of two modes. A listening engine registers and
 * heartbeats its endpoint with the backend and waits both for direct TCP connections and for a
 * relay pairing. A dialling engine finds a peer, tries a direct TCP connection and falls back to
 * the relay. Whichever handshake succeeds first yields an EstablishedSession, which
 * run_sync_session then drives; failures lead to waits and retries with back-off. The handle and
 * the thread share only two things: an atomic stop flag and a mutex-guarded status. The Engine
 * itself is owned by the thread and destroyed there.
 */
#include "sync/engine.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <variant>

#include "net/backend_url.hpp"
#include "sync/backend.hpp"
#include "sync/relay.hpp"
#include "sync/session.hpp"
#include "sync/tcp_handshake.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/handshake.hpp"
#include "util/bytes.hpp"
#include "util/encoding.hpp"
#include "util/fd.hpp"
#include "util/result.hpp"

namespace sync_engine {

using Clock = std::chrono::steady_clock;
using Kind = SyncStatus::Kind;

// Only Error carries its message; the return after the switch covers a value outside the
// enumeration.
std::string status_text(const SyncStatus& s) {
    switch (s.kind) {
        case Kind::Disabled: return "disabled";
        case Kind::Connecting: return "connecting";
        case Kind::Pending: return "pending";
        case Kind::Synced: return "synced";
        case Kind::Offline: return "offline";
        case Kind::Error: return "error: " + s.message;
    }
    return "disabled";
}

// Once the status is marked poisoned, writes are dropped and engine_status reports an error
// instead.
void set_status(SharedStatus& shared, SyncStatus status) {
    std::lock_guard lock(shared.mutex);
    if (shared.poisoned) return;
    shared.value = std::move(status);
}

SyncStatus engine_status(const SyncEngineHandle& handle) {
    const auto& shared = handle.shared_status();
    if (!shared) return SyncStatus::of(Kind::Disabled);
    std::lock_guard lock(shared->mutex);
    if (shared->poisoned) return {Kind::Error, "status lock poisoned"};
    return shared->value;
}

// The flag is set before the join, so the loop can see it at its next check; the join then waits
// for the thread to return.
void SyncEngineHandle::stop() {
    if (stop_flag_) stop_flag_->exchange(true, std::memory_order_seq_cst);
    if (thread_.joinable()) {
        try {
            thread_.join();
        } catch (...) {
            // A failed join leaves nothing to do.
        }
    }
}

namespace {

std::string sys_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Read-modify-write, so every other file status flag is kept.
util::Status set_nonblocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return std::unexpected(sys_error(errno));
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(sys_error(errno));
    return {};
}

// Accepted connections that have not yet delivered their first handshake message (HELLO). They
// wait side by side, read without blocking on every pass of the listening phase, so a connection
// that sends nothing holds up no other peer; each is closed when its handshake time runs out, when
// it sends something that is no handshake frame, or when it goes away.
class HelloGate {
public:
    static constexpr std::size_t kMaxWaiting = 16;

    // The oldest waiting connection is closed to make room when the gate is full.
    void add(util::UniqueFd fd, Clock::time_point deadline) {
        // Dropping the front entry destroys its UniqueFd.
        if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
        waiting_.push_back({std::move(fd), {}, deadline});
    }

    // One connection whose first frame has arrived whole (read to its last byte and not beyond),
    // or none; closes those that failed or ran out of time on the way.
    std::optional<std::pair<util::UniqueFd, util::Bytes>> next_ready() {
        // The time is taken once, so every connection in this pass is judged against the same
        // moment. A connection whose frame completes is returned even if its deadline has passed.
        const auto now = Clock::now();
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            switch (read_some(*it)) {
                case State::Waiting:
                    if (now >= it->deadline) it = waiting_.erase(it);
                    else ++it;
                    break;
                case State::Failed: it = waiting_.erase(it); break;
                case State::Ready: {
                    std::pair<util::UniqueFd, util::Bytes> ready{std::move(it->fd), std::move(it->frame)};
                    waiting_.erase(it);
                    return ready;
                }
            }
        }
        return std::nullopt;
    }

private:
    struct Waiting {
        util::UniqueFd fd;
        util::Bytes frame;  // what has arrived of the first frame
        Clock::time_point deadline;
    };
    enum class State { Waiting, Ready, Failed };

    // The frame header holds the body length as a 32-bit value at offset 2. Reading asks first for
    // the header only and then for exactly header plus body, so bytes after the first frame stay
    // in the socket for the handshake. The buffer grows before each recv and shrinks back to what
    // actually arrived. A return of 0 means the peer closed the connection.
    static State read_some(Waiting& w) {
        for (;;) {
            std::size_t want = sync_wire::kFrameHeaderSize;
            if (w.frame.size() >= want) {
                std::uint32_t len = util::get_u32(w.frame.data() + 2);
                // An oversized length fails before any buffer of that size is allocated.
                if (len > sync_wire::kMaxHandshakeFrameBody) return State::Failed;
                want += len;
            }
            if (w.frame.size() == want) return State::Ready;
            const std::size_t had = w.frame.size();
            w.frame.resize(want);
            ssize_t n = ::recv(w.fd.get(), w.frame.data() + had, want - had, MSG_DONTWAIT);
            w.frame.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n > 0) continue;
            if (n == 0) return State::Failed;
            // An interrupted recv is retried. EAGAIN means nothing more is available yet, so the
            // connection goes on waiting.
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? State::Waiting : State::Failed;
        }
    }

    std::deque<Waiting> waiting_;
};

// Everything the loop owns.
struct Engine {
    util::sql::Connection conn;
    std::string organization_id;
    util::SecretBytes organization_key;
    DeviceId device_id{};
    std::string wire_device_id;
    std::string auth_token;
    std::string listen_address;
    std::string backend_base;
    // The fields from here down to manual_peer_address are set by only one of the two start
    // functions.
    util::UniqueFd listener;     // Listen mode only
    HelloGate gate;  // Listen mode only: accepted connections waiting for their first message
    std::optional<std::string> manual_peer_address;  // Dial mode only
    bool dial = false;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<SharedStatus> status;
    std::function<void()> on_change;
    EngineTiming timing;
    // Kept across listening phases, so after a restart of the phase the engine goes straight to
    // heartbeats.
    bool registered = false;  // Listen mode: the backend has accepted the endpoint

    bool stopping() const { return stop->load(); }
    void status_to(Kind k) { set_status(*status, SyncStatus::of(k)); }
    // Carries the stop flag, so a backend call in progress ends early when the engine is stopped.
    sync_backend::CallOptions backend_opts() const {
        return {backend_base, timing.backend_timeout, stop.get()};
    }
    sync_handshake::LocalIdentity identity() const {
        return {organization_key.span(), organization_id, device_id};
    }
    // Only the abort flag is set; every other limit keeps its default.
    sync_relay::Limits relay_limits() const {
        sync_relay::Limits l;
        l.abort = stop.get();
        return l;
    }
};

// The string holds an error; the session means success.
struct Stopped {};
using Outcome = std::variant<Stopped, std::string, sync_handshake::EstablishedSession>;

// The handshake over a paired relay connection: every wait bounded by the handshake timeout.
class RelayHandshakeChannel final : public sync_handshake::HandshakeChannel {
public:
    RelayHandshakeChannel(sync_relay::RelayConnection& conn) : conn_(conn) {}
    util::Status send(std::span<const std::uint8_t> frame) override {
        return sync_relay::relay_send(conn_, frame);
    }
    util::Result<util::Bytes> receive() override {
        auto frame = sync_relay::relay_recv(conn_);
        if (!frame) return frame;
        // The length field of a frame arriving from the relay is checked against the handshake
        // cap. A frame shorter than 6 bytes is passed on unchecked.
        if (frame->size() >= 6) {
            std::uint32_t len = util::get_u32(frame->data() + 2);
            if (len > sync_wire::kMaxHandshakeFrameBody)
                return std::unexpected(fmt::format("frame value too large: {} bytes (max {})", len,
                                                   sync_wire::kMaxHandshakeFrameBody));
        }
        return frame;
    }

private:
    sync_relay::RelayConnection& conn_;
};

// The abort flag makes relay waits end on stop. The handshake runs under the handshake timeout,
// and only afterwards is the read timeout raised to the session one, before the connection moves
// into a RelayTransport.
Outcome handshake_over_relay(Engine& e, sync_relay::RelayConnection conn, bool initiator) {
    sync_relay::relay_set_abort_flag(conn, e.stop.get());
    if (auto t = sync_relay::relay_set_timeout(conn, e.timing.handshake_timeout); !t) return t.error();
    RelayHandshakeChannel channel(conn);
    auto result = initiator ? sync_handshake::run_initiator(channel, e.identity())
                            : sync_handshake::run_responder(channel, e.identity());
    if (!result) return result.error();
    if (auto t = sync_relay::relay_set_timeout(conn, e.timing.session_read_timeout); !t) return t.error();
    sync_handshake::EstablishedSession s;
    s.peer_device_id = std::move(result->peer_device_id);
    s.session_key = std::move(result->session_key);
    s.transport = std::make_unique<sync_relay::RelayTransport>(std::move(conn));
    return s;
}

// The rest of the responder's exchange on a connection whose HELLO has arrived: REPLY out, then
// the peer's CONFIRM within the confirm timeout.
Outcome serve_tcp(Engine& e, util::UniqueFd sock, util::Bytes hello) {
    // The socket was accepted non-blocking, and the TCP transport needs it blocking. release hands
    // the descriptor over to the transport.
    if (auto b = set_nonblocking(sock.get(), false); !b) return "set_nonblocking(false): " + b.error();
    auto transport = std::make_unique<sync_transport::TcpFrameTransport>(sock.release(), e.timing.send_timeout, e.stop.get());
    auto r = sync_handshake::respond_over_tcp(std::move(transport), e.identity(), e.timing.confirm_timeout,
                                              std::move(hello));
    if (!r) return r.error();
    return std::move(*r);
}

// Each tick does the following in order: a stop check, backend work when it is due, draining the
// accept queue into the gate, serving complete HELLOs, polling the relay waiter, and reopening the
// waiter after relay_retry. The phase returns the first session reached by either route, or an
// error string if accept fails.
Outcome listening_phase(Engine& e) {
    if (auto nb = set_nonblocking(e.listener.get(), true); !nb) return "set_nonblocking: " + nb.error();
    std::optional<sync_relay::RelayPairingWaiter> waiter;
    auto open_waiter = [&] {
        auto w = sync_relay::relay_listen(e.backend_base, e.auth_token, e.wire_device_id, e.relay_limits());
        if (w) waiter.emplace(std::move(*w));
    };
    open_waiter();
    // Until the backend has accepted the endpoint, the engine registers it (at once, then every
    // heartbeat interval); afterwards it sends heartbeats at that interval.
    auto backend_time = Clock::now();
    // If the endpoint is already registered, the first heartbeat waits a full interval.
    bool backend_due = !e.registered;
    auto relay_time = Clock::now();
    bool first = true;
    for (;;) {
        // The first pass runs without sleeping.
        if (!first) std::this_thread::sleep_for(e.timing.tick);
        first = false;
        if (e.stopping()) return Stopped{};
        if (backend_due || Clock::now() - backend_time >= e.timing.heartbeat_interval) {
            backend_due = false;
            if (!e.registered) {
                auto opts = e.backend_opts();
                opts.timeout = e.timing.register_timeout;
                auto reg = sync_backend::register_endpoint(e.auth_token, e.device_id, e.listen_address, opts);
                // A failed registration is tried again at the next heartbeat interval.
                e.registered = reg.has_value();
                if (!reg && !e.stopping())
                    std::cerr << "register_endpoint failed (continuing anyway): " << reg.error() << '\n' << std::flush;
            } else {
                auto hb = sync_backend::heartbeat(e.auth_token, e.device_id, e.listen_address, e.backend_opts());
                if (!hb && !e.stopping()) std::cerr << "heartbeat failed (continuing): " << hb.error() << '\n' << std::flush;
            }
            backend_time = Clock::now();
        }
        // Every connection that arrived waits for its HELLO beside the others.
        for (;;) {
            // Accepted sockets are non-blocking so that the gate's reads never block the loop.
            int fd = ::accept4(e.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                e.gate.add(util::UniqueFd(fd), Clock::now() + e.timing.handshake_timeout);
                continue;
            }
            // Any other accept error ends the phase, and run_engine_loop answers it with back-off.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return "accept: " + sys_error(errno);
        }
        // serve_tcp blocks for up to the confirm timeout, so the other waiting connections and the
        // relay are not serviced meanwhile.
        while (auto hello = e.gate.next_ready()) {
            Outcome o = serve_tcp(e, std::move(hello->first), std::move(hello->second));
            if (std::holds_alternative<std::string>(o)) {
                // The connection failed its handshake (another organisation, a wrong key, a peer
                // gone silent): it is closed and the engine goes on listening, without a back-off.
                if (e.stopping()) return Stopped{};
                continue;
            }
            waiter.reset();  // closed once the handshake on the TCP connection has ended
            return o;
        }
        if (waiter) {
            auto polled = sync_relay::poll_pairing(*waiter);
            // A failed poll drops the waiter and starts the relay_retry wait from now.
            if (!polled) {
                std::cerr << "relay pairing failed: " << polled.error() << '\n' << std::flush;
                waiter.reset();
                relay_time = Clock::now();
            } else if (*polled) {
                auto conn = std::move(**polled);
                waiter.reset();
                return handshake_over_relay(e, std::move(conn), false);
            }
        }
        // Also covers an open_waiter that failed, including the very first one.
        if (!waiter && Clock::now() - relay_time >= e.timing.relay_retry) {
            open_waiter();
            relay_time = Clock::now();
        }
    }
}

// "host:port" → a connected blocking socket, within the connect timeout; a set stop flag ends
// the wait within about a tenth of a second.
util::Result<util::UniqueFd> connect_direct(const std::string& address, std::chrono::milliseconds timeout,
                                const std::atomic<bool>& stop) {
    // rfind takes the last colon, so "[::1]:443" gives host "[::1]", stripped to "::1", and port
    // "443".
    auto colon = address.rfind(':');
    std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) return std::unexpected(fmt::format("resolve {}: {}", address, gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, &freeaddrinfo);
    if (!res) return std::unexpected(fmt::format("no addresses for {}", address));
    // Only the first resolved address is tried.
    util::UniqueFd sock(::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return std::unexpected(fmt::format("connect {}: {}", address, sys_error(errno)));
    (void)set_nonblocking(sock.get(), true);
    if (::connect(sock.get(), res->ai_addr, res->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return std::unexpected(fmt::format("connect {}: {}", address, sys_error(errno)));
        const auto deadline = Clock::now() + timeout;
        int n = 0;
        while (n == 0) {
            if (stop.load()) return std::unexpected(fmt::format("connect {}: abandoned: stopping", address));
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::unexpected(fmt::format("connect {}: {}", address, sys_error(ETIMEDOUT)));
            pollfd p{sock.get(), POLLOUT, 0};
            // Each poll waits at most 100 ms, which bounds how late a stop is seen.
            n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
            if (n < 0 && errno == EINTR) n = 0;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // Once the socket is writable, SO_ERROR holds the result of the connect.
        getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (n < 0 || err != 0) return std::unexpected(fmt::format("connect {}: {}", address, sys_error(n < 0 ? errno : err)));
    }
    (void)set_nonblocking(sock.get(), false);
    return sock;
}

// The peer's address comes from the manual override or from discovery. Direct TCP is tried first,
// and only discovered peers can fall back to the relay. run_engine_loop matches the
// NO_PEER_DISCOVERED and DISCOVERY_FAILED texts.
Outcome dialling_phase(Engine& e) {
    std::string address;
    if (e.manual_peer_address) {
        address = *e.manual_peer_address;
    } else {
        auto peer = sync_backend::discover_peer(e.auth_token, e.device_id, e.backend_opts());
        if (!peer) return "DISCOVERY_FAILED: " + peer.error();
        if (!*peer) return std::string("NO_PEER_DISCOVERED");
        address = (*peer)->listenAddress;
    }
    if (e.stopping()) return Stopped{};
    std::string tcp_error;
    if (auto sock = connect_direct(address, e.timing.connect_timeout, *e.stop); sock) {
        auto transport = std::make_unique<sync_transport::TcpFrameTransport>(sock->release(), e.timing.send_timeout, e.stop.get());
        auto r = sync_handshake::initiate_over_tcp(std::move(transport), e.identity(), e.timing.handshake_timeout);
        if (r) return std::move(*r);
        tcp_error = r.error();
    } else {
        tcp_error = sock.error();
    }
    if (e.manual_peer_address)
        return "TCP connect failed and manual override path cannot fall back to relay: " + tcp_error;
    // The relay needs the peer's wireDeviceId, so discovery is run again. Failures here use other
    // texts, so run_engine_loop treats them with back-off.
    auto peer = sync_backend::discover_peer(e.auth_token, e.device_id, e.backend_opts());
    if (!peer) return fmt::format("TCP failed, and discovery failed for relay: {}: {}", tcp_error, peer.error());
    if (!*peer) return "TCP failed, and no peer discoverable for relay: " + tcp_error;
    if (e.stopping()) return Stopped{};
    auto conn = sync_relay::relay_dial(e.backend_base, e.auth_token, e.wire_device_id, (*peer)->wireDeviceId,
                                       e.relay_limits());
    if (!conn) return conn.error();
    return handshake_over_relay(e, std::move(*conn), true);
}

// Sleeps d in slices of one tick; false when the stop flag was seen.
bool wait(Engine& e, std::chrono::milliseconds d) {
    auto waited = std::chrono::milliseconds(0);
    while (waited < d) {
        if (e.stopping()) return false;
        auto slice = std::min(e.timing.tick, d - waited);
        std::this_thread::sleep_for(slice);
        waited += slice;
    }
    return !e.stopping();
}

// A session that ends without error ends the loop. A failed session pauses and resets the
// back-off. No peer, or a failed first discovery, waits pause_without_peer and leaves the back-off
// unchanged. Every other error waits the back-off, which then doubles up to backoff_limit.
// Example: initial 1 s and limit 8 s give waits of 1, 2, 4, 8, 8 s.
void run_engine_loop(Engine& e) {
    auto backoff = e.timing.initial_backoff;
    for (;;) {
        if (e.stopping()) break;
        e.status_to(Kind::Connecting);
        Outcome outcome = e.dial ? dialling_phase(e) : listening_phase(e);
        if (std::holds_alternative<Stopped>(outcome) || e.stopping()) break;
        if (auto* session = std::get_if<sync_handshake::EstablishedSession>(&outcome)) {
            // The callback maps the session's Pending to Pending and every other SessionStatus to
            // Synced.
            sync_engine::SessionContext ctx{e.conn, e.organization_id, e.device_id, *e.stop,
                                            [&](SessionStatus s) {
                                                e.status_to(s == SessionStatus::Pending ? Kind::Pending : Kind::Synced);
                                            },
                                            e.on_change};
            auto r = run_sync_session(std::move(*session), ctx);
            if (r || e.stopping()) break;
            e.status_to(Kind::Offline);
            if (!wait(e, e.timing.pause_after_session)) break;
            backoff = e.timing.backoff_after_session;
            continue;
        }
        const std::string& err = std::get<std::string>(outcome);
        if (err == "NO_PEER_DISCOVERED" || err.starts_with("DISCOVERY_FAILED")) {
            e.status_to(Kind::Connecting);
            if (!wait(e, e.timing.pause_without_peer)) break;
            continue;
        }
        e.status_to(Kind::Offline);
        if (!wait(e, backoff)) break;
        backoff = std::min(backoff * 2, e.timing.backoff_limit);
    }
    // Reached by every break, so the final status is Disabled.
    e.status_to(Kind::Disabled);
}

SyncEngineHandle spawn(std::unique_ptr<Engine> engine) {
    // Copies of the shared pointers stay with the handle, while the Engine itself moves into the
    // thread.
    auto stop = engine->stop;
    auto status = engine->status;
    std::thread t([e = std::move(engine)]() mutable {
        try {
            run_engine_loop(*e);
        } catch (...) {
            // An exception from the loop still leaves the status at Disabled.
            set_status(*e->status, SyncStatus::of(Kind::Disabled));
        }
        e.reset();  // closes the connection, the listener and every socket on this thread
    });
    return SyncEngineHandle(std::move(stop), std::move(status), std::move(t));
}

std::unique_ptr<Engine> make_engine(util::sql::Connection conn, std::string organization_id,
                                    const util::SecretBytes& organization_key, const DeviceId& device_id,
                                    std::string auth_token, const EngineTiming& timing, std::string backend_base) {
    auto e = std::make_unique<Engine>();
    e->conn = std::move(conn);
    e->organization_id = std::move(organization_id);
    // A clone, so the engine owns its own copy of the key.
    e->organization_key = organization_key.clone();
    e->device_id = device_id;
    e->wire_device_id = sync_backend::hex_encode(device_id);
    e->auth_token = std::move(auth_token);
    // An empty base falls back to the configured backend address.
    e->backend_base = backend_base.empty() ? backend_url::configured_base_url() : std::move(backend_base);
    e->stop = std::make_shared<std::atomic<bool>>(false);
    e->status = std::make_shared<SharedStatus>();
    e->timing = timing;
    return e;
}

// The IPv4 address of "host:port", or the loopback address when host is no IPv4 address.
in_addr listen_host(std::string_view listen_address) {
    in_addr a{};
    auto colon = listen_address.rfind(':');
    std::string host(listen_address.substr(0, colon == std::string_view::npos ? listen_address.size() : colon));
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) a.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

util::Result<SyncEngineHandle> start_sync_engine(util::sql::Connection conn, std::string organization_id,
                                                 const util::SecretBytes& organization_key,
                                                 const DeviceId& device_id, SyncEngineConfig config,
                                                 const EngineTiming& timing, std::string backend_base) {
    // Listening only on the address the engine registers (the application's is the loopback
    // address): a host that cannot use the endpoint has no business holding its connections.
    util::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The socket is bound before the engine is built, so a bind failure reaches the caller and no
    // thread is started.
    if (!listener) return std::unexpected(fmt::format("bind {}: {}", config.listen_port, sys_error(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(config.listen_port);
    addr.sin_addr = listen_host(config.listen_address);
    // Connections this engine closed linger in TIME_WAIT on its port for a minute; without
    // address reuse a restart on the same port (a logout and unlock) would fail to bind.
    // Another listener on the port is still refused.
    const int reuse = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 128) != 0)
        return std::unexpected(fmt::format("bind {}: {}", config.listen_port, sys_error(errno)));

    auto e = make_engine(std::move(conn), std::move(organization_id), organization_key, device_id,
                         std::move(config.auth_token), timing, std::move(backend_base));
    e->listener = std::move(listener);
    e->listen_address = std::move(config.listen_address);
    e->on_change = std::move(config.on_change);
    return spawn(std::move(e));
}

// Has no listener or bind to fail, so it always returns a handle.
SyncEngineHandle start_dialling_engine(util::sql::Connection conn, std::string organization_id,
                                       const util::SecretBytes& organization_key, const DeviceId& device_id,
                                       std::string auth_token, DialOptions options, const EngineTiming& timing,
                                       std::string backend_base) {
    auto e = make_engine(std::move(conn), std::move(organization_id), organization_key, device_id,
                         std::move(auth_token), timing, std::move(backend_base));
    e->dial = true;
    e->manual_peer_address = std::move(options.manual_peer_address);
    return spawn(std::move(e));
}

}  // namespace sync_engine
