#include "core/app_state.hpp"

#include "core/settings_store.hpp"

#include <cstdlib>

namespace core {

namespace {

std::expected<std::filesystem::path, std::string> xdg_dir(const char* xdg_var, const char* home_suffix) {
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

App::~App() = default;

std::expected<std::filesystem::path, std::string> App::data_dir() const {
    if (options_.data_dir) return *options_.data_dir;
    return resolve_app_data_dir();
}

std::expected<std::filesystem::path, std::string> App::secret_key_dir() const {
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

std::expected<std::filesystem::path, std::string> resolve_app_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> resolve_app_config_dir() {
    return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::expected<void, std::string> setup_app_storage(App& app) {
    auto dir = app.data_dir();
    if (!dir) return std::unexpected("Failed to resolve app data dir: " + dir.error());
    app.manage_storage(new_storage_config(*dir, "quild-client.db", "data/files"));
    return {};
}

}  // namespace core
