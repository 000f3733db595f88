// enable_sync, export_enrollment_package and import_enrollment_package through the dispatcher on
// real, unlocked databases: the key row, the package file, and the failures in their order.
#include "core/commands_session.hpp"
#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "sync/wire/enrollment.hpp"
#include "test_support.hpp"
#include "util/time.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using nlohmann::json;
using test_support::make_app;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// kOrg is the organisation every default Device signs in with. kOtherOrg is only used for rows and
// packages that must be refused as a mismatch.
const std::string kOrg = "8f14e45f-ceea-4e7a-9c1b-3a7d2b5e6f01";
const std::string kOtherOrg = "45c48cce-2e2d-4fbd-a1f2-6b7c8d9e0f02";
// This is the exact error text expected from any command that reaches the database lock after
// poison() has run on it.
const std::string kPoisoned = "poisoned lock: another task failed inside";

// A copy of the single organization_keys row: key holds the key_material blob and created_at holds
// its stored text.
struct KeyRow {
    std::string organization_id;
    std::vector<std::uint8_t> key;
    std::string created_at;
};

// One installation: its own directories, signed in to an organisation (or not).
class Device {
public:
    // settings.dat is written before make_app, so the app starts with a token, a salt and, unless
    // organization is nullopt, an organization_id. Passing nullopt builds the device that fails
    // with "No organization ID found".
    explicit Device(std::optional<std::string> organization = kOrg) {
        json s = {{"auth_token", "token"}, {"salt", "0123456789abcdef0123456789abcdef"}};
        if (organization) s["organization_id"] = *organization;
        write_file(dir_.path() / "data-home" / "settings.dat", s.dump());
        app_ = make_app(dir_.path());
        EXPECT_TRUE(core::setup_app_storage(*app_));
    }
    void unlock() {
        // Stdout is captured and thrown away during unlock. ASSERT_TRUE returns only from this
        // helper, so the calling test records the failure and keeps going.
        testing::internal::CaptureStdout();
        auto r = core::unlock_database(*app_, *app_->storage(), "pw");
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r) << r.error();
    }
    core::Reply call(const std::string& cmd, const json& args = json::object()) {
        // Sends the command through the dispatcher and blocks until its Reply arrives.
        return core::invoke_and_wait(*app_, cmd, args);
    }
    std::string error_of(const std::string& cmd, const json& args = json::object()) {
        // Both outcomes become one string, so an unexpected success shows up in the failure
        // message with its reply.
        auto r = call(cmd, args);
        return r ? "succeeded with " + *r : r.error();
    }
    // export_to and import_from share a default passphrase, so a package exported on one Device
    // imports on another without naming it.
    core::Reply export_to(const std::filesystem::path& file, const std::string& passphrase = "correct horse") {
        return call("export_enrollment_package", {{"passphrase", passphrase}, {"filePath", file.string()}});
    }
    core::Reply import_from(const std::filesystem::path& file, const std::string& passphrase = "correct horse") {
        return call("import_enrollment_package", {{"passphrase", passphrase}, {"filePath", file.string()}});
    }
    // Runs SQL on the application's own connection.
    void exec(const std::string& sql) {
        // This takes the same lock the commands take. The check needs both a guard and an open
        // connection, so it fails on a locked device.
        auto g = app_->state().db.lock();
        ASSERT_TRUE(g && (**g));
        ASSERT_TRUE((**g)->exec(sql));
    }
    // Expects a query that returns one integer, such as count(*). Nothing is checked first, so
    // call it only on an unlocked device.
    std::int64_t count(const std::string& sql) {
        auto g = app_->state().db.lock();
        return *(**g)->query_int64(sql);
    }
    // Returns nullopt for an empty table. A second row is flagged as a failure, so each caller
    // also checks that there is at most one key.
    std::optional<KeyRow> key_row() {
        auto g = app_->state().db.lock();
        auto st = (**g)->prepare("SELECT organization_id, key_material, created_at FROM organization_keys");
        auto row = st->step();
        if (!row || !*row) return std::nullopt;
        KeyRow k{st->column_text(0), st->column_blob(1), st->column_text(2)};
        EXPECT_FALSE(*st->step()) << "more than one key row";
        return k;
    }
    const std::filesystem::path& dir() const { return dir_.path(); }
    core::App& app() { return *app_; }

private:
    TempDir dir_;
    std::unique_ptr<core::App> app_;
};

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
    // The names are sorted so comparisons do not depend on the order of directory iteration.
    std::sort(v.begin(), v.end());
    return v;
}

