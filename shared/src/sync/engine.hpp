#pragma once
// The sync engine: a thread that makes this device reachable for its peers (TCP listener and a
// waiting relay connection), keeps its endpoint alive at the sync backend, answers the handshake
// of every peer that reaches it and runs the sync session with it. The application keeps a
// SyncEngineHandle; stopping (or releasing) the handle ends the thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store/sync_state.hpp"
#include "sync/wire/format.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/sqlite.hpp"

namespace sync_engine {

struct SyncStatus {
    enum class Kind { Disabled, Connecting, Pending, Synced, Offline, Error };
    Kind kind = Kind::Connecting;
    std::string message;  // Error only
    static SyncStatus of(Kind k) { return {k, {}}; }
    friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// "disabled", "connecting", "pending", "synced", "offline" or "error: {message}".
std::string status_text(const SyncStatus& s);

// The status shared by the engine thread and the commands. "poisoned" mirrors a mutex left
// unusable by a failure while it was held; reads then give Error("status lock poisoned").
struct SharedStatus {
    std::mutex mutex;
    SyncStatus value = SyncStatus::of(SyncStatus::Kind::Connecting);
    bool poisoned = false;
};

void set_status(SharedStatus& shared, SyncStatus status);

struct SyncEngineConfig {
    std::string auth_token;
    std::string listen_address;
    std::function<void()> on_change;  // optional
    std::uint16_t listen_port = 0;
};

// The loop's timing. Production values; tests shorten them.
struct EngineTiming {
    std::chrono::milliseconds tick{100};
    std::chrono::milliseconds heartbeat_interval{15'000};
    std::chrono::milliseconds relay_retry{2'000};
    std::chrono::milliseconds initial_backoff{1'000};
    std::chrono::milliseconds backoff_limit{30'000};
    std::chrono::milliseconds backoff_after_session{2'000};
    std::chrono::milliseconds pause_after_session{1'000};
    std::chrono::milliseconds pause_without_peer{2'000};
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds session_read_timeout{500};
    // Bound on every wait of the handshake for the peer, so a silent peer cannot hold the engine.
    // Connections to the listener wait for their first message side by side, each this long.
    std::chrono::milliseconds handshake_timeout{10'000};
    // How long the listener waits for a TCP peer's CONFIRM after its REPLY. Nobody else is served
    // meanwhile, and an honest peer answers at once.
    std::chrono::milliseconds confirm_timeout{2'000};
    // Bound on each send to a peer over TCP, so a peer that stops reading cannot hold the engine.
    std::chrono::milliseconds send_timeout{sync_wire::kSendTimeout};
    // Bound on backend calls made by the engine (they also end early when stop is asked).
    std::chrono::milliseconds backend_timeout{30'000};
    // Bound on one registration of the endpoint; a failed one is tried again a heartbeat
    // interval later.
    std::chrono::milliseconds register_timeout{5'000};
};

using DeviceId = sync_events::DeviceId;

class SyncEngineHandle {
public:
    SyncEngineHandle() = default;
    SyncEngineHandle(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<SharedStatus> status, std::thread thread)
        : stop_flag_(std::move(stop)), status_(std::move(status)), thread_(std::move(thread)) {}
    ~SyncEngineHandle() { stop(); }
    SyncEngineHandle(SyncEngineHandle&&) noexcept = default;
    SyncEngineHandle& operator=(SyncEngineHandle&& o) noexcept {
        if (this != &o) {
            stop();
            stop_flag_ = std::move(o.stop_flag_);
            status_ = std::move(o.status_);
            thread_ = std::move(o.thread_);
        }
        return *this;
    }
    SyncEngineHandle(const SyncEngineHandle&) = delete;
    SyncEngineHandle& operator=(const SyncEngineHandle&) = delete;

    // Sets the stop flag and waits for the engine thread (once; later calls return at once).
    void stop();
    const std::shared_ptr<SharedStatus>& shared_status() const { return status_; }

private:
    std::shared_ptr<std::atomic<bool>> stop_flag_;
    std::shared_ptr<SharedStatus> status_;
    std::thread thread_;
};

// A copy of the engine's status; Error("status lock poisoned") when the status is unusable.
SyncStatus engine_status(const SyncEngineHandle& handle);

// Binds listen_port on the IPv4 address of listen_address (127.0.0.1 when it names none; the
// application registers 127.0.0.1) and starts the engine thread in its listening role, which
// first registers the endpoint with the sync backend: the caller never waits for the backend. A
// failed registration is reported on standard error ("register_endpoint failed (continuing
// anyway): ..") and tried again every heartbeat interval until it succeeds; heartbeats follow it.
// Error: "bind {port}: {system text}".
[[nodiscard]] util::Result<SyncEngineHandle> start_sync_engine(
    util::sql::Connection conn, std::string organization_id, const util::SecretBytes& organization_key,
    const DeviceId& device_id, SyncEngineConfig config, const EngineTiming& timing = {},
    std::string backend_base_url = {});

// The dialling side (initiator), which the application never starts; tests use it as the peer
// that reaches a listening engine. Runs in its own thread like the listening engine.
struct DialOptions {
    std::optional<std::string> manual_peer_address;  // "host:port"; else discovered through the backend
};
[[nodiscard]] SyncEngineHandle start_dialling_engine(util::sql::Connection conn, std::string organization_id,
                                                     const util::SecretBytes& organization_key,
                                                     const DeviceId& device_id, std::string auth_token,
                                                     DialOptions options, const EngineTiming& timing = {},
                                                     std::string backend_base_url = {});

}  // namespace sync_engine
