// The relay client on Boost.Beast. All socket work goes through one io_context per connection
// that is only ever run from the calling thread: reads are asynchronous and stay pending between
// calls (so a read that has not completed yet never loses data), and every wait is bounded by
// running the io_context up to a deadline. Blocking and non-blocking mode are then only a
// question of how long a call may run it.
#include "sync/relay.hpp"
#include "util/result.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "net/backend_url.hpp"
#include "util/encoding.hpp"
#include "util/json_text.hpp"

namespace sync_relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Frames carry bodies of up to 16 MiB plus their header; leave room for that in one message.
constexpr std::uint64_t kMaxMessage = (16u << 20) + 64;

// Read results: None means the deadline or poll passed with nothing complete, Close means the
// peer's close frame ended the read, and Error carries the read's error text in data.
enum class Kind { None, Text, Binary, Ping, Pong, Close, Error };
// data holds the whole message for Text and Binary, the error text for Error, and is empty for the
// other kinds.
struct Event {
    Kind kind = Kind::None;
    std::string data;
};

// The free functions below read blocking, abort and timeout and pass them to read and write; read
// and write never consult these fields themselves.
class RelayConnection::Impl {
public:
    virtual ~Impl() = default;
    // Waits for one event: a whole message, a control frame, or the deadline (None). With
    // poll_only nothing is waited for. No deadline and !poll_only waits as long as it takes.
    virtual Event read(std::optional<Clock::time_point> deadline, bool poll_only) = 0;
    // Sends one message within limit; a set abort flag ends a pending send early.
    virtual util::Status write(std::span<const std::uint8_t> data, bool text,
                               std::chrono::milliseconds limit,
                               const std::atomic<bool>* abort = nullptr) = 0;
    // When false, relay_recv and relay_try_recv only poll instead of waiting. relay_listen clears
    // it and set_blocking sets it again.
    bool blocking = true;
    // Not owned. relay_recv checks it between wait slices and relay_send passes it to write, so
    // the flag must outlive its use on this connection.
    const std::atomic<bool>* abort = nullptr;
    // Length of each receive call's wait. With nullopt and no abort flag, relay_recv waits until
    // an event arrives or no work remains.
    std::optional<std::chrono::milliseconds> timeout;
};

namespace {

// Upper bound on how long a set abort flag can go unseen. For example, a 10 s send limit is waited
// out in about 100 slices of 100 ms.
constexpr auto kAbortPollSlice = std::chrono::milliseconds(100);

// host_header keeps the authority as written, brackets and port included, for the WebSocket
// handshake's Host header.
struct ParsedUrl {
    bool secure = false;
    std::string host;  // without brackets
    std::string port;
    std::string target;
    std::string host_header;
};

util::Result<ParsedUrl> parse_ws_url(std::string_view url) {
    ParsedUrl p;
    std::string_view rest;
    if (url.starts_with("ws://")) rest = url.substr(5);
    else if (url.starts_with("wss://")) { rest = url.substr(6); p.secure = true; }
    else return std::unexpected(std::string("unsupported URL scheme"));
    // With no slash, substr(0, npos) takes all of rest as the authority and the target becomes
    // "/".
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    p.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (authority.empty()) return std::unexpected(std::string("empty host"));
    p.host_header = std::string(authority);
    // Colons inside brackets belong to the address. After ']' only a ':' introduces a port;
    // otherwise the port stays empty and takes the default.
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("invalid host"));
        p.host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (after.starts_with(":")) p.port = std::string(after.substr(1));
    } else {
        // The last colon splits host from port, so "host:8080" gives host "host" and port "8080".
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            p.host = std::string(authority.substr(0, colon));
            p.port = std::string(authority.substr(colon + 1));
        } else {
            p.host = std::string(authority);
        }
    }
    // An empty port, including one from a trailing "host:", becomes 443 for wss and 80 for ws.
    if (p.port.empty()) p.port = p.secure ? "443" : "80";
    return p;
}

