#pragma once
// The HTTP(S) listener of the dev backend on 127.0.0.1. All of Boost.Beast/Asio lives behind this
// interface (server.cpp): requests go to the Router as plain Request values.
#include "router.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace dev_backend {

class RelayHub;

struct TlsFiles {
    std::string certificate_chain;  // PEM
    std::string private_key;        // PEM
};

class Server {
public:
    // Throws std::runtime_error when the TLS files cannot be loaded.
    Server(Router& router, std::optional<TlsFiles> tls);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:port (0 = any free port) and returns the bound port. Throws on failure.
    std::uint16_t listen(std::uint16_t port);
    // Hands WebSocket upgrades of /api/sync/relay to the relay hub.
    void set_relay(RelayHub* hub);
    // Serves until SIGINT/SIGTERM.
    void run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dev_backend
