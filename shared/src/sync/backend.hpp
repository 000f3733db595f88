#pragma once
// Client of the organisation's sync backend: register, renew (heartbeat) and withdraw this
// device's listening endpoint, and ask for a peer to dial. Each call builds its own HTTP client,
// makes exactly one request with a bearer token and waits at most 30 s (or less, see CallOptions).
#include <atomic>

#include "util/result.hpp"
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sync_backend {

struct PeerEntry {
    std::string wireDeviceId;
    std::string listenAddress;
    friend bool operator==(const PeerEntry&, const PeerEntry&) = default;
};

struct CallOptions {
    // The backend base address; empty: the configured one (QUILD_BACKEND_URL or the default).
    std::string base_url;
    std::chrono::milliseconds timeout{30'000};
    // When set and it becomes true, the call ends early (the engine is being stopped).
    const std::atomic<bool>* stop_flag = nullptr;
};

// Two lower-case hex digits per byte, in byte order.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// {"wireDeviceId":"..","listenAddress":".."} and {"wireDeviceId":".."}.
std::string write_endpoint_body(std::string_view wire_device_id, std::string_view listen_address);
std::string write_device_body(std::string_view wire_device_id);

[[nodiscard]] util::Status register_endpoint(std::string_view auth_token,
    std::span<const std::uint8_t> device_id, std::string_view listen_address, const CallOptions& opts = {});
[[nodiscard]] util::Status heartbeat(std::string_view auth_token,
    std::span<const std::uint8_t> device_id, std::string_view listen_address, const CallOptions& opts = {});
// Never fails: transport failures and every status are dropped.
void unregister_endpoint(std::string_view auth_token, std::span<const std::uint8_t> device_id,
                         const CallOptions& opts = {});
// The first listed peer, none when the backend lists none.
[[nodiscard]] util::Result<std::optional<PeerEntry>> discover_peer(std::string_view auth_token,
    std::span<const std::uint8_t> device_id, const CallOptions& opts = {});

// Strict reader of the peers reply (exposed for tests): members in any order, unknown members
// skipped, duplicates / missing required members / wrong types refused; a record may also be
// an array of its members in order.
[[nodiscard]] util::Result<std::optional<PeerEntry>> parse_peers_reply(std::string_view body,
                                                                       bool& success);

}  // namespace sync_backend
