#pragma once
// The encrypted case database: key derivation from the local password, opening and configuring
// a SQLCipher connection, the schema and its migrations, storage paths, and the audit log.
//
// Every fallible operation returns the database engine's own message text (or one of the fixed
// texts documented below) as its error.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/storage_config.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/sqlite.hpp"

namespace db {

using Connection = util::sql::Connection;
using util::Result;
using util::Status;

// The schema version that run_migrations brings every file to.
inline constexpr int kSchemaVersion = 12;

// Salt of the database key: 16 random bytes.
inline constexpr std::size_t kSaltSize = 16;
using Salt = std::array<std::uint8_t, kSaltSize>;

// The fixed tag of the progress lines on standard output ("<emoji> [DB] <text>\n"), shared by
// the database opening and the unlock command.
inline constexpr std::string_view kProgressTag = "[DB]";
inline constexpr std::string_view kInfo = "\U0001F50D";   // 🔍
inline constexpr std::string_view kOk = "\u2705";         // ✅
inline constexpr std::string_view kFail = "\u274C";       // ❌
// Writes "<emoji> <tag> <text>\n" to standard output and flushes it.
void progress_line(std::string_view emoji, std::string_view text);

// ---- key derivation -------------------------------------------------------------------------

// Argon2id (v0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes) over the password's UTF-8 bytes, with
// the unpadded standard Base64 text of the salt bytes as the salt. Returns the 64 lower-case
// hex digits of the output. Errors: "Failed to encode salt: ..." (salt over 48 bytes),
// "Key derivation failed: ..." (e.g. salt under 6 bytes).
[[nodiscard]] Result<util::SecretString> derive_db_key(std::string_view password, std::span<const std::uint8_t> salt);

// True when text is exactly 64 lower-case hexadecimal digits (the only key text accepted).
bool is_valid_key_text(std::string_view key_text);

// ---- opening ------------------------------------------------------------------------------

// Opens (creating when missing) "<base_dir>/data/<db_file_name>", keys it with the key text,
// sets busy_timeout 5000, foreign_keys ON, journal_mode WAL and runs the migrations, printing
// the progress lines. A key text that is not 64 lower-case hex digits is refused before
// anything is created or opened.
[[nodiscard]] Result<Connection> init_db(const StorageConfig& config, std::string_view key_text);

// "SELECT count(*) FROM sqlite_master"; any failure gives "Incorrect password".
[[nodiscard]] Status verify_db_key(Connection& conn);

// True when the database file's path exists (file or directory); creates nothing.
bool database_exists(const StorageConfig& config);

// 16 bytes from a cryptographically secure random generator.
Salt generate_salt();

// ---- paths --------------------------------------------------------------------------------

// "<base_dir>/data/<db_file_name>".
std::filesystem::path db_file_path(const StorageConfig& config);
// "<base_dir>/<files_dir>/debtors".
std::filesystem::path debtors_dir(const StorageConfig& config);

// Creates the database file's parent directory (all levels) and returns the file's path.
// Error: "Failed to create data directory: <reason>".
[[nodiscard]] Result<std::filesystem::path> ensure_data_dir(const StorageConfig& config);

// Checks that debtor_id is a UUID in one of its four textual forms ("Invalid debtor_id format:
// <id>" otherwise), creates the debtors directory and the debtor's directory (named by the id
// text unchanged) and returns the latter. Errors also: "Failed to create files directory: ...",
// "Failed to create debtor directory: ...".
[[nodiscard]] Result<std::filesystem::path> ensure_debtor_dir(const StorageConfig& config, std::string_view debtor_id);

// ---- schema -------------------------------------------------------------------------------

// Runs every migration step above the file's "PRAGMA user_version" (an unreadable version
// counts as 0), each in its own write transaction that ends with "PRAGMA user_version = N".
// Then, on a file at version 12, creates the lookup indexes it lacks: indexes beside the
// version-12 schema that change neither its version nor any result (idx_debts_debtor_id on
// debts(debtor_id)), added whichever build made the file. A file at a newer version is left as
// it is.
[[nodiscard]] Status run_migrations(Connection& conn);

// True when the communications table has a column named exactly `column`.
[[nodiscard]] Result<bool> column_exists(Connection& conn, std::string_view column);

// Rows of local_connectors without a matching CONNECTOR_ENABLED/CONNECTOR_DISABLED event.
[[nodiscard]] Result<std::int64_t> count_connectors_without_event(Connection& conn);
// Rows of local_connectors whose status disagrees with their newest matching event.
[[nodiscard]] Result<std::int64_t> count_connectors_status_mismatch(Connection& conn);

// Runs the migration steps from the file's version up to `target_version` only (at most
// kSchemaVersion). Lets tests build files at an earlier schema version.
[[nodiscard]] Status run_migrations_up_to(Connection& conn, int target_version);

// ---- audit log ----------------------------------------------------------------------------

// Inserts one audit_log row (new UUID v4 id, the current UTC time as RFC 3339 text) on the
// caller's connection, inside the caller's transaction when there is one. debtor_id absent
// stores NULL.
[[nodiscard]] Status insert_audit_log(Connection& conn, std::string_view action,
                                      std::optional<std::string_view> debtor_id, std::int64_t record_count,
                                      std::string_view details);

}  // namespace db