// Owns the stream, the read buffer and the read state. The read state survives across calls, so a
// read cut short by a deadline resumes later instead of starting over.
template <class Stream>
class WsImpl final : public RelayConnection::Impl {
public:
    template <class... Args>
    explicit WsImpl(Args&&... args) : ws_(std::forward<Args>(args)...) {
        // A longer message ends the read with an error, which read reports as Error.
        ws_.read_message_max(kMaxMessage);
        // Each write goes out as a single frame.
        ws_.auto_fragment(false);
        // Only the latest control frame since the previous read is kept, and read returns it ahead
        // of any completed message.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            // Beast answers a Ping with a Pong of the same payload by itself.
            if (kind == websocket::frame_type::ping) control_ = Kind::Ping;
            else if (kind == websocket::frame_type::pong) control_ = Kind::Pong;
        });
    }

    // Closing the socket completes the pending read with an error. Polling runs that handler now,
    // while the members it writes still exist; restart clears a stopped state left by an earlier
    // run.
    ~WsImpl() override {
        // Close the socket at once (no closing handshake) and let pending handlers finish.
        beast::error_code ec;
        beast::get_lowest_layer(ws_).close(ec);
        ioc().restart();
        ioc().poll();
    }

    Stream& ws() { return ws_; }
    // The stream was built on ContextHolder::ioc, so its executor's context is that io_context.
    asio::io_context& ioc() { return static_cast<asio::io_context&>(ws_.get_executor().context()); }

    // Runs the io_context until done() or the deadline; false on deadline.
    template <class Done>
    bool run_until(Done done, std::optional<Clock::time_point> deadline) {
        // restart first, because an earlier run that ran out of work leaves the io_context stopped
        // and it would then run nothing. Besides the deadline case, this also returns false when
        // there is no deadline and no work remains.
        ioc().restart();
        while (!done()) {
            if (deadline) {
                if (Clock::now() >= *deadline) return false;
                // run_one_until returns 0 both when the deadline passes and when the context stops
                // for lack of work. The check above catches the first case; the second restarts
                // and tries again until the deadline.
                if (ioc().run_one_until(*deadline) == 0 && ioc().stopped() && !done()) {
                    if (Clock::now() >= *deadline) return false;
                    ioc().restart();
                }
            } else {
                if (ioc().run_one() == 0) {
                    if (!done()) return false;  // no work left: nothing can complete
                }
            }
        }
        return true;
    }

    // Starts an async_read only when none is pending, so a message arriving over several calls
    // lands in the same buffer_. poll_only runs only handlers that are already ready.
    Event read(std::optional<Clock::time_point> deadline, bool poll_only) override {
        if (!in_flight_) {
            in_flight_ = true;
            done_ = false;
            ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
                read_ec_ = ec;
                done_ = true;
            });
        }
        if (poll_only) {
            ioc().restart();
            ioc().poll();
        } else {
            // A control frame also ends the wait, so a Ping is reported before the message read
            // completes.
            run_until([&] { return done_ || control_ != Kind::None; }, deadline);
        }
        // If the message finished too, done_ and in_flight_ stay set, so the next call starts no
        // new read and returns the buffered message.
        if (control_ != Kind::None) {
            Kind k = control_;
            control_ = Kind::None;
            return {k, {}};
        }
        // The read is still pending; in_flight_ stays true so the next call keeps waiting on it.
        if (!done_) return {};
        in_flight_ = false;
        done_ = false;
        if (read_ec_) {
            // websocket::error::closed means the peer's close frame ended the read.
            if (read_ec_ == websocket::error::closed) return {Kind::Close, {}};
            return {Kind::Error, read_ec_.message()};
        }
        // got_text describes the message just read. The copy is taken before consume empties
        // buffer_ for the next message.
        Event ev{ws_.got_text() ? Kind::Text : Kind::Binary, beast::buffers_to_string(buffer_.data())};
        buffer_.consume(buffer_.size());
        return ev;
    }

    // wdone and wec are locals captured by the handler, so the function waits for the handler
    // before returning, or for at most 1 s after closing the socket.
    util::Status write(std::span<const std::uint8_t> data, bool text,
                       std::chrono::milliseconds limit,
                       const std::atomic<bool>* abort) override {
        // Sets the opcode for this message: the open message goes as text and frames go as binary.
        ws_.text(text);
        bool wdone = false;
        beast::error_code wec;
        ws_.async_write(asio::buffer(data.data(), data.size()), [&](beast::error_code ec, std::size_t) {
            wec = ec;
            wdone = true;
        });
        // Wait in short slices so a set abort flag is seen soon even while the peer reads nothing.
        const auto deadline = Clock::now() + limit;
        const char* failure = nullptr;
        // Each round waits at most one slice, or less near the deadline. A false result means the
        // slice ended, so the abort flag is checked first and then the overall limit.
        while (!run_until([&] { return wdone; }, std::min(deadline, Clock::now() + kAbortPollSlice))) {
            if (abort && abort->load()) failure = "send abandoned: stopping";
            else if (Clock::now() >= deadline) failure = "send timed out";
            // Neither abort nor the limit applies: wait another slice.
            if (!failure) continue;
            beast::error_code ec;
            beast::get_lowest_layer(ws_).close(ec);  // the pending write ends with an error
            // Gives the failed write's handler up to 1 s to run.
            run_until([&] { return wdone; }, Clock::now() + std::chrono::seconds(1));
            return std::unexpected(std::string(failure));
        }
        // The write completed, but with an error.
        if (wec) return std::unexpected(wec.message());
        return {};
    }

