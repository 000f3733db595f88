/*
 * Works out where the application keeps its files and implements the App handle's background
 * workers and storage registration. Data and config directories come from an XDG variable when it
 * holds an absolute path, else from HOME, with the application identifier appended. Background
 * tasks get threads that are reaped lazily on the next start and all joined by shutdown(). Once
 * shutdown() has set cancelled_, every later task runs at once on the calling thread. The storage
 * configuration can be registered only once; later registrations are discarded.
 */
#include "core/app_state.hpp"

#include "core/settings_store.hpp"
#include "store/db.hpp"
#include "util/result.hpp"

#include <cstdlib>

namespace core {

namespace {

// A set but relative XDG value is ignored rather than rejected. Example: XDG_DATA_HOME unset and
// HOME=/home/u give /home/u/.local/share/io.quild.client.
util::Result<std::filesystem::path> xdg_dir(const char* xdg_var, const char* home_suffix) {
    if (const char* v = std::getenv(xdg_var); v && *v) {
        std::filesystem::path p(v);
        if (p.is_absolute()) return p / std::string(kAppIdentifier);
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("could not determine the home directory: HOME is not set"));
    std::filesystem::path h(home);
    if (!h.is_absolute()) return std::unexpected("could not determine the home directory: HOME is not an absolute path");
    return h / home_suffix / std::string(kAppIdentifier);
}

}  // namespace

App::App(AppOptions options) : options_(std::move(options)) {
    settings_registry_ = options_.settings_registry ? options_.settings_registry : settings::Registry::process_wide();
}

App::~App() { shutdown(); }

void App::run_in_background(BackgroundTask task) {
    std::unique_lock lock(workers_mutex_);
    // The flag is checked under workers_mutex_, and shutdown() sets it under the same mutex, so no
    // thread can be added after shutdown() has taken the list. The lock is dropped before the task
    // runs so the mutex stays free while it runs.
    if (cancelled_.load()) {
        lock.unlock();
        task(cancelled_);
        return;
    }
    // Threads whose task has ended are joined here, so the list stays short.
    std::erase_if(workers_, [](Worker& w) {
        // A set done flag means the lambda has returned, so this join does not wait on a running
        // task.
        if (!w.done->load()) return false;
        w.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared through a shared_ptr so it outlives the lambda and can still be read
    // here.
    std::thread thread([this, done, task = std::move(task)]() mutable {
        task(cancelled_);
        done->store(true);
    });
    workers_.push_back({std::move(thread), std::move(done)});
}

void App::shutdown() {
    std::vector<Worker> workers;
    {
        std::lock_guard lock(workers_mutex_);
        cancelled_.store(true);
        workers.swap(workers_);
    }
    // Joining happens outside the lock. A second call finds the list empty and returns at once.
    for (auto& w : workers) w.thread.join();
}

util::Result<std::filesystem::path> App::data_dir() const {
    if (options_.data_dir) return *options_.data_dir;
    return resolve_app_data_dir();
}

util::Result<std::filesystem::path> App::secret_key_dir() const {
    if (options_.secret_key_dir) return *options_.secret_key_dir;
    return resolve_app_config_dir();
}

const StorageConfig* App::storage() const {
    std::lock_guard lock(storage_mutex_);
    return storage_.get();
}

bool App::manage_storage(StorageConfig config) {
    std::lock_guard lock(storage_mutex_);
    if (storage_) return false;
    storage_ = std::make_unique<StorageConfig>(std::move(config));
    return true;
}

StorageConfig new_storage_config(std::filesystem::path base_dir, std::string_view db_file_name, std::string_view files_dir) {
    StorageConfig c;
    c.base_dir = std::move(base_dir);
    c.db_file_name = std::string(db_file_name);
    c.files_dir = std::string(files_dir);
    return c;
}

util::Result<std::filesystem::path> resolve_app_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

util::Result<std::filesystem::path> resolve_app_config_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

StorageConfig default_storage_config(std::filesystem::path data_dir) {
    return new_storage_config(std::move(data_dir), "quild-client.db", "data/files");
}

util::Status setup_app_storage(App& app) {
    auto dir = app.data_dir();
    if (!dir) return std::unexpected("Failed to resolve app data dir: " + dir.error());
    // The result is ignored: an earlier registration stays in place.
    app.manage_storage(default_storage_config(*dir));
    return {};
}

bool database_file_present(const App& app) {
    std::filesystem::path file;
    if (const StorageConfig* storage = app.storage()) {
        file = db::db_file_path(*storage);
    } else if (auto dir = app.data_dir()) {
        file = db::db_file_path(default_storage_config(*dir));
    } else {
        return false;  // no data directory: no database either
    }
    // Absence gives not_found; any other failure gives none, which counts as there.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink at the path counts as present.
    return std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace core
