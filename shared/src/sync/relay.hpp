#pragma once
// Client of the sync backend's WebSocket relay. Each device opens its own connection and sends
// an open message; the relay pairs a dialling device with the waiting connection of the device
// it names and then forwards Binary messages between the two, one sync frame per message.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sync/wire/frames.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"

namespace sync_relay {

// "<base without trailing '/'>/api/sync/relay", with http:// → ws:// and https:// → wss://.
std::string relay_url(std::string_view base_address);

// The open message: compact JSON, members in byte order of their names; target only when dialling.
std::string open_message(std::string_view jwt, std::string_view own_wire_device_id,
                         std::optional<std::string_view> target_wire_device_id);

// True when a Text message is the pairing message: it contains "paired" with its double quotes.
bool is_pairing_text(std::string_view text);

// Bounds on steps the relay protocol leaves open: connecting (TCP + WebSocket handshake) and
// each send. A peer or relay that stops reading cannot hold the engine past these.
struct Limits {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds send_timeout{30'000};
    std::chrono::milliseconds dial_pairing_timeout{10'000};
    // When set (it must outlive the call), connecting, sending the open message and the dialling
    // side's wait for pairing give up within about a tenth of a second of the flag being set
    // ("... abandoned: stopping").
    const std::atomic<bool>* abort = nullptr;
};

class RelayConnection {
public:
    class Impl;
    RelayConnection();
    explicit RelayConnection(std::unique_ptr<Impl> impl);
    ~RelayConnection();  // closes the TCP socket at once (no closing handshake)
    RelayConnection(RelayConnection&&) noexcept;
    RelayConnection& operator=(RelayConnection&&) noexcept;
    explicit operator bool() const { return impl_ != nullptr; }
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// The listening side's connection before pairing (non-blocking). Consumed once paired.
class RelayPairingWaiter {
public:
    explicit RelayPairingWaiter(RelayConnection conn) : conn_(std::move(conn)) {}
    bool consumed() const { return !conn_; }
    RelayConnection take() { return std::move(conn_); }
    RelayConnection& connection() { return conn_; }

private:
    RelayConnection conn_;
};

// Opens as the dialling side and returns once paired (blocking mode, no read time-out).
// Errors: "relay connect {url}: {}", "relay send open: {}", "relay open timeout",
// "relay closed before pairing", "relay read: {}".
[[nodiscard]] util::Result<RelayConnection> relay_dial(std::string_view base_address, std::string_view jwt,
    std::string_view own_wire_device_id, std::string_view target_wire_device_id, const Limits& limits = {});

// Opens as the listening side; returns at once with a waiting waiter (non-blocking mode).
[[nodiscard]] util::Result<RelayPairingWaiter> relay_listen(std::string_view base_address,
    std::string_view jwt, std::string_view own_wire_device_id, const Limits& limits = {});

// One non-blocking look at the waiter: nullopt while still waiting, the paired connection in
// blocking mode, or an error ("relay pairing waiter already consumed", "relay closed before
// pairing", "relay read: {}").
[[nodiscard]] util::Result<std::optional<RelayConnection>> poll_pairing(RelayPairingWaiter& waiter);

[[nodiscard]] util::Result<RelayConnection> set_blocking(RelayConnection conn);

// One whole frame as one Binary message. Error: "relay send: {}".
[[nodiscard]] util::Status relay_send(RelayConnection& conn, std::span<const std::uint8_t> frame);
// The next Binary payload, skipping Text/Pong and answering Ping, within one read time-out of the
// call (other messages do not extend it) and ended early by the connection's abort flag.
// Errors: "relay closed", "relay read: {}" ("relay read: timed out", "relay read: receive
// abandoned: stopping" included).
[[nodiscard]] util::Result<util::Bytes> relay_recv(RelayConnection& conn);
// Exactly one read: a Binary payload, or nothing (Text, Ping, Pong, time-out), or an error.
[[nodiscard]] util::Result<std::optional<util::Bytes>> relay_try_recv(RelayConnection& conn);
// Once the flag (which must outlive the connection) is set, a pending send gives up within about
// a tenth of a second ("relay send: send abandoned: stopping") instead of waiting out its time-out,
// and so does relay_recv.
void relay_set_abort_flag(RelayConnection& conn, const std::atomic<bool>* abort);
// Read time-out of the connection, or none.
[[nodiscard]] util::Status relay_set_timeout(RelayConnection& conn,
                                             std::optional<std::chrono::milliseconds> timeout);

// The frame transport over a paired relay connection (which it owns).
class RelayTransport final : public sync_transport::FrameTransport {
public:
    explicit RelayTransport(RelayConnection conn) : conn_(std::move(conn)) {}
    [[nodiscard]] util::Status send_frame(std::span<const std::uint8_t> frame) override {
        return relay_send(conn_, frame);
    }
    [[nodiscard]] util::Result<std::optional<util::Bytes>> try_recv_frame() override {
        return relay_try_recv(conn_);
    }

private:
    RelayConnection conn_;
};

}  // namespace sync_relay