private:
    Stream ws_;
    // Holds a finished message until read hands it out and consumes it.
    beast::flat_buffer buffer_;
    // True from starting async_read until a read call returns that read's outcome.
    bool in_flight_ = false;
    // Set by the read handler; read clears it once the outcome is returned.
    bool done_ = false;
    beast::error_code read_ec_;
    // Set by the control callback and reset to None when read returns it.
    Kind control_ = Kind::None;
};

using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<beast::ssl_stream<tcp::socket>>;

}  // namespace

// The io_context must outlive the stream: keep both in one object, context first.
class ContextHolder {
public:
    // Declared first, so it is destroyed last, after the SSL context.
    asio::io_context ioc;
    // Configured only for wss connections, in connect.
    asio::ssl::context ssl{asio::ssl::context::tls_client};
};

namespace {

// Keeps the contexts alive as long as the stream. inner_ is destroyed before holder_, both by the
// explicit reset and by member order, because ~WsImpl polls the io_context that holder_ owns.
template <class Ws>
class HeldImpl final : public RelayConnection::Impl {
public:
    explicit HeldImpl(std::unique_ptr<ContextHolder> holder, std::unique_ptr<WsImpl<Ws>> inner)
        : holder_(std::move(holder)), inner_(std::move(inner)) {}
    ~HeldImpl() override { inner_.reset(); }
    Event read(std::optional<Clock::time_point> d, bool p) override { return inner_->read(d, p); }
    util::Status write(std::span<const std::uint8_t> data, bool text,
                       std::chrono::milliseconds limit,
                       const std::atomic<bool>* abort) override {
        return inner_->write(data, text, limit, abort);
    }

private:
    std::unique_ptr<ContextHolder> holder_;
    std::unique_ptr<WsImpl<Ws>> inner_;
};

// start receives a completion handler taking an error_code. On abort or deadline, lowest is closed
// to end the pending operation, and handlers are drained before the failure text is returned.
template <class Op>
util::Status run_op(asio::io_context& ioc, Clock::time_point deadline, Op start,
                    tcp::socket& lowest, const std::atomic<bool>* abort) {
    bool done = false;
    beast::error_code ec;
    start([&](beast::error_code e) {
        ec = e;
        done = true;
    });
    ioc.restart();
    while (!done) {
        // In slices, so a set abort flag is seen soon.
        const char* failure = nullptr;
        if (abort && abort->load()) failure = "abandoned: stopping";
        else if (Clock::now() >= deadline) failure = "timed out";
        if (failure) {
            beast::error_code ignored;
            lowest.close(ignored);
            ioc.restart();
            // Runs handlers until done, or until a 1 s wait runs nothing.
            while (!done && ioc.run_one_for(std::chrono::seconds(1)) > 0) {}
            return std::unexpected(std::string(failure));
        }
        ioc.run_one_until(std::min(deadline, Clock::now() + kAbortPollSlice));
        // A context that runs out of work stops, and a stopped context runs nothing until
        // restarted.
        if (ioc.stopped()) ioc.restart();
    }
    if (ec) return std::unexpected(ec.message());
    return {};
}

// One deadline covers resolve, TCP connect, the TLS handshake and the WebSocket handshake
// together. For example, with a 10 s connect_timeout and a 3 s resolve, the later steps share the
// remaining 7 s.
util::Result<std::unique_ptr<RelayConnection::Impl>> connect(const std::string& url,
                                                             const Limits& limits) {
    auto parsed = parse_ws_url(url);
    if (!parsed) return std::unexpected(parsed.error());
    auto holder = std::make_unique<ContextHolder>();
    auto deadline = Clock::now() + limits.connect_timeout;

    tcp::resolver resolver(holder->ioc);
    tcp::resolver::results_type endpoints;
    // The resolve step has no socket of its own, so this unconnected one is handed to run_op as
    // the socket to close.
    tcp::socket probe(holder->ioc);
    auto resolved = run_op(holder->ioc, deadline, [&](auto handler) {
        resolver.async_resolve(parsed->host, parsed->port,
                               [&, handler](beast::error_code ec, tcp::resolver::results_type r) mutable {
                                   endpoints = std::move(r);
                                   handler(ec);
                               });
    }, probe, limits.abort);
    if (!resolved) return std::unexpected(resolved.error());

    // Generic over PlainWs and TlsWs; if constexpr adds the TLS handshake only for TlsWs.
    auto connect_ws = [&](auto& ws) -> util::Status {
        auto& sock = beast::get_lowest_layer(ws);
        auto c = run_op(holder->ioc, deadline, [&](auto handler) {
            asio::async_connect(sock, endpoints, [handler](beast::error_code ec, const tcp::endpoint&) mutable {
                handler(ec);
            });
        }, sock, limits.abort);
        if (!c) return c;
        // Turns off Nagle's algorithm so small frames go out at once.
        sock.set_option(tcp::no_delay(true));
        if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TlsWs>) {
            auto h = run_op(holder->ioc, deadline, [&](auto handler) {
                ws.next_layer().async_handshake(asio::ssl::stream_base::client, handler);
            }, sock, limits.abort);
            if (!h) return h;
        }
        return run_op(holder->ioc, deadline, [&](auto handler) {
            // Uses the authority as written for the Host header, and the path for the request
            // target.
            ws.async_handshake(parsed->host_header, parsed->target, handler);
        }, sock, limits.abort);
    };

