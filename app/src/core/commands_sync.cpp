/*
 * Implements the organisation-key commands over the connection held in AppState's db slot.
 * enable_sync stores a fresh random key as the key row. Export reads that row, checks that it
 * belongs to the configured organisation and has the expected size, and writes a
 * passphrase-protected package by replace-by-rename. Import bounds and reads the package file,
 * recovers the key with the passphrase, inserts it inside a write transaction and deletes the file
 * only after the commit. Every command reads the organisation id before taking the db lock, and
 * fails with a fixed text when the lock is poisoned or no connection is open.
 */
#include "core/commands_sync.hpp"

#include "core/commands.hpp"
#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "store/organization_keys.hpp"
#include "sync/wire/enrollment.hpp"
#include "util/atomic_file.hpp"
#include "util/encoding.hpp"
#include "util/fd.hpp"
#include "util/json_text.hpp"
#include "util/random.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/sqlite.hpp"
#include "util/time.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

namespace core {

namespace {

namespace fs = std::filesystem;

// Fixed error texts for the front end; kAlreadyEnabled is shared by enable_sync and import, so
// both report an existing key row in the same words.
constexpr std::string_view kNotUnlocked = "Database not unlocked";
constexpr std::string_view kAlreadyEnabled = "Sync is already enabled for this organization";
constexpr std::string_view kNotEnabled = "Sync is not enabled for this organization";

using SqlConnection = util::sql::Connection;
using util::Status;

// Turns the errno codes from POSIX calls, AtomicFile and sync_directory into readable messages.
std::string system_error_text(int err) { return std::strerror(err); }

// True only when the key row is stored (a failing query counts as no row).
bool key_row_present(SqlConnection& conn) {
    // A failed query makes this false, so callers go on to the insert, and the insert's own status
    // becomes the result.
    auto present = db::organization_key_exists(conn);
    return present && *present;
}

Status insert_key_row(SqlConnection& conn, std::string_view organization_id, std::span<const std::uint8_t> key) {
    // The row is stamped with the current time as RFC 3339 text.
    return db::insert_organization_key(conn, organization_id, key, util::rfc3339_now());
}

// Writes the bytes to `target` through a temporary file in the same directory that is flushed
// and renamed over it, then flushes the directory: the path holds either its old content or the
// complete new file, and once this returns the new file is on disk under that name.
Status write_file_replacing(const fs::path& target, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    // A path such as "exports/" has an empty file name and names no file. It reports EISDIR when
    // it is an existing directory, otherwise ENOENT; ec absorbs any stat failure, which also ends
    // in ENOENT.
    if (target.filename().empty())
        return std::unexpected(system_error_text(fs::is_directory(target, ec) ? EISDIR : ENOENT));
    auto file = util::AtomicFile::create(target);
    if (!file) return std::unexpected(system_error_text(file.error()));
    if (auto w = file->write_and_sync(bytes); !w) return std::unexpected(system_error_text(w.error()));
    if (auto r = file->replace_target(); !r) return std::unexpected(system_error_text(r.error()));
    fs::path dir = target.parent_path();
    // A bare name such as "pkg.bin" has an empty parent path, so the current directory is the one
    // flushed after the rename.
    if (dir.empty()) dir = ".";
    if (auto synced = util::sync_directory(dir); !synced) return std::unexpected(system_error_text(synced.error()));
    return {};
}

// Reads a whole package file: regular files of at most kMaxPackageFileSize bytes only.
util::Result<std::vector<std::uint8_t>> read_package_file(const fs::path& path) {
    // Non-blocking so that opening a FIFO cannot hang the command.
    util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return std::unexpected(system_error_text(errno));
    const int fd = file.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(system_error_text(errno));
    // Directories get the EISDIR text; other non-regular types (FIFOs, devices) get "not a regular
    // file".
    if (S_ISDIR(st.st_mode)) return std::unexpected(system_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    // Built once because both the size check and the grew-while-reading check use it; with 64 *
    // 1024 it reads "limit of 64 KiB (65536 bytes)".
    const std::string too_large =
        fmt::format("package file is larger than the limit of {} KiB ({} bytes)", kMaxPackageFileSize / 1024,
                    kMaxPackageFileSize);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPackageFileSize) return std::unexpected(too_large);
    // The buffer is one byte larger than the limit, so a file that grew past the limit after fstat
    // fills it to 65537 bytes and is caught below instead of being silently cut.
    std::vector<std::uint8_t> out(kMaxPackageFileSize + 1);
    std::size_t got = 0;
    // Short reads accumulate until the buffer is full or read returns 0 at end of file; EINTR
    // retries the same read.
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxPackageFileSize) return std::unexpected(too_large);  // grew while being read
    out.resize(got);
    return out;
}

std::unexpected<std::string> error(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

util::Status enable_sync(App& app) {
    auto organization_id = settings::get_organization_id(app);
    if (!organization_id) return std::unexpected(std::move(organization_id.error()));
    // Failing to lock means the mutex is poisoned; *slot is the guarded slot, which holds no
    // connection until the database is unlocked.
    auto slot = app.state().db.lock();
    if (!slot) return error(kPoisonedLock);
    if (!(**slot).has_value()) return error(kNotUnlocked);
    SqlConnection& conn = ***slot;
    // An existing row ends the call, so enable_sync never replaces a stored key.
    if (key_row_present(conn)) return error(kAlreadyEnabled);
    // kOrganizationKeySize bytes filled from the random source; SecretBytes holds them only until
    // the insert has copied them into the row.
    util::SecretBytes key(enrollment::kOrganizationKeySize);
    util::random_fill(key.data(), key.size());
    return insert_key_row(conn, *organization_id, key.span());
}

util::Result<std::string> export_enrollment_package(App& app, std::string_view passphrase,
                                                    std::string_view file_path) {
    auto organization_id = settings::get_organization_id(app);
    if (!organization_id) return std::unexpected(std::move(organization_id.error()));
    // Held through the key derivation and the file write.
    auto slot = app.state().db.lock();
    if (!slot) return error(kPoisonedLock);
    if (!(**slot).has_value()) return error(kNotUnlocked);
    auto stored = db::read_organization_key(***slot);
    // A failed query and a missing row both report kNotEnabled.
    if (!stored || !*stored) return error(kNotEnabled);
    // Points into stored, so it is valid only while stored lives in this scope.
    const db::OrganizationKey* row = &**stored;
    // A row whose organisation id differs from the configured one is refused rather than exported
    // under the wrong id.
    if (row->organization_id != *organization_id) return error("Organization mismatch");
    // The stored key is length-checked before it reaches the package code.
    if (row->key.size() != enrollment::kOrganizationKeySize) return error("Invalid organization key length");
    // The package draws its own salt and nonce from the system's secure generator.
    auto package = enrollment::export_enrollment_package(passphrase, *organization_id, row->key.span());
    if (!package) return std::unexpected(std::move(package.error()));
    // The path text is used as given; write errors carry the "Failed to save file:" prefix.
    if (auto w = write_file_replacing(fs::path(std::string(file_path)), *package); !w)
        return std::unexpected(fmt::format("Failed to save file: {}", w.error()));
    return std::string(file_path);
}

util::Status import_enrollment_package(App& app, std::string_view passphrase,
                                       std::string_view file_path) {
    auto organization_id = settings::get_organization_id(app);
    if (!organization_id) return std::unexpected(std::move(organization_id.error()));
    const fs::path path{std::string(file_path)};
    // The file read and the passphrase-based decryption run before the db lock is taken, so that
    // slow work never holds the lock.
    auto bytes = read_package_file(path);
    if (!bytes) return std::unexpected(fmt::format("Failed to read file: {}", bytes.error()));
    // Fails when the passphrase or package is wrong, before anything is written to the database.
    auto key = enrollment::import_enrollment_package(*bytes, passphrase, *organization_id);
    if (!key) return std::unexpected(std::move(key.error()));

    auto slot = app.state().db.lock();
    if (!slot) return error(kPoisonedLock);
    if (!(**slot).has_value()) return error(kNotUnlocked);
    SqlConnection& conn = ***slot;
    // A write transaction from the start (BEGIN IMMEDIATE): the check and the insert see the
    // same state even while the engine's connection writes.
    auto stored = util::sql::write_transaction(conn, [&]() -> Status {
        // Inside the transaction, an existing row aborts with kAlreadyEnabled, so an import never
        // overwrites a key.
        if (key_row_present(conn)) return error(kAlreadyEnabled);
        return insert_key_row(conn, *organization_id, key->span());
    });
    // On any failure the package file is left in place, so the import can be retried.
    if (!stored) return stored;
    // Only now, with the key committed, does the package file go.
    if (::unlink(path.c_str()) != 0) {
        // Failing to delete the file does not fail the command: the key is already committed, and
        // only a line on stderr reports it.
        std::string line = fmt::format("Failed to delete package file: {}\n", system_error_text(errno));
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    return {};
}

void register_sync_commands(CommandTable& t) {
    // enable_sync answers JSON null on success.
    t.add("enable_sync", [](CommandCall& c) -> Reply {
        if (auto r = enable_sync(c.app); !r) return std::unexpected(std::move(r.error()));
        return std::string(kJsonNull);
    });
    t.add("export_enrollment_package", [](CommandCall& c) -> Reply {
        auto passphrase = c.args.text("passphrase");
        if (!passphrase) return std::unexpected(std::move(passphrase.error()));
        // The passphrase moves into a SecretString as soon as it is read; it is read before
        // filePath, so a missing passphrase is the error reported when both are wrong.
        util::SecretString secret(std::move(*passphrase));
        auto file_path = c.args.text("filePath");
        if (!file_path) return std::unexpected(std::move(file_path.error()));
        auto r = export_enrollment_package(c.app, secret.view(), *file_path);
        if (!r) return std::unexpected(std::move(r.error()));
        // The path is answered as a JSON string.
        return util::json_string(*r);
    });
    t.add("import_enrollment_package", [](CommandCall& c) -> Reply {
        auto passphrase = c.args.text("passphrase");
        if (!passphrase) return std::unexpected(std::move(passphrase.error()));
        util::SecretString secret(std::move(*passphrase));
        auto file_path = c.args.text("filePath");
        if (!file_path) return std::unexpected(std::move(file_path.error()));
        if (auto r = import_enrollment_package(c.app, secret.view(), *file_path); !r)
            return std::unexpected(std::move(r.error()));
        return std::string(kJsonNull);
    });
}

}  // namespace core
