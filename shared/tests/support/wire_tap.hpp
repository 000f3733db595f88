#pragma once
// A loopback TCP forwarder that records what clients send: clients connect to port() on
// 127.0.0.1, each connection is forwarded to a server on 127.0.0.1:target_port, and every byte a
// client sends is kept, so a test can check what crossed the wire (for example that a request
// went out encrypted, or not at all).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace sync_test {

class WireTap {
public:
    explicit WireTap(std::uint16_t target_port);
    ~WireTap();
    WireTap(const WireTap&) = delete;
    WireTap& operator=(const WireTap&) = delete;

    std::uint16_t port() const { return port_; }
    // Everything clients have sent so far, all connections one after the other.
    std::string client_bytes() const;
    // Connections accepted so far.
    int connections() const { return connections_.load(); }

private:
    void run();

    std::uint16_t target_port_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string sent_;
    std::thread thread_;
};

}  // namespace sync_test
