#pragma once
// The process-wide state of the application: AppState (three mutex-guarded optional slots) and
// the application handle App, through which commands reach AppState, the storage configuration,
// the application data directory and the settings store.
//
// A slot's mutex is poisoned when a command fails abnormally (an exception escapes) while it
// holds the lock. The mark is permanent: every later lock attempt of that slot fails with
// "poisoned lock: another task failed inside", while the other slots keep working.
#include "store/storage_config.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/sqlite.hpp"

#include <atomic>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace settings {
class Registry;
}

namespace core {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kAppIdentifier = "io.quild.client";

// A value behind a mutex that poisons itself when an exception unwinds through a held guard.
template <class T>
class PoisonableSlot {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept
            : slot_(std::exchange(o.slot_, nullptr)), lock_(std::move(o.lock_)), entry_exceptions_(o.entry_exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (slot_ && std::uncaught_exceptions() > entry_exceptions_) slot_->poisoned_.store(true);
        }
        T& operator*() { return slot_->value_; }
        T* operator->() { return &slot_->value_; }

    private:
        friend class PoisonableSlot;
        Guard(PoisonableSlot* slot, std::unique_lock<std::mutex> lock)
            : slot_(slot), lock_(std::move(lock)), entry_exceptions_(std::uncaught_exceptions()) {}
        PoisonableSlot* slot_;
        std::unique_lock<std::mutex> lock_;
        int entry_exceptions_;
    };

    // Waits for the mutex. A poisoned slot releases it at once and gives the poisoned-lock text.
    [[nodiscard]] util::Result<Guard> lock() {
        std::unique_lock<std::mutex> l(mutex_);
        if (poisoned_.load()) return std::unexpected(std::string(kPoisonedLock));
        return Guard(this, std::move(l));
    }
    bool poisoned() const { return poisoned_.load(); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

// What the application needs of a running sync engine. The engine module supplies the
// implementation; releasing the object stops the engine and waits for its thread.
class SyncEngineControl {
public:
    virtual ~SyncEngineControl() = default;
    // Sets the stop flag and waits for the engine thread; a second call does nothing more.
    virtual void stop() = 0;
    // "disabled", "connecting", "pending", "synced", "offline" or "error: " + message.
    virtual std::string status_text() = 0;
};

struct AppState {
    PoisonableSlot<std::optional<util::SecretString>> db_key;
    PoisonableSlot<std::optional<util::sql::Connection>> db;
    PoisonableSlot<std::optional<std::unique_ptr<SyncEngineControl>>> sync_engine;
};

struct AppOptions {
    // The application data directory; when unset it is resolved from the environment
    // ($XDG_DATA_HOME, else $HOME/.local/share, joined with the application identifier).
    std::optional<std::filesystem::path> data_dir;
    // Where the per-user key that protects the session token lives; when unset
    // $XDG_CONFIG_HOME (else $HOME/.config) joined with the application identifier.
    std::optional<std::filesystem::path> secret_key_dir;
    // The settings documents shared for the run; when unset the process-wide registry.
    std::shared_ptr<settings::Registry> settings_registry;
};

// The application handle: safe to use from any thread (sign-in runs on a worker).
//
// Work that runs on threads of its own (sign-in) is started through run_in_background, which
// keeps the thread: shutdown() raises the cancel flag every such task watches and waits for all
// of them, so no task outlives the application object it uses. The destructor shuts down first.
class App {
public:
    explicit App(AppOptions options = {});
    ~App();  // shutdown(), then the state is released (the sync engine stops)
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    AppState& state() { return state_; }
    // The application data directory, or the error text of its resolution.
    [[nodiscard]] util::Result<std::filesystem::path> data_dir() const;
    [[nodiscard]] util::Result<std::filesystem::path> secret_key_dir() const;
    settings::Registry& settings_registry() const { return *settings_registry_; }

    // The storage configuration once the set-up hook has registered it, else nullptr.
    const StorageConfig* storage() const;
    // Registers the storage configuration; when one is already registered it stays and the
    // new one is discarded. Returns whether this call registered it.
    bool manage_storage(StorageConfig config);

    // A task given the cancel flag: it should end soon once the flag is set.
    using BackgroundTask = std::move_only_function<void(const std::atomic<bool>& cancelled)>;
    // Runs the task on a new thread. Once shutdown has begun the task runs at once on the
    // calling thread, its flag already set.
    void run_in_background(BackgroundTask task);
    // Sets the cancel flag and waits for every background task. Later calls return at once.
    // Run it on the thread that owns the application, before what the tasks answer to goes away.
    void shutdown();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    AppOptions options_;
    std::shared_ptr<settings::Registry> settings_registry_;
    AppState state_;
    mutable std::mutex storage_mutex_;
    std::unique_ptr<StorageConfig> storage_;
    std::mutex workers_mutex_;
    std::atomic<bool> cancelled_{false};
    std::vector<Worker> workers_;
};

// Builds the storage configuration value (copies the two texts).
StorageConfig new_storage_config(std::filesystem::path base_dir, std::string_view db_file_name, std::string_view files_dir);

// $XDG_DATA_HOME/io.quild.client, else $HOME/.local/share/io.quild.client; an error when neither
// variable gives an absolute path.
[[nodiscard]] util::Result<std::filesystem::path> resolve_app_data_dir();
// $XDG_CONFIG_HOME/io.quild.client, else $HOME/.config/io.quild.client.
[[nodiscard]] util::Result<std::filesystem::path> resolve_app_config_dir();

// The storage configuration of a data directory: "quild-client.db", "data/files".
StorageConfig default_storage_config(std::filesystem::path data_dir);

// The set-up hook: resolves the application data directory and registers its storage
// configuration (default_storage_config). Failure: "Failed to resolve app data dir: " followed
// by the resolution error. Creates no directory.
[[nodiscard]] util::Status setup_app_storage(App& app);

// Whether the database file is there. A lookup that fails for any other reason than the file's
// absence counts as there: callers use this to protect an existing database. Without a
// registered storage configuration the data directory's default one is asked.
bool database_file_present(const App& app);

}  // namespace core
