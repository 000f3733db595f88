// Opening and unlocking the encrypted case database: key derivation, connection settings,
// storage paths and the small questions the unlock and sign-in flows ask of the store.
#include "store/db.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace db {

namespace fs = std::filesystem;

namespace {

// Argon2id parameters of the database key.
constexpr std::uint32_t kArgonMemoryKiB = 19456;
// These cost parameters and kKeySize all feed argon2id_hash_raw; changing any of them derives a
// different key from the same password and salt, so existing databases would no longer open.
constexpr std::uint32_t kArgonPasses = 2;
constexpr std::uint32_t kArgonLanes = 1;
// Its hex text is 2 * kKeySize = 64 characters, the exact length is_valid_key_text demands.
constexpr std::size_t kKeySize = 32;
// The Base64 text of the salt must fit 64 characters; Argon2 needs at least 8 salt bytes.
constexpr std::size_t kMaxSaltTextSize = 64;
// The minimum is compared with the length of the Base64 salt text, since that text, not the raw
// bytes, is what Argon2 receives as salt.
constexpr std::size_t kMinArgonSaltSize = ARGON2_MIN_SALT_LENGTH;

// SQLITE_OPEN_NOMUTEX drops SQLite's per-connection mutex, so one Connection must not be used by
// several threads at once; SQLITE_OPEN_CREATE makes the file on first open.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Creates every missing directory of `dir` (owner-only permissions for the new ones).
std::error_code make_dirs(const fs::path& dir) {
    // Errors of is_directory are absorbed in ec; mkdir and the check after it decide the outcome.
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    fs::path partial;
    // Walks the path one component at a time, e.g. /a/b/c tries /a, then /a/b, then /a/b/c. Each
    // missing level is created with 0700, and existing levels keep their permissions.
    for (const auto& part : dir) {
        partial /= part;
        if (partial.empty() || fs::is_directory(partial, ec)) continue;
        // EEXIST is accepted so that a level created meanwhile by someone else passes; the
        // is_directory check then rejects a plain file of that name.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
        if (!fs::is_directory(partial, ec)) return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}


// Prints the error with its prefix but returns only the bare error, so the returned message
// carries no prefix.
std::string fail_line(std::string_view prefix, const std::string& error) {
    progress_line(kFail, fmt::format("{}{}", prefix, error));
    return error;
}

}  // namespace

void progress_line(std::string_view emoji, std::string_view text) {
    // Flushed after each line so the progress reaches a reader of stdout at once, even when stdout
    // is a fully buffered pipe.
    fmt::print(stdout, "{} {} {}\n", emoji, kProgressTag, text);
    std::fflush(stdout);
}

// ---- key derivation ---------------------------------------------------------------------------

Result<util::SecretString> derive_db_key(std::string_view password, std::span<const std::uint8_t> salt) {
    // Argon2 receives the salt as its unpadded Base64 text, not as the raw bytes, so the same
    // bytes must be encoded the same way for the key to repeat. Example: a 16-byte salt gives 22
    // characters.
    util::SecretString salt_text(util::base64_encode(salt, /*pad=*/false));
    // 64 characters hold up to 48 bytes; 49 bytes give 66 characters and are refused.
    if (salt_text.size() > kMaxSaltTextSize)
        return std::unexpected(fmt::format("Failed to encode salt: salt of {} bytes does not fit {} Base64 characters",
                                           salt.size(), kMaxSaltTextSize));
    // Counted in Base64 characters, so 6 salt bytes (8 characters) already meet Argon2's 8-byte
    // minimum.
    if (salt_text.size() < kMinArgonSaltSize)
        return std::unexpected(fmt::format("Key derivation failed: salt is too short ({} bytes, at least {})",
                                           salt_text.size(), kMinArgonSaltSize));
    // The raw key stays in SecretBytes; only its hex text leaves the function.
    util::SecretBytes out(kKeySize);
    int rc = argon2id_hash_raw(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(), password.size(),
                               salt_text.str().data(), salt_text.size(), out.data(), out.size());
    if (rc != ARGON2_OK) return std::unexpected(fmt::format("Key derivation failed: {}", argon2_error_message(rc)));
    return util::SecretString(util::to_hex(out.span()));
}

bool is_valid_key_text(std::string_view key_text) {
    // Exactly 64 characters of 0-9 and a-f; upper-case A-F, spaces or quotes make it false.
    if (key_text.size() != 2 * kKeySize) return false;
    for (char c : key_text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// ---- paths ------------------------------------------------------------------------------------

fs::path db_file_path(const StorageConfig& config) { return config.base_dir / "data" / config.db_file_name; }

fs::path debtors_dir(const StorageConfig& config) { return config.base_dir / config.files_dir / "debtors"; }

Result<fs::path> ensure_data_dir(const StorageConfig& config) {
    fs::path path = db_file_path(config);
    if (auto ec = make_dirs(path.parent_path()))
        return std::unexpected(fmt::format("Failed to create data directory: {}", ec.message()));
    return path;
}

Result<fs::path> ensure_debtor_dir(const StorageConfig& config, std::string_view debtor_id) {
    // Only the four UUID forms pass, so the id can hold no path separator or "..".
    if (!util::parse_uuid(debtor_id)) return std::unexpected(fmt::format("Invalid debtor_id format: {}", debtor_id));
    fs::path base = debtors_dir(config);
    if (auto ec = make_dirs(base))
        return std::unexpected(fmt::format("Failed to create files directory: {}", ec.message()));
    // Plain mkdir creates only this last level, with 0700; an existing entry is accepted here and
    // checked next.
    fs::path dir = base / std::string(debtor_id);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("Failed to create debtor directory: {}", std::strerror(errno)));
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link at this path fails even when it
    // points to a directory.
    if (!fs::is_directory(fs::symlink_status(dir, ec)))
        return std::unexpected(std::string("Failed to create debtor directory: not a directory"));
    return dir;
}

// A status error, such as denied access to a parent directory, reports false rather than an error.
bool database_exists(const StorageConfig& config) {
    std::error_code ec;
    auto st = fs::status(db_file_path(config), ec);
    return !ec && fs::exists(st);
}

Salt generate_salt() {
    Salt salt{};
    util::random_fill(salt.data(), salt.size());
    return salt;
}

// ---- opening ----------------------------------------------------------------------------------

Result<Connection> init_db(const StorageConfig& config, std::string_view key_text) {
    progress_line(kInfo, "init_db: STARTED");
    // The key text goes into SQL text below; only the exact 64-digit form may get there.
    if (!is_valid_key_text(key_text))
        return std::unexpected(std::string("Invalid database key: expected 64 lower-case hexadecimal digits"));

    // The data directory is made first, because SQLITE_OPEN_CREATE creates the file but not its
    // parent directories.
    auto path = ensure_data_dir(config);
    if (!path) return std::unexpected(fail_line("", path.error()));
    const std::string path_text = path->string();
    progress_line(kInfo, fmt::format("db_path: {}", path_text));

    // A NUL would cut the C string passed to SQLite, and SQLite takes file names as UTF-8, so both
    // are refused before opening.
    if (path_text.find('\0') != std::string::npos || !util::is_valid_utf8(path_text))
        return std::unexpected(
            fail_line("Failed to open connection: ", "database path is not valid Unicode text without NUL"));
    auto opened = Connection::open(path_text, kOpenFlags);
    if (!opened) return std::unexpected(fail_line("Failed to open connection: ", opened.error()));
    Connection conn = std::move(*opened);
    progress_line(kOk, "Connection opened");

    progress_line(kInfo, "Setting PRAGMA key...");
    {
        // SQLCipher logs nothing of its own (it could otherwise write key-related lines).
        (void)conn.exec("PRAGMA cipher_log_level = NONE");
        // The key sits inside single quotes; is_valid_key_text guarantees it holds none, and the
        // whole statement is kept in a SecretString.
        util::SecretString sql(fmt::format("PRAGMA key = '{}'", key_text));
        auto key = [&]() -> Result<std::string> {
            auto st = conn.prepare(sql.view());  // never cached: the text holds the key
            if (!st) return std::unexpected(st.error());
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::unexpected(std::string(util::sql::kNoRows));
            if (st->column_type(0) != SQLITE_TEXT)
                return std::unexpected(std::string("PRAGMA key returned a value that is not text"));
            return st->column_text(0);
        }();
        if (!key) return std::unexpected(fail_line("PRAGMA key failed: ", key.error()));
    }
    progress_line(kOk, "PRAGMA key set");

    if (auto r = conn.query_int64("PRAGMA busy_timeout = 5000"); !r) return std::unexpected(r.error());

    progress_line(kInfo, "Setting PRAGMA foreign_keys...");
    // SQLite keeps foreign-key enforcement per connection, so it must be set on every open.
    if (auto r = conn.exec("PRAGMA foreign_keys = ON"); !r)
        return std::unexpected(fail_line("PRAGMA foreign_keys failed: ", r.error()));
    progress_line(kOk, "PRAGMA foreign_keys set");

    progress_line(kInfo, "Setting PRAGMA journal_mode...");
    // The returned mode text is not compared with WAL; only an error stops the open.
    if (auto r = conn.query_text("PRAGMA journal_mode = WAL"); !r)
        return std::unexpected(fail_line("PRAGMA journal_mode failed: ", r.error()));
    progress_line(kOk, "PRAGMA journal_mode set");
    // A 64 MiB page cache (the engine's default is 2 MiB): measured with bench-records, it makes
    // searches about 3x and debt writes on large tables about 6x faster; larger gives no more.
    if (auto r = conn.exec("PRAGMA cache_size = -65536"); !r) return std::unexpected(r.error());

    progress_line(kInfo, "Running migrations...");
    // Runs after the key and settings, because reading the encrypted file needs the key first.
    if (auto r = run_migrations(conn); !r) return std::unexpected(r.error());
    progress_line(kOk, "Migrations complete");
    return conn;
}

Status verify_db_key(Connection& conn) {
    // With a wrong key SQLCipher cannot read the schema, so even this count fails; any failure is
    // reported as an incorrect password.
    if (!conn.query_int64("SELECT count(*) FROM sqlite_master")) return std::unexpected(std::string("Incorrect password"));
    return {};
}

// ---- audit log --------------------------------------------------------------------------------

Status insert_audit_log(Connection& conn, std::string_view action, std::optional<std::string_view> debtor_id,
                        std::int64_t record_count, std::string_view details) {
    // Each entry gets a fresh uuid and the current time; debtor_id may be absent for entries about
    // no single debtor.
    const std::string id = util::uuid_v4();
    const std::string now = util::rfc3339_now();
    auto st = conn.prepare_cached(
        "INSERT INTO audit_log (id, action, details, debtor_id, record_count, created_at) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6)");
    if (!st) return std::unexpected(st.error());
    // All six binds run while the list is built, before any result is checked; the first failure
    // in order is returned.
    for (auto b : {st->bind(1, id), st->bind(2, action), st->bind(3, details), st->bind(4, debtor_id),
                   st->bind(5, record_count), st->bind(6, now)}) {
        if (!b) return b;
    }
    return st->run();
}

}  // namespace db
