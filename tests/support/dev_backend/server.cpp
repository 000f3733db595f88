/*
 * Serves HTTP, or HTTPS when given certificate files, on the loopback address from a single
 * io_context. Impl accepts each connection and starts a Session. The Session reads a request,
 * passes it to the router and writes the reply, honouring the reply's delay and delivery mode, and
 * keeps going while keep-alive holds. An upgrade to the relay path hands the stream to a RelayWs,
 * which passes messages to the RelayHub and writes its sends one at a time. Each pending handler
 * captures shared_from_this, which keeps sessions and relay connections alive until no handler is
 * left. listen must run before run, which blocks until SIGINT or SIGTERM.
 */
#include "server.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <memory>

#include "relay_hub.hpp"

#include <cstdio>
#include <stdexcept>

namespace dev_backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// A body above 32 MiB is answered with 413.
constexpr std::size_t kRequestBodyLimit = 32 * 1024 * 1024;
// The time a whole request may take to arrive, including the idle wait between requests on a
// kept-alive connection.
constexpr auto kIdleTimeout = std::chrono::seconds(300);
constexpr auto kWriteTimeout = std::chrono::seconds(60);

Request to_request(const http::request<http::string_body>& req) {
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    // The path stops before the query string, or is the whole target when there is none.
    r.path = r.target.substr(0, r.target.find('?'));
    // Header order and repeated headers are kept as sent.
    for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = req.body();
    return r;
}


// One relay WebSocket: reads messages for the hub and writes what the hub sends, one at a time.
template <class Stream>
class RelayWs final : public RelayPeer, public std::enable_shared_from_this<RelayWs<Stream>> {
public:
    // Takes over the stream of the Session that read the upgrade request.
    RelayWs(Stream&& stream, RelayHub& hub) : ws_(std::move(stream)), hub_(hub), chatter_timer_(ws_.get_executor()) {}

    void start(http::request<http::string_body> req) {
        // The TCP-level deadline is switched off; the WebSocket's suggested server timeouts
        // replace it.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(32u << 20);
        // A failed handshake still goes through end, so the hub hears of it.
        ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return self->end();
            self->read();
        });
    }

    void send(std::string data, bool binary) override {
        if (closed_) return;
        // Beast allows one write in flight at a time, so sends are queued and a write starts only
        // when none is running; the shared string keeps the buffer alive until the write
        // completes.
        queue_.emplace_back(std::make_shared<std::string>(std::move(data)), binary);
        if (!writing_) write_next();
    }

    void chatter(std::chrono::milliseconds every) override {
        chatter_timer_.expires_after(every);
        chatter_timer_.async_wait([self = this->shared_from_this(), every](beast::error_code ec) {
            // close cancels the timer, which ends the repeating chain here.
            if (ec || self->closed_) return;
            self->send(R"({"type":"chatter"})", false);
            // At most one ping is outstanding at a time.
            if (!self->pinging_) {
                self->pinging_ = true;
                self->ws_.async_ping({}, [self](beast::error_code) { self->pinging_ = false; });
            }
            self->chatter(every);
        });
    }

    void close() override {
        // Repeated calls are harmless. The hub is not told here: the pending read fails once the
        // socket is closed, and end reports it.
        if (closed_) return;
        closed_ = true;
        chatter_timer_.cancel();
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->end();
            // The buffer is emptied after each message, so every read sees only that message.
            std::string data = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            // Text goes with the shared pointer because the hub may keep a weak reference; binary
            // needs only the raw pointer.
            if (self->ws_.got_text()) self->hub_.on_text(self, data);
            else self->hub_.on_binary(self.get(), std::move(data));
            // The hub may have closed this connection while handling the message; no read is
            // pending then to report the end, so report it here.
            if (self->closed_) return self->end();
            self->read();
        });
    }

    void write_next() {
        writing_ = true;
        // The shared string is copied into the handler so its buffer outlives the write.
        auto [data, binary] = queue_.front();
        ws_.binary(binary);
        ws_.async_write(asio::buffer(*data), [self = this->shared_from_this(), data](beast::error_code ec, std::size_t) {
            // The front is popped only after completion, so it is always the message being
            // written.
            self->queue_.pop_front();
            if (ec) return self->end();
            if (self->queue_.empty()) self->writing_ = false;
            else self->write_next();
        });
    }

    // end_ makes on_closed fire once even if end is reached from both read and write.
    void end() {
        close();
        if (!ended_) {
            ended_ = true;
            hub_.on_closed(this);
        }
    }

    websocket::stream<Stream> ws_;
    RelayHub& hub_;
    beast::flat_buffer buffer_;
    std::deque<std::pair<std::shared_ptr<std::string>, bool>> queue_;
    bool writing_ = false;
    bool closed_ = false;
    bool ended_ = false;
    asio::steady_timer chatter_timer_;
    bool pinging_ = false;
};