// Takes the slot's lock and throws while the guard is alive. The tests then expect the slot to
// report kPoisoned.
template <class Slot>
void poison(Slot& slot) {
    try {
        auto g = slot.lock();
        throw std::runtime_error("failure inside");
    } catch (const std::runtime_error&) {
    }
}

// A package made cheaply (small Argon2 costs), for the checks that need any valid package.
void write_cheap_package(const std::filesystem::path& file, const std::string& organization, std::uint8_t fill = 7) {
    // The key, salt and nonce are fixed, so fill alone decides which key a test will see after
    // import.
    std::vector<std::uint8_t> key(32, fill), salt(16, 1), nonce(24, 2);
    // The small Argon2 costs only make the test fast. The import command still opens the result
    // with the same passphrase.
    auto p = enrollment::testing::export_enrollment_package("correct horse", organization, key, salt, nonce,
                                                            enrollment::ArgonCosts{64, 1, 1});
    ASSERT_TRUE(p) << p.error();
    write_file(file, std::string(p->begin(), p->end()));
}

}  // namespace

// enable_sync replies with JSON null and writes one organization_keys row: the signed-in
// organisation, 32 key bytes and a created_at that must parse as RFC 3339.
TEST(EnableSync, StoresOneRandomKeyOnce) {
    Device d;
    d.unlock();
    auto r = d.call("enable_sync");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    auto row = d.key_row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->organization_id, kOrg);
    EXPECT_EQ(row->key.size(), 32u);
    EXPECT_NE(row->key, std::vector<std::uint8_t>(32, 0));
    EXPECT_TRUE(util::parse_rfc3339(row->created_at)) << row->created_at;
    // No change event and no audit row for the key.
    EXPECT_EQ(d.count("SELECT count(*) FROM sync_events"), 0);
    EXPECT_EQ(d.count("SELECT count(*) FROM audit_log"), 0);

    // A second enable_sync is refused, and key_row then still returns the first key.
    EXPECT_EQ(d.error_of("enable_sync"), "Sync is already enabled for this organization");
    EXPECT_EQ(d.key_row()->key, row->key);

    // Two devices never draw the same key.
    Device other;
    other.unlock();
    ASSERT_TRUE(other.call("enable_sync"));
    EXPECT_NE(other.key_row()->key, row->key);
}

// The checks run in this order: organisation first, then the lock, then whether the database is
// unlocked. A locked but poisoned device reports kPoisoned rather than "Database not unlocked". A
// poisoned device without an organisation still reports the missing organisation.
TEST(EnableSync, FailuresInOrder) {
    Device no_org(std::nullopt);
    EXPECT_EQ(no_org.error_of("enable_sync"), "No organization ID found");
    Device locked;
    EXPECT_EQ(locked.error_of("enable_sync"), "Database not unlocked");
    poison(locked.app().state().db);
    EXPECT_EQ(locked.error_of("enable_sync"), kPoisoned);
    Device no_org_poisoned(std::nullopt);
    poison(no_org_poisoned.app().state().db);
    EXPECT_EQ(no_org_poisoned.error_of("enable_sync"), "No organization ID found");
}

