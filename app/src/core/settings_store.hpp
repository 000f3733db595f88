#pragma once
// The settings store: one JSON key-value document ("settings.dat" in the application data
// directory) shared by everything in the process for the whole run, and the accessors the
// commands use.
//
// A document loads its file on first open; a missing, unreadable or malformed file gives an
// empty document, and an unreadable or malformed file is kept at once as a copy beside it
// ("settings.dat.unreadable-<milliseconds>"), since it may hold the only copy of the database
// key's salt. Members the program does not know are kept and written back. Every change
// schedules an automatic save 100 ms later; the accessors save explicitly anyway. A save writes
// a temporary file (0600), flushes it to disk and renames it over the old one, so a crash never
// leaves a half-written file; a file that could not be parsed is never replaced before its copy
// exists.
//
// The session token is stored encrypted (see token_protection.hpp); a plain stored token reads too.
#include "util/result.hpp"
#include "util/secret.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace core {
class App;
}

namespace settings {

inline constexpr std::string_view kFileName = "settings.dat";
inline constexpr std::chrono::milliseconds kAutoSaveDelay{100};
// The copy of an unreadable settings file is its name, this infix and the time in milliseconds.
inline constexpr std::string_view kUnreadableCopyInfix = ".unreadable-";

class Document {
public:
    Document(std::filesystem::path path, std::chrono::milliseconds auto_save_delay);
    ~Document();  // writes pending changes, stops the auto-save thread
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Each operation holds the document's lock only for itself.
    std::optional<nlohmann::json> get(std::string_view key) const;
    void set(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);
    [[nodiscard]] util::Status save();

    const std::filesystem::path& path() const { return path_; }

private:
    void load();
    util::Status save_locked();
    // Links (else copies) the file on disk to a new ".unreadable-" name, unless an earlier
    // copy is the same file.
    util::Status keep_unreadable_copy_locked();
    void changed_locked();
    void auto_save_loop();

    std::filesystem::path path_;
    std::chrono::milliseconds delay_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    nlohmann::json doc_ = nlohmann::json::object();
    bool unparsable_file_ = false;  // the file on disk could not be read and has no copy yet
    bool dirty_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    std::thread auto_saver_;
};

// The documents of one run, one per file path.
class Registry {
public:
    static std::shared_ptr<Registry> process_wide();
    std::shared_ptr<Document> open(const std::filesystem::path& path, std::chrono::milliseconds auto_save_delay);

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<Document>> docs_;
};

// The copies kept of unreadable versions of a settings file, oldest first.
std::vector<std::filesystem::path> unreadable_copies(const std::filesystem::path& settings_file);

// The shared document "settings.dat" of the application data directory. Fails with the
// resolution error when that directory cannot be resolved.
[[nodiscard]] util::Result<std::shared_ptr<Document>> open(const core::App& app);

// The twelve accessors.
[[nodiscard]] util::Result<util::SecretString> get_auth_token(const core::App& app);  // "No token found"
[[nodiscard]] util::Result<std::string> get_organization_id(const core::App& app);    // "No organization ID found"
[[nodiscard]] util::Result<std::string> read_user_id(const core::App& app);           // "No user ID found"
[[nodiscard]] util::Result<std::string> get_user_name(const core::App& app);          // "" when absent
[[nodiscard]] util::Result<std::string> read_user_email(const core::App& app);        // "" when absent
[[nodiscard]] util::Result<std::vector<std::uint8_t>> get_salt(const core::App& app); // "No salt found"
[[nodiscard]] util::Result<bool> read_setup_completed(const core::App& app);          // false when absent
[[nodiscard]] util::Result<std::optional<std::uint16_t>> read_listen_port(const core::App& app);
[[nodiscard]] util::Status write_db_unlocked(const core::App& app, bool value);
[[nodiscard]] util::Status write_setup_completed(const core::App& app, bool value);
[[nodiscard]] util::Status write_listen_port(const core::App& app, std::uint16_t port);
[[nodiscard]] util::Status clear_session_keys(const core::App& app);

// The value to store under "auth_token" for a token (encrypted under the per-user key,
// which is created on first use). Used by sign-in.
[[nodiscard]] util::Result<std::string> protect_auth_token(const core::App& app, std::string_view token);

// The port rule of read_listen_port applied to one JSON value (exposed for tests).
std::optional<std::uint16_t> listen_port_from_json(const nlohmann::json& v);

}  // namespace settings
