#pragma once
// The command side of synchronisation: the organisation key (enable_sync), the enrollment
// package that carries it to another device (export_enrollment_package,
// import_enrollment_package), and the start of the sync engine.
//
// The organisation key is the single row (id 1) of organization_keys: 32 random bytes made by
// enable_sync on the first device, or taken from a passphrase-protected package on another.
// Each command locks only the db slot of AppState.
#include "core/app_state.hpp"
#include "store/storage_config.hpp"
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace core {

class CommandTable;

// enable_sync, export_enrollment_package (passphrase, filePath),
// import_enrollment_package (passphrase, filePath).
void register_sync_commands(CommandTable& table);

// The largest package file that import reads.
inline constexpr std::size_t kMaxPackageFileSize = 64 * 1024;

[[nodiscard]] util::Status enable_sync(App& app);
// Writes the package to file_path (a temporary file in the same directory renamed over it, so
// the path never holds a partial package). Returns file_path unchanged.
[[nodiscard]] util::Result<std::string> export_enrollment_package(App& app, std::string_view passphrase,
                                                                  std::string_view file_path);
// Stores the package's key and deletes the file once the key is committed.
[[nodiscard]] util::Status import_enrollment_package(App& app, std::string_view passphrase,
                                                     std::string_view file_path);

// Starts the sync engine in its listening role on a second connection and keeps it in
// AppState's sync_engine slot. port 0 asks for the stored listening port, else the default.
// Called by unlock_database (port 0) when the organisation has a key, and by start_sync_engine.
// (commands_engine.cpp)
[[nodiscard]] util::Status start_sync_engine_internal(std::uint16_t port, App& app,
                                                      const StorageConfig& storage);
// Stops the engine (waiting for its thread), then, when a sign-in token is stored and the
// database is unlocked, asks the sync backend to forget this device's endpoint: after the db
// lock is released, waiting a few seconds at most for the backend.
[[nodiscard]] util::Status stop_sync_engine(App& app);
// "disabled" without an engine, else the engine's status text.
[[nodiscard]] util::Result<std::string> sync_engine_status(App& app);

}  // namespace core