    // Plain ws: no TLS context setup.
    if (!parsed->secure) {
        auto inner = std::make_unique<WsImpl<PlainWs>>(holder->ioc);
        if (auto r = connect_ws(inner->ws()); !r) return std::unexpected(r.error());
        return std::make_unique<HeldImpl<PlainWs>>(std::move(holder), std::move(inner));
    }
    // wss: verify the server's certificate and name against OpenSSL's default trust store, which
    // honours SSL_CERT_FILE and SSL_CERT_DIR (read here, for every connection) as the backend
    // calls do.
    auto& ssl = holder->ssl;
    ssl.set_verify_mode(asio::ssl::verify_peer);
    beast::error_code trust_ec;
    // If the default trust paths fail to load, the connection attempt ends before any socket work.
    ssl.set_default_verify_paths(trust_ec);
    if (trust_ec) return std::unexpected(fmt::format("cannot load the trusted certificates: {}", trust_ec.message()));
    // WsImpl forwards both arguments to the TLS WebSocket stream's constructor.
    auto inner = std::make_unique<WsImpl<TlsWs>>(holder->ioc, ssl);
    SSL* native = inner->ws().next_layer().native_handle();
    // Server name indication carries host names only, never an address literal.
    beast::error_code not_an_address;
    asio::ip::make_address(parsed->host, not_an_address);
    // make_address fails only for non-literals, so only host names reach SNI.
    if (not_an_address) SSL_set_tlsext_host_name(native, parsed->host.c_str());
    SSL_set1_host(native, parsed->host.c_str());  // names and address literals alike
    if (auto r = connect_ws(inner->ws()); !r) return std::unexpected(r.error());
    return std::make_unique<HeldImpl<TlsWs>>(std::move(holder), std::move(inner));
}

