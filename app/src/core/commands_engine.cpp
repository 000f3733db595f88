// The sync engine commands: start_sync_engine (and the start after unlocking),
// stop_sync_engine and sync_engine_status.
//
// The engine runs on its own thread with its own connection to the same database file, opened
// with the same key text as the application's connection; AppState's sync_engine slot holds
// its handle. Locks are taken one at a time: the start takes db_key, then sync_engine twice;
// the stop takes sync_engine, then db (released before it calls the backend); the status holds
// sync_engine while it asks the engine.
#include "core/commands.hpp"
#include "core/commands_sync.hpp"
#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "store/db.hpp"
#include "store/organization_keys.hpp"
#include "store/sync_state.hpp"
#include "sync/backend.hpp"
#include "sync/engine.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/sqlite.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace core {

namespace {

constexpr std::uint16_t kDefaultListenPort = 54321;
// The longest stop_sync_engine waits for the backend to hear that the device is gone.
constexpr std::chrono::milliseconds kUnregisterTimeout{5'000};

std::unexpected<std::string> error(std::string_view text) { return std::unexpected(std::string(text)); }

// The running engine as AppState keeps it. Releasing it stops the engine and waits for its
// thread (the handle's own release does that).
class EngineControl final : public SyncEngineControl {
public:
    explicit EngineControl(sync_engine::SyncEngineHandle handle) : handle_(std::move(handle)) {}
    void stop() override { handle_.stop(); }
    std::string status_text() override { return sync_engine::status_text(sync_engine::engine_status(handle_)); }

private:
    sync_engine::SyncEngineHandle handle_;
};

// The port rule: a non-zero port is used and stored; 0 takes the stored port, else the default.
util::Result<std::uint16_t> choose_port(App& app, std::uint16_t requested) {
    if (requested != 0) {
        if (auto w = settings::write_listen_port(app, requested); !w) return std::unexpected(std::move(w.error()));
        return requested;
    }
    auto stored = settings::read_listen_port(app);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return stored->value_or(kDefaultListenPort);
}

// The organisation key row's bytes on the engine's connection.
util::Result<util::SecretBytes> read_organization_key(util::sql::Connection& conn) {
    constexpr std::string_view kNotFound = "Organization key not found. Enable sync first.";
    auto stored = db::read_organization_key(conn);
    if (!stored || !*stored) return error(kNotFound);
    if ((*stored)->key.size() != 32) return error("Organization key has wrong length");
    return std::move((*stored)->key);
}

}  // namespace

util::Status start_sync_engine_internal(std::uint16_t port, App& app,
                                        const StorageConfig& storage) {
    AppState& state = app.state();
    std::optional<util::SecretString> key_text;
    {
        auto slot = state.db_key.lock();
        if (!slot) return error(kPoisonedLock);
        if (!(**slot).has_value()) return error("Database not unlocked");
        key_text.emplace((**slot)->str());
    }
    {
        auto slot = state.sync_engine.lock();
        if (!slot) return error(kPoisonedLock);
        if ((**slot).has_value()) return error("Sync engine is already running");
    }
    auto chosen = choose_port(app, port);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    auto token = settings::get_auth_token(app);
    if (!token) return std::unexpected(std::move(token.error()));
    auto organization_id = settings::get_organization_id(app);
    if (!organization_id) return std::unexpected(std::move(organization_id.error()));

    // The engine's own connection; it is closed on every failure below (it is released with
    // this scope unless it has passed to the engine).
    auto conn = db::init_db(storage, key_text->view());
    if (!conn) return std::unexpected(std::move(conn.error()));
    key_text.reset();

    sync_events::DeviceId device_id{};
    auto identity = util::sql::write_transaction(*conn, [&]() -> util::Status {
        auto id = sync_events::ensure_sync_state(*conn, *organization_id);
        if (!id) return std::unexpected(std::move(id.error()));
        device_id = *id;
        return {};
    });
    if (!identity) return std::unexpected(std::move(identity.error()));

    auto org_key = read_organization_key(*conn);
    if (!org_key) return std::unexpected(std::move(org_key.error()));

    sync_engine::SyncEngineConfig config;
    config.auth_token = token->str();
    config.listen_address = fmt::format("127.0.0.1:{}", *chosen);
    config.listen_port = *chosen;

    auto handle = sync_engine::start_sync_engine(std::move(*conn), *organization_id, *org_key, device_id,
                                                 std::move(config));
    if (!handle) return std::unexpected(std::move(handle.error()));
    auto control = std::make_unique<EngineControl>(std::move(*handle));

    auto slot = state.sync_engine.lock();
    if (!slot) {
        control->stop();
        return error(kPoisonedLock);
    }
    // A handle already in the slot (none while commands run one at a time) is stopped first.
    std::optional<std::unique_ptr<SyncEngineControl>> previous = std::exchange(**slot, std::move(control));
    if (previous && *previous) (*previous)->stop();
    return {};
}

util::Status stop_sync_engine(App& app) {
    AppState& state = app.state();
    {
        auto slot = state.sync_engine.lock();
        if (!slot) return error(kPoisonedLock);
        std::optional<std::unique_ptr<SyncEngineControl>> handle = std::exchange(**slot, std::nullopt);
        if (handle && *handle) {
            (*handle)->stop();  // waits for the engine thread
            handle->reset();
        }
    }
    auto token = settings::get_auth_token(app);
    if (!token) return {};
    std::optional<sync_events::DeviceId> device_id;
    {
        auto slot = state.db.lock();
        if (!slot || !(**slot).has_value()) return {};
        if (auto id = sync_events::read_device_id(***slot)) device_id = *id;
    }
    // The backend is told without holding the db lock, and a silent backend holds the caller
    // for kUnregisterTimeout at most; the answer is not looked at.
    if (device_id) {
        sync_backend::CallOptions options;
        options.timeout = kUnregisterTimeout;
        sync_backend::unregister_endpoint(token->view(), *device_id, options);
    }
    return {};
}

util::Result<std::string> sync_engine_status(App& app) {
    auto slot = app.state().sync_engine.lock();
    if (!slot) return error(kPoisonedLock);
    if (!(**slot).has_value() || !**slot) return std::string("disabled");
    return (***slot)->status_text();
}

void register_engine_commands(CommandTable& t) {
    t.add("start_sync_engine", [](CommandCall& c) -> Reply {
        auto port = c.args.port("listenPort");
        if (!port) return std::unexpected(std::move(port.error()));
        auto storage = c.storage();
        if (!storage) return std::unexpected(std::move(storage.error()));
        if (auto r = start_sync_engine_internal(*port, c.app, **storage); !r) return std::unexpected(std::move(r.error()));
        return std::string(kJsonNull);
    });
    t.add("stop_sync_engine", [](CommandCall& c) -> Reply {
        if (auto r = stop_sync_engine(c.app); !r) return std::unexpected(std::move(r.error()));
        return std::string(kJsonNull);
    });
    t.add("sync_engine_status", [](CommandCall& c) -> Reply {
        auto r = sync_engine_status(c.app);
        if (!r) return std::unexpected(std::move(r.error()));
        return util::json_string(*r);
    });
}

}  // namespace core