TEST(Enrollment, ExportThenImportCarriesTheKey) {
    Device first, second;
    first.unlock();
    second.unlock();
    // The out subdirectory is created first, because export does not create missing directories
    // (see ExportFailuresInOrder).
    const auto package = first.dir() / "out" / "org.qep";
    std::filesystem::create_directories(package.parent_path());
    EXPECT_EQ(first.error_of("export_enrollment_package", {{"passphrase", "p"}, {"filePath", package.string()}}),
              "Sync is not enabled for this organization");
    ASSERT_TRUE(first.call("enable_sync"));

    auto r = first.export_to(package);
    ASSERT_TRUE(r) << r.error();
    // On success the reply is the written path, encoded as a JSON string.
    EXPECT_EQ(json::parse(*r), package.string());
    // Only the package in its directory (no temporary left), readable by the owner only.
    EXPECT_EQ(names_in(package.parent_path()), std::vector<std::string>{"org.qep"});
    struct stat st {};
    ASSERT_EQ(::stat(package.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Exactly 62 bytes is rejected below as "file too short", so any valid package must be longer
    // than that.
    EXPECT_GT(st.st_size, 63);
    const std::string bytes = read_file(package);
    // The passphrase must not appear in plain text anywhere in the package bytes.
    EXPECT_EQ(bytes.find("correct horse"), std::string::npos);

    // Refused packages leave the file and the database as they were.
    EXPECT_EQ(second.error_of("import_enrollment_package", {{"passphrase", "wrong"}, {"filePath", package.string()}}),
              "Wrong passphrase or corrupted package");
    // Truncations are checked from both sides: dropping one byte reports a length mismatch, while
    // cutting to 62 bytes is caught by the shorter-file check first.
    const auto cut = second.dir() / "cut.qep";
    write_file(cut, bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(second.import_from(cut).error(), "Invalid package: length mismatch");
    write_file(cut, bytes.substr(0, 62));
    EXPECT_EQ(second.import_from(cut).error(), "Invalid package: file too short");
    EXPECT_FALSE(second.key_row());
    EXPECT_EQ(read_file(package), bytes);

    // After a successful import the package file is deleted. Every refused import above leaves the
    // file in place.
    r = second.import_from(package);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    EXPECT_EQ(second.key_row()->key, first.key_row()->key);
    EXPECT_EQ(second.key_row()->organization_id, kOrg);
    EXPECT_FALSE(std::filesystem::exists(package));

    // Exporting again replaces an existing file; a device that has a key refuses a package and
    // keeps the file.
    write_file(package, "older content");
    // Exporting onto an existing file replaces its content instead of failing.
    ASSERT_TRUE(first.export_to(package));
    EXPECT_NE(read_file(package), "older content");
    EXPECT_EQ(second.import_from(package).error(), "Sync is already enabled for this organization");
    EXPECT_TRUE(std::filesystem::exists(package));
    EXPECT_EQ(second.error_of("enable_sync"), "Sync is already enabled for this organization");
}

// Export checks run in this order: arguments (passphrase before filePath), organisation, unlocked
// database, key row, the row's organisation, key length. The file is written only after all of
// these pass.
TEST(Enrollment, ExportFailuresInOrder) {
    Device d;
    const auto file = d.dir() / "pkg.qep";
    const json args = {{"passphrase", "p"}, {"filePath", file.string()}};
    const std::string cmd = "export_enrollment_package";
    const std::string prefix = "invalid args `passphrase` for command `export_enrollment_package`: ";
    EXPECT_EQ(d.error_of(cmd, json::object()), prefix + "command export_enrollment_package missing required key passphrase");
    EXPECT_EQ(d.error_of(cmd, {{"passphrase", "p"}}),
              "invalid args `filePath` for command `export_enrollment_package`: command export_enrollment_package "
              "missing required key filePath");
    Device no_org(std::nullopt);
    EXPECT_EQ(no_org.error_of(cmd, args), "No organization ID found");
    EXPECT_EQ(d.error_of(cmd, args), "Database not unlocked");
    d.unlock();
    EXPECT_EQ(d.error_of(cmd, args), "Sync is not enabled for this organization");
    // The key row is inserted directly with another organisation and a 32-byte zero blob. This
    // shows the organisation comparison happens before the length check.
    d.exec("INSERT INTO organization_keys (id, organization_id, key_material, created_at) VALUES (1, '" + kOtherOrg +
           "', zeroblob(32), 'now')");
    EXPECT_EQ(d.error_of(cmd, args), "Organization mismatch");
    d.exec("UPDATE organization_keys SET organization_id = '" + kOrg + "', key_material = zeroblob(31)");
    EXPECT_EQ(d.error_of(cmd, args), "Invalid organization key length");
    // A TEXT value in key_material counts as no key at all, not as a key of the wrong length.
    d.exec("UPDATE organization_keys SET key_material = 'text, not bytes'");
    EXPECT_EQ(d.error_of(cmd, args), "Sync is not enabled for this organization");
    // None of the refused exports above created the target file.
    EXPECT_FALSE(std::filesystem::exists(file));

    // The file cannot be written: the chosen path is a directory, or its directory is missing.
    d.exec("UPDATE organization_keys SET key_material = zeroblob(32)");
    std::filesystem::create_directory(d.dir() / "a-directory");
    // The OS error text is appended after "Failed to save file: ". The listing afterwards shows
    // that neither failure left a stray or temporary file.
    EXPECT_EQ(d.error_of(cmd, {{"passphrase", "p"}, {"filePath", (d.dir() / "a-directory").string()}}),
              "Failed to save file: Is a directory");
    EXPECT_EQ(d.error_of(cmd, {{"passphrase", "p"}, {"filePath", (d.dir() / "missing" / "pkg.qep").string()}}),
              "Failed to save file: No such file or directory");
    EXPECT_TRUE(std::filesystem::is_empty(d.dir() / "a-directory"));
    EXPECT_EQ(names_in(d.dir()), (std::vector<std::string>{"a-directory", "data-home"}));

    // Poisoning is tested last because the slot cannot be used again afterwards.
    poison(d.app().state().db);
    EXPECT_EQ(d.error_of(cmd, args), kPoisoned);
}

// Import checks run in this order: arguments, organisation, reading the file (existence, type,
// size limit), opening the package (format, organisation, passphrase), and only then the database
// lock and unlock state. The key row is checked last.
TEST(Enrollment, ImportFailuresInOrder) {
    Device d;
    const auto file = d.dir() / "pkg.qep";
    const std::string cmd = "import_enrollment_package";
    // args builds arguments using the passphrase that write_cheap_package seals with.
    auto args = [](const std::filesystem::path& p) { return json{{"passphrase", "correct horse"}, {"filePath", p.string()}}; };
    EXPECT_EQ(d.error_of(cmd, {{"filePath", file.string()}}),
              "invalid args `passphrase` for command `import_enrollment_package`: command import_enrollment_package "
              "missing required key passphrase");
    EXPECT_EQ(d.error_of(cmd, {{"passphrase", "p"}, {"filePath", 1}}),
              "invalid args `filePath` for command `import_enrollment_package`: invalid type: integer `1`, expected a "
              "string");
    Device no_org(std::nullopt);
    EXPECT_EQ(no_org.error_of(cmd, args(file)), "No organization ID found");

    // Reading comes before the lock: these answer the same while locked.
    EXPECT_EQ(d.error_of(cmd, args(file)), "Failed to read file: No such file or directory");
    EXPECT_EQ(d.error_of(cmd, args(d.dir())), "Failed to read file: Is a directory");
    // 65537 bytes is one over the 64 KiB limit and is refused while reading. Exactly 65536 bytes
    // passes the read and then fails the magic check.
    write_file(file, std::string(64 * 1024 + 1, 'Q'));
    EXPECT_EQ(d.error_of(cmd, args(file)),
              "Failed to read file: package file is larger than the limit of 64 KiB (65536 bytes)");
    write_file(file, std::string(64 * 1024, 'Q'));  // at the limit it is read, and refused as a package
    EXPECT_EQ(d.error_of(cmd, args(file)), "Invalid package: bad magic bytes");

    // The package is opened before the lock too.
    write_cheap_package(file, kOtherOrg);
    // The package is cheap to open, and its organisation is refused even with the right
    // passphrase, before the database is consulted.
    EXPECT_EQ(d.error_of(cmd, args(file)), "Organization mismatch");
    write_cheap_package(file, kOrg);
    EXPECT_EQ(d.error_of(cmd, {{"passphrase", "wrong"}, {"filePath", file.string()}}),
              "Wrong passphrase or corrupted package");
    // Only a valid package for this organisation gets as far as the unlock check.
    EXPECT_EQ(d.error_of(cmd, args(file)), "Database not unlocked");
    EXPECT_TRUE(std::filesystem::exists(file));

    d.unlock();
    ASSERT_TRUE(d.call("enable_sync"));
    const auto before = d.key_row()->key;
    // An existing key wins: the import is refused, the stored key is unchanged and the package
    // file is kept.
    EXPECT_EQ(d.error_of(cmd, args(file)), "Sync is already enabled for this organization");
    EXPECT_EQ(d.key_row()->key, before);
    EXPECT_TRUE(std::filesystem::exists(file));

    // A device without a key takes the package's key, and no change event is written for it.
    Device fresh;
    fresh.unlock();
    // The fill of 9 makes the imported key recognisable as 32 bytes of 9.
    write_cheap_package(fresh.dir() / "pkg.qep", kOrg, 9);
    ASSERT_TRUE(fresh.call(cmd, args(fresh.dir() / "pkg.qep")));
    EXPECT_EQ(fresh.key_row()->key, std::vector<std::uint8_t>(32, 9));
    EXPECT_EQ(fresh.count("SELECT count(*) FROM sync_events"), 0);

    // The poisoned lock is reported only after the file and package pass, and the file is still
    // kept.
    poison(d.app().state().db);
    EXPECT_EQ(d.error_of(cmd, args(file)), kPoisoned);
    EXPECT_TRUE(std::filesystem::exists(file));
}