// Checks the base address, connects to the derived relay URL, then sends the open request as a
// text message under send_timeout and the abort flag. Failure texts name the URL.
util::Result<RelayConnection> open(std::string_view base_address, std::string_view jwt,
                                   std::string_view own, std::optional<std::string_view> target,
                                   const Limits& limits) {
    std::string url = relay_url(base_address);
    if (auto checked = backend_url::check(base_address); !checked)
        return std::unexpected(fmt::format("relay connect {}: {}", url, checked.error()));
    auto impl = connect(url, limits);
    if (!impl) return std::unexpected(fmt::format("relay connect {}: {}", url, impl.error()));
    RelayConnection conn(std::move(*impl));
    std::string msg = open_message(jwt, own, target);
    if (auto w = conn.impl()->write(util::as_bytes(msg), true, limits.send_timeout, limits.abort); !w)
        return std::unexpected(fmt::format("relay send open: {}", w.error()));
    return conn;
}

}  // namespace

RelayConnection::RelayConnection() = default;
RelayConnection::RelayConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RelayConnection::~RelayConnection() = default;
RelayConnection::RelayConnection(RelayConnection&&) noexcept = default;
RelayConnection& RelayConnection::operator=(RelayConnection&&) noexcept = default;

std::string relay_url(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out;
    if (base.starts_with("http://")) out = "ws://" + std::string(base.substr(7));
    else if (base.starts_with("https://")) out = "wss://" + std::string(base.substr(8));
    else out = std::string(base);
    return out + "/api/sync/relay";
}

// Keys come in the fixed order jwt, targetWireDeviceId (only with a target), type, wireDeviceId,
// with values escaped by json_string. Example: own "A" and no target gives
// {"jwt":…,"type":"open","wireDeviceId":"A"}.
std::string open_message(std::string_view jwt, std::string_view own, std::optional<std::string_view> target) {
    std::string out = "{\"jwt\":" + util::json_string(jwt);
    if (target) out += ",\"targetWireDeviceId\":" + util::json_string(*target);
    out += ",\"type\":\"open\",\"wireDeviceId\":" + util::json_string(own) + "}";
    return out;
}

// A substring test, not a JSON parse: any text containing "paired" in quotes counts as pairing.
bool is_pairing_text(std::string_view text) { return text.find("\"paired\"") != std::string_view::npos; }

// After opening, waits up to dial_pairing_timeout for the pairing text, in 100 ms slices so the
// abort flag is seen. Binary and other text messages arriving before it are discarded.
util::Result<RelayConnection> relay_dial(std::string_view base, std::string_view jwt,
                                         std::string_view own, std::string_view target,
                                         const Limits& limits) {
    auto conn = open(base, jwt, own, target, limits);
    if (!conn) return conn;
    auto deadline = Clock::now() + limits.dial_pairing_timeout;
    for (;;) {
        if (limits.abort && limits.abort->load()) return std::unexpected(std::string("relay open abandoned: stopping"));
        if (Clock::now() >= deadline) return std::unexpected(std::string("relay open timeout"));
        Event ev = conn->impl()->read(std::min(deadline, Clock::now() + kAbortPollSlice), false);
        switch (ev.kind) {
            case Kind::Text:
                if (is_pairing_text(ev.data)) return conn;
                break;
            case Kind::Close: return std::unexpected(std::string("relay closed before pairing"));
            case Kind::Error: return std::unexpected("relay read: " + ev.data);
            default: break;  // Binary, Ping (answered), Pong; None: a slice of the wait ended
        }
    }
}

// Returns right after the open message is sent. The connection is non-blocking, so poll_pairing
// can check it without waiting.
util::Result<RelayPairingWaiter> relay_listen(std::string_view base, std::string_view jwt,
                                              std::string_view own, const Limits& limits) {
    auto conn = open(base, jwt, own, std::nullopt, limits);
    if (!conn) return std::unexpected(conn.error());
    conn->impl()->blocking = false;
    return RelayPairingWaiter(std::move(*conn));
}

// One poll, no waiting. The pairing text takes the connection out of the waiter and makes it
// blocking; any other message or nothing yields an empty optional, and that message is dropped.
util::Result<std::optional<RelayConnection>> poll_pairing(RelayPairingWaiter& waiter) {
    if (waiter.consumed()) return std::unexpected(std::string("relay pairing waiter already consumed"));
    Event ev = waiter.connection().impl()->read(std::nullopt, true);
    switch (ev.kind) {
        case Kind::Text:
            if (is_pairing_text(ev.data)) {
                auto b = set_blocking(waiter.take());
                if (!b) return std::unexpected(b.error());
                return std::optional<RelayConnection>(std::move(*b));
            }
            return std::optional<RelayConnection>();
        case Kind::Close: return std::unexpected(std::string("relay closed before pairing"));
        case Kind::Error: return std::unexpected("relay read: " + ev.data);
        default: return std::optional<RelayConnection>();
    }
}