// One connection: read a request, let the router answer, deliver the reply (after its delay),
// and go on while the client keeps the connection alive.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    // stream_args is a socket, or a socket plus the TLS context.
    template <class... Args>
    Session(Router& router, RelayHub* relay, Args&&... stream_args)
        : router_(router), relay_(relay), stream_(std::forward<Args>(stream_args)...), timer_(stream_.get_executor()) {}

    void start() {
        // Plain TCP reads at once; TLS first needs a handshake within 30 seconds. A failed
        // handshake leaves no handler, so the session is freed.
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->read();
                                    });
        }
    }

private:
    void read() {
        // A Beast parser handles one message, so each request gets a fresh one.
        parser_.emplace();
        parser_->body_limit(kRequestBodyLimit);
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // The answer to an oversized body closes the connection, because the unread rest of the
        // body would corrupt the next request.
        if (ec == http::error::body_limit) {
            Reply r = json_reply(413, R"({"success":false,"error":"Request body too large"})");
            keep_alive_ = false;
            deliver(std::move(r));
            return;
        }
        // Timeouts, resets and parse errors close the connection without a reply.
        if (ec) return close();
        auto req = parser_->release();
        // This matches only when a hub is set; a query string after the relay path still matches.
        if (relay_ && websocket::is_upgrade(req) && req.target().starts_with("/api/sync/relay")) {
            if (!relay_->refusing()) {
                // The stream moves into the relay connection. No handler holds this Session any
                // longer, so it is freed after this call.
                beast::get_lowest_layer(stream_).expires_never();
                std::make_shared<RelayWs<Stream>>(std::move(stream_), *relay_)->start(std::move(req));
                return;
            }
            // A refused upgrade gets 503 and the connection is closed.
            keep_alive_ = false;
            deliver(json_reply(503, R"({"success":false,"error":"Relay unavailable"})"));
            return;
        }
        keep_alive_ = req.keep_alive();
        version_ = req.version();
        Reply reply = router_.handle(to_request(req));
        // The timer handler ignores its error code, so the delayed reply is always delivered.
        if (reply.delay.count() > 0) {
            timer_.expires_after(reply.delay);
            timer_.async_wait([self = this->shared_from_this(), reply = std::move(reply)](beast::error_code) mutable {
                self->deliver(std::move(reply));
            });
        } else {
            deliver(std::move(reply));
        }
    }

    void deliver(Reply reply) {
        switch (reply.delivery) {
            case Reply::Delivery::Close:
                return close();
            // Content-Length announces the whole body but only the first half is sent before
            // closing: a 10-byte body is announced as 10 bytes, and 5 are sent.
            case Reply::Delivery::Truncate: {
                auto text = std::make_shared<std::string>();
                *text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                        std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) +
                        "\r\nContent-Type: " + reply.content_type +
                        "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                        reply.body.substr(0, reply.body.size() / 2);
                beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
                asio::async_write(stream_, asio::buffer(*text),
                                  [self = this->shared_from_this(), text](beast::error_code, std::size_t) {
                                      self->close();
                                  });
                return;
            }
            case Reply::Delivery::Send:
                break;
        }
        // A reply with its own reason phrase is written by hand, because Beast would replace it.
        if (reply.reason) return deliver_raw(std::move(reply));
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status),
                                                                        version_);
        if (!reply.content_type.empty()) res->set(http::field::content_type, reply.content_type);
        for (const auto& [name, value] : reply.headers) res->insert(name, value);
        res->keep_alive(keep_alive_);
        res->body() = std::move(reply.body);
        // Sets Content-Length from the body.
        res->prepare_payload();
        beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
        http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, std::size_t) {
            // Closes when the client asked to close or the write failed; otherwise it waits for
            // the next request.
            if (ec || !res->keep_alive()) return self->close();
            self->read();
        });
    }

    // A reply with a reason phrase of its own choosing, possibly empty (which Beast would replace
    // with the standard one): the status line and headers are written as they stand.
    void deliver_raw(Reply reply) {
        // The status line always says HTTP/1.1, whatever version the request used.
        auto text = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(reply.status) + " " + *reply.reason + "\r\n");
        if (!reply.content_type.empty()) *text += "Content-Type: " + reply.content_type + "\r\n";
        for (const auto& [name, value] : reply.headers) *text += name + ": " + value + "\r\n";
        *text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        *text += keep_alive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        *text += reply.body;
        beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
        asio::async_write(stream_, asio::buffer(*text),
                          [self = this->shared_from_this(), text](beast::error_code ec, std::size_t) {
                              // Follows the client's keep-alive choice, since the raw reply sent
                              // the matching Connection header.
                              if (ec || !self->keep_alive_) return self->close();
                              self->read();
                          });
    }

    void close() {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(stream_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    Router& router_;
    RelayHub* relay_;
    Stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keep_alive_ = false;
    // Starts as 11, meaning HTTP/1.1; the first request's version replaces it before any normal
    // reply.
    unsigned version_ = 11;
};

}  // namespace

