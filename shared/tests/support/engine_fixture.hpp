#pragma once
// Sync engines end to end: a dev backend process (sync API and relay), real databases per device,
// test timing, and helpers to start a listening engine (as the application runs it) or a dialling
// engine (the peer that reaches it), and to wait for convergence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "../../tests/support/dev_backend/dev_backend_client.hpp"
#include "support/sync_fixture.hpp"
#include "sync/engine.hpp"
#include "util/random.hpp"
#include "util/secret.hpp"

namespace engine_test {

// Timing short enough for tests; the loop's rules are unchanged.
sync_engine::EngineTiming fast_timing();

// A port that nothing listens on right now (the kernel's pick for an ephemeral bind).
std::uint16_t free_port();

// "127.0.0.1:{port}".
std::string loopback(std::uint16_t port);

// A loopback address where connections are refused for the lifetime of this object: its port is
// bound but never listened on, so no other socket can take it meanwhile.
class DeadAddress {
public:
    DeadAddress();
    ~DeadAddress();
    DeadAddress(const DeadAddress&) = delete;
    DeadAddress& operator=(const DeadAddress&) = delete;
    const std::string& text() const { return text_; }

private:
    int fd_;
    std::string text_;
};

// A TCP socket connected to 127.0.0.1:port (-1 on failure); a receive buffer of rcvbuf bytes
// when given.
int connect_loopback(std::uint16_t port, int rcvbuf = 0);

using sync_test::eventually;

// How long a stop may take. A set stop flag ends every wait within about a tenth of a second;
// the bound leaves room for a loaded machine yet stays below every time-out a stop must cut short
// (the backend calls' 10 s of the test timing, and the handshake waits and sends of the tests that
// stop during them), so a wait that does not look at the flag shows.
inline constexpr std::chrono::milliseconds kStopBound{3'000};

// Stops the engine within kStopBound; the status is then Disabled.
void stop_promptly(sync_engine::SyncEngineHandle& h);

sync_engine::DeviceId device_id(const sync_test::Device& d);

// Both databases hold the same synchronised state.
bool converged(sync_test::Device& a, sync_test::Device& b);

struct EngineTest : ::testing::Test {
    DevBackendProcess backend;
    std::string token = test_backend::login_token(backend.url());
    util::SecretBytes org_key{util::random_bytes(32)};
    sync_engine::EngineTiming timing = fast_timing();

    // Starts d's listening engine on port; the backend learns listen_address (default
    // "127.0.0.1:{port}"). Takes d's engine connection.
    sync_engine::SyncEngineHandle listen(sync_test::Device& d, std::uint16_t port, std::string listen_address = {});
    // Starts d's dialling engine towards address, or towards the peer the backend lists when none.
    sync_engine::SyncEngineHandle dial(sync_test::Device& d, std::optional<std::string> address,
                                       const util::SecretBytes* key = nullptr);
    // The engine connection was handed over: reopen one for the next engine of this device.
    static void reopen_engine_connection(sync_test::Device& d);
    // Switches relay faults (POST /__control/relay); the relay's reply.
    nlohmann::json relay_control(const nlohmann::json& body) const;
};

}  // namespace engine_test
