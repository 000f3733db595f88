#include "core/commands_session.hpp"

#include "core/commands.hpp"
#include "core/commands_sync.hpp"
#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "store/db.hpp"
#include "store/documents.hpp"
#include "store/organization_keys.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

namespace core {

namespace {

constexpr std::string_view kKey = "\U0001F511";  // 🔑
constexpr std::string_view kPin = "\U0001F4CC";  // 📌

// One progress line on standard output. A closed or full standard output never fails the
// command: the lines are for whoever watches, not part of the result.
void write_out(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void banner() { write_out(kUnlockBanner); }

void progress(std::string_view marker, std::string_view text) {
    write_out(fmt::format("{} {} {}", marker, db::kProgressTag, text));
}

void failed(std::string_view prefix, std::string_view error) {
    progress(db::kFail, fmt::format("{}{}", prefix, error));
}

std::unexpected<std::string> poisoned() { return std::unexpected(std::string(kPoisonedLock)); }

constexpr std::string_view kNoSalt = "No salt found";

// The salt error of an unlock. Without a salt no key can be derived; when a database file
// exists its salt has been lost from the settings file (sign-in never makes a new one then),
// and the message says where the unreadable settings file was kept, so it can be put back.
std::string salt_error(const App& app, const StorageConfig& storage, std::string error) {
    if (error != kNoSalt || !database_file_present(app)) return error;
    auto doc = settings::open(app);
    if (!doc) return error;
    const std::filesystem::path& settings_file = (*doc)->path();
    std::string text = fmt::format("{}: the settings file lost the key salt of the existing database ({}). ", kNoSalt,
                                   db::db_file_path(storage).string());
    auto copies = settings::unreadable_copies(settings_file);
    if (copies.empty()) {
        return text + fmt::format(
                          "No unreadable copy of the settings file was kept; restore {} from a backup to open the "
                          "database with its password.",
                          settings_file.string());
    }
    if (copies.size() == 1) {
        return text + fmt::format(
                          "The unreadable settings file was kept as {}; put it back as {} to open the database with "
                          "its password.",
                          copies.front().string(), settings_file.string());
    }
    std::string kept;
    for (const auto& c : copies) kept += (kept.empty() ? "" : ", ") + c.string();
    return text + fmt::format(
                      "Unreadable settings files were kept as {} (oldest first); put the one that holds the salt back "
                      "as {} to open the database with its password.",
                      kept, settings_file.string());
}

// Writes one line to standard error.
void report(std::string_view what, std::string_view error) {
    std::string line = fmt::format("{}: {}\n", what, error);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// After the database is open: document uploads that a crash cut short are completed (their row
// committed) or undone (it did not), before any document is used. A failure leaves one line on
// standard error; the unlock still succeeds.
void finish_interrupted_uploads(App& app, const StorageConfig& storage) {
    auto conn_slot = app.state().db.lock();
    if (!conn_slot || !(**conn_slot).has_value()) return;
    if (auto r = documents::finish_interrupted_uploads(***conn_slot, storage); !r)
        report("finish interrupted uploads", r.error());
}

// After the database is open: when the organisation already has a sync key, start the engine
// on the stored (or default) port. A start that fails leaves one line on standard error and
// the unlock still succeeds.
util::Status auto_start_sync(App& app, const StorageConfig& storage) {
    util::Result<bool> has_key;
    {
        auto conn_slot = app.state().db.lock();
        if (!conn_slot) return poisoned();
        if (!(**conn_slot).has_value()) return std::unexpected(std::string("Database not unlocked"));
        has_key = db::organization_key_exists(***conn_slot);
    }
    if (!has_key || !*has_key) return {};
    if (auto started = start_sync_engine_internal(0, app, storage); !started)
        report("auto-start sync engine", started.error());
    return {};
}

}  // namespace

util::Status unlock_database(App& app, const StorageConfig& storage, std::string_view password) {
    banner();
    progress(kKey, "unlock_database STARTED");
    banner();

    progress(kPin, "Step 1: Getting salt...");
    auto salt = settings::get_salt(app);
    if (!salt) {
        std::string error = salt_error(app, storage, std::move(salt.error()));
        failed("Failed to get salt: ", error);
        return std::unexpected(std::move(error));
    }
    progress(db::kOk, fmt::format("Salt retrieved: {} bytes", salt->size()));

    progress(kPin, "Step 2: Deriving key from password...");
    auto key = db::derive_db_key(password, *salt);
    if (!key) {
        failed("Key derivation failed: ", key.error());
        return std::unexpected(fmt::format("Key derivation failed: {}", key.error()));
    }
    progress(db::kOk, fmt::format("Key derived successfully (length: {})", key->size()));

    progress(kPin, "Step 3: Initializing database with key...");
    auto opened = db::init_db(storage, key->view());
    if (!opened) {
        failed("Database init failed: ", opened.error());
        return std::unexpected(std::move(opened.error()));
    }
    progress(db::kOk, "Database initialized successfully");

    progress(kPin, "Step 4: Verifying password...");
    if (auto verified = db::verify_db_key(*opened); !verified) {
        failed("Password verification failed: ", verified.error());
        opened->close();
        return std::unexpected(std::move(verified.error()));
    }
    progress(db::kOk, "Password verified successfully");

    progress(kPin, "Step 5: Storing connection in app state...");
    {
        auto conn_slot = app.state().db.lock();
        if (!conn_slot) {
            failed("Failed to lock db: ", kPoisonedLock);
            opened->close();
            return poisoned();
        }
        (**conn_slot).reset();  // the previous connection, if any, closes first
        (**conn_slot).emplace(std::move(*opened));
    }
    {
        auto db_key = app.state().db_key.lock();
        if (!db_key) {
            failed("Failed to lock db_key: ", kPoisonedLock);
            return poisoned();
        }
        **db_key = std::move(*key);
    }
    progress(db::kOk, "Connection and key stored in app state");

    progress(kPin, "Step 6: Setting unlocked state...");
    if (auto marked = settings::write_db_unlocked(app, true); !marked) {
        failed("Failed to set unlocked state: ", marked.error());
        return std::unexpected(std::move(marked.error()));
    }
    progress(db::kOk, "Unlocked state set successfully");
    banner();
    progress(db::kOk, "unlock_database COMPLETE");
    banner();

    finish_interrupted_uploads(app, storage);
    return auto_start_sync(app, storage);
}

util::Status logout(App& app) {
    {
        auto engine = app.state().sync_engine.lock();
        if (!engine) return poisoned();
        std::optional<std::unique_ptr<SyncEngineControl>> handle = std::exchange(**engine, std::nullopt);
        if (handle && *handle) {
            (*handle)->stop();  // waits for the engine thread
            handle->reset();
        }
    }
    {
        auto conn_slot = app.state().db.lock();
        if (!conn_slot) return poisoned();
        (**conn_slot).reset();
    }
    {
        auto db_key = app.state().db_key.lock();
        if (!db_key) return poisoned();
        (**db_key).reset();
    }
    return settings::clear_session_keys(app);
}

util::Result<bool> is_database_unlocked(App& app) {
    auto conn_slot = app.state().db.lock();
    if (!conn_slot) return poisoned();
    return (**conn_slot).has_value();
}

void register_session_commands(CommandTable& t) {
    t.add("unlock_database", [](CommandCall& c) -> Reply {
        auto password = c.args.text("password");
        if (!password) return std::unexpected(std::move(password.error()));
        util::SecretString secret(std::move(*password));
        auto storage = c.storage();
        if (!storage) return std::unexpected(std::move(storage.error()));
        if (auto r = unlock_database(c.app, **storage, secret.view()); !r) return std::unexpected(std::move(r.error()));
        return std::string(kJsonNull);
    });
    t.add("logout", [](CommandCall& c) -> Reply {
        if (auto r = logout(c.app); !r) return std::unexpected(std::move(r.error()));
        return std::string(kJsonNull);
    });
    t.add("is_database_unlocked", [](CommandCall& c) -> Reply {
        auto r = is_database_unlocked(c.app);
        if (!r) return std::unexpected(std::move(r.error()));
        return json_bool(*r);
    });
    t.add("database_exists", [](CommandCall& c) -> Reply {
        auto storage = c.storage();
        if (!storage) return std::unexpected(std::move(storage.error()));
        return json_bool(db::database_exists(**storage));
    });
}

}  // namespace core