// Takes the connection by value and only flips the flag; an empty connection is refused.
util::Result<RelayConnection> set_blocking(RelayConnection conn) {
    if (!conn) return std::unexpected(std::string("relay set blocking: connection closed"));
    conn.impl()->blocking = true;
    return conn;
}

// Sent as binary with the default Limits send_timeout, not the limits passed at open, and with the
// flag from relay_set_abort_flag.
util::Status relay_send(RelayConnection& conn, std::span<const std::uint8_t> frame) {
    if (!conn) return std::unexpected(std::string("relay send: connection closed"));
    if (auto w = conn.impl()->write(frame, false, Limits{}.send_timeout, conn.impl()->abort); !w)
        return std::unexpected("relay send: " + w.error());
    return {};
}

namespace {
// Measured from each call, so every receive call gets the full timeout.
std::optional<Clock::time_point> read_deadline(RelayConnection& conn) {
    if (conn.impl()->timeout) return Clock::now() + *conn.impl()->timeout;
    return std::nullopt;
}
}  // namespace

// Returns the next binary message. Non-blocking mode is a single poll that fails with "would
// block" when nothing is complete.
util::Result<util::Bytes> relay_recv(RelayConnection& conn) {
    if (!conn) return std::unexpected(std::string("relay read: connection closed"));
    auto* impl = conn.impl();
    // One deadline for the whole call: Text, Ping and Pong messages do not extend it, so a relay
    // that keeps sending them cannot hold the caller.
    const auto deadline = read_deadline(conn);
    for (;;) {
        if (impl->abort && impl->abort->load())
            return std::unexpected(std::string("relay read: receive abandoned: stopping"));
        auto until = deadline;
        // With an abort flag, each read waits at most one slice, clipped to the call's deadline;
        // without one, a single read waits the whole deadline.
        if (impl->abort) until = deadline ? std::min(*deadline, Clock::now() + kAbortPollSlice) : Clock::now() + kAbortPollSlice;
        Event ev = impl->read(until, !impl->blocking);
        switch (ev.kind) {
            case Kind::Binary: return util::Bytes(ev.data.begin(), ev.data.end());
            case Kind::Close: return std::unexpected(std::string("relay closed"));
            case Kind::Error: return std::unexpected("relay read: " + ev.data);
            case Kind::None:
                if (!impl->blocking) return std::unexpected(std::string("relay read: would block"));
                // Without an abort flag, the read already waited the full deadline (or until no
                // work remained), so None is final.
                if (!impl->abort || (deadline && Clock::now() >= *deadline))
                    return std::unexpected(std::string("relay read: timed out"));
                break;  // a slice of the wait ended: look at the flag again
            default: break;  // Text, Ping (answered), Pong
        }
    }
}

// One read. In blocking mode it waits up to the timeout, or until an event when none is set.
// Control frames, text and nothing all give an empty optional.
util::Result<std::optional<util::Bytes>> relay_try_recv(RelayConnection& conn) {
    if (!conn) return std::unexpected(std::string("relay read: connection closed"));
    auto* impl = conn.impl();
    Event ev = impl->read(read_deadline(conn), !impl->blocking);
    switch (ev.kind) {
        case Kind::Binary: return std::optional<util::Bytes>(util::Bytes(ev.data.begin(), ev.data.end()));
        case Kind::Close: return std::unexpected(std::string("relay closed"));
        case Kind::Error: return std::unexpected("relay read: " + ev.data);
        default: return std::optional<util::Bytes>();
    }
}

// An empty connection is ignored. The pointer is stored, not copied, and is used by later receives
// and sends.
void relay_set_abort_flag(RelayConnection& conn, const std::atomic<bool>* abort) {
    if (conn) conn.impl()->abort = abort;
}

// Applies to later relay_recv and relay_try_recv calls; nullopt removes the bound.
util::Status relay_set_timeout(RelayConnection& conn, std::optional<std::chrono::milliseconds> t) {
    if (!conn) return std::unexpected(std::string("relay set timeout: connection closed"));
    conn.impl()->timeout = t;
    return {};
}

}  // namespace sync_relay
