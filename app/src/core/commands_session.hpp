#pragma once
// Whether the encrypted database is open: unlock_database, logout, is_database_unlocked and
// database_exists.
//
// unlock_database turns the local password into the database key text (salt from the settings
// store), opens (creating on first use) and migrates the database, proves the key, keeps the
// connection and the key text in AppState, marks the unlock in the settings store and, when the
// organisation already has a sync key, starts the sync engine. It writes its progress lines to
// standard output (never the password or the key). logout stops the sync engine, closes the
// database, forgets the key text and removes the sign-in keys from the settings store.
//
// AppState mutexes are taken one at a time, never two together: unlock takes db, db_key, then
// db again (and the engine start its own); logout takes sync_engine, db, db_key.
#include "core/app_state.hpp"
#include "store/storage_config.hpp"
#include "util/result.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace core {

class CommandTable;

// unlock_database (password), logout, is_database_unlocked, database_exists.
void register_session_commands(CommandTable& table);

[[nodiscard]] util::Status unlock_database(App& app, const StorageConfig& storage,
                                           std::string_view password);
[[nodiscard]] util::Status logout(App& app);
[[nodiscard]] util::Result<bool> is_database_unlocked(App& app);

// The banner line of unlock's progress output: 40 "=" characters.
inline constexpr std::string_view kUnlockBanner = "========================================";

}  // namespace core