struct Server::Impl {
    Router& router;
    RelayHub* relay = nullptr;
    // The concurrency hint of 1 matches run being called from a single thread, so the router and
    // hub handlers run one at a time.
    asio::io_context ioc{1};
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor{ioc};

    explicit Impl(Router& r) : router(r) {}

    void accept() {
        // A failed accept is skipped and accepting goes on for as long as the acceptor is open.
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (!ec) {
                if (tls) {
                    std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(router, relay, std::move(socket), *tls)
                        ->start();
                } else {
                    std::make_shared<Session<beast::tcp_stream>>(router, relay, std::move(socket))->start();
                }
            }
            if (acceptor.is_open()) accept();
        });
    }
};

Server::Server(Router& router, std::optional<TlsFiles> tls) : impl_(std::make_unique<Impl>(router)) {
    if (tls) {
        impl_->tls.emplace(ssl::context::tls_server);
        auto& ctx = *impl_->tls;
        // Turns off SSLv2, SSLv3, TLS 1.0 and TLS 1.1, leaving TLS 1.2 and later.
        ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        beast::error_code ec;
        ctx.use_certificate_chain_file(tls->certificate_chain, ec);
        // A certificate or key that cannot be loaded stops construction with the file's path in
        // the message.
        if (ec) throw std::runtime_error("cannot load certificate " + tls->certificate_chain + ": " + ec.message());
        ctx.use_private_key_file(tls->private_key, ssl::context::pem, ec);
        if (ec) throw std::runtime_error("cannot load private key " + tls->private_key + ": " + ec.message());
    }
}

Server::~Server() = default;

void Server::set_relay(RelayHub* hub) { impl_->relay = hub; }

std::uint16_t Server::listen(std::uint16_t port) {
    // Listens on loopback only; port 0 lets the system choose a free port, which is returned.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    auto& a = impl_->acceptor;
    a.open(ep.protocol());
    a.set_option(asio::socket_base::reuse_address(true));
    a.bind(ep);
    a.listen(asio::socket_base::max_listen_connections);
    impl_->accept();
    return a.local_endpoint().port();
}

void Server::run() {
    asio::signal_set signals(impl_->ioc, SIGINT, SIGTERM);
    // A signal stops the io_context; open connections are left as they are.
    signals.async_wait([this](beast::error_code, int) { impl_->ioc.stop(); });
    impl_->ioc.run();
}

}  // namespace dev_backend
