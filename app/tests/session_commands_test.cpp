// unlock_database, logout, is_database_unlocked and database_exists through the dispatcher, on
// real SQLCipher files in temp directories: results, progress lines, and what each failure
// leaves behind in AppState and the settings file.
#include "core/commands_session.hpp"
#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "store/db.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;
using test_support::make_app;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// 32 hex digits, decoding to the 16 bytes the "Salt retrieved" line reports.
const std::string kSaltHex = "00112233445566778899aabbccddeeff";
const std::string kPoisoned = "poisoned lock: another task failed inside";
// The 40-character line of '=' that frames the start and the end of an unlock.
const std::string kBanner(40, '=');

// Every progress line has the form: marker, " [DB] ", text.
std::string line(std::string_view marker, std::string_view text) {
    return std::string(marker) + " [DB] " + std::string(text);
}
// The markers are compared as these exact code point sequences.
const std::string kKeyMark = "\U0001F511", kPin = "\U0001F4CC", kOk = "\u2705", kFail = "\u274C";

// Splits on newlines. A last line without a newline is still kept, and empty output gives an empty
// vector.
std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The unlock's own lines: those of the database opening (between steps 3 and its result) left out.
std::vector<std::string> unlock_lines(const std::string& out) {
    std::vector<std::string> all = lines_of(out), own;
    // The Step 3 line is pushed before in_open is set. The result line clears in_open before it is
    // tested, so both lines are kept and only what lies between them is dropped.
    bool in_open = false;
    for (const auto& l : all) {
        if (l == line(kOk, "Database initialized successfully") || l.starts_with(line(kFail, "Database init failed: ")))
            in_open = false;
        if (!in_open) own.push_back(l);
        if (l == line(kPin, "Step 3: Initializing database with key...")) in_open = true;
    }
    return own;
}

// Marks a slot poisoned the way a failing command does: an exception unwinds through its guard.
template <class Slot>
void poison(Slot& slot) {
    try {
        // The guard lives only inside the try block, so the throw unwinds through it.
        auto g = slot.lock();
        throw std::runtime_error("failure inside");
    } catch (const std::runtime_error&) {
    }
}

// A sync engine stand-in: records its stops and whether the database was still open then.
struct EngineLog {
    int stops = 0;
    // False also when the db slot cannot be locked, such as when it is poisoned.
    bool db_open_at_stop = false;
};
class FakeEngine : public core::SyncEngineControl {
public:
    FakeEngine(core::App& app, std::shared_ptr<EngineLog> log) : app_(app), log_(std::move(log)) {}
    // stop() takes the db slot's lock itself. It can only record an open connection if logout has
    // not yet closed the database.
    void stop() override {
        ++log_->stops;
        auto db = app_.state().db.lock();
        log_->db_open_at_stop = db && (**db).has_value();
    }
    std::string status_text() override { return "connecting"; }

private:
    core::App& app_;
    std::shared_ptr<EngineLog> log_;
};

// Each test can restart the application on the same directory. Files and settings on disk survive
// a restart; the connection, the key and any poisoned slot do not.
class Session : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // A new run of the application on the same directories.
    void start(bool with_storage = true) {
        // Replaces the previous App, so whatever its slots held is gone.
        app_ = make_app(dir_.path());
        if (with_storage) {
            ASSERT_TRUE(core::setup_app_storage(*app_));
        }
    }
    // Writes the settings file directly as JSON text. settings_file() parses it back the same way.
    // The salt argument lets cases supply malformed salts.
    void sign_in(const std::string& salt = kSaltHex) {
        json s = {{"auth_token", "token-1"},  {"organization_id", "org-1"}, {"user_name", "Ann"},
                  {"user_email", "ann@x"},    {"user_id", "u-1"},           {"salt", salt},
                  {"setup_completed", true}, {"listen_port", 40000}};
        write_file(settings_path(), s.dump());
    }
    core::Reply call(const std::string& cmd, const json& args = json::object()) {
        return core::invoke_and_wait(*app_, cmd, args);
    }
    // Runs one call and keeps what it wrote to standard output.
    core::Reply call_capturing(const std::string& cmd, const json& args, std::string& out) {
        // Only standard output is captured. Each CaptureStdout must be paired with
        // GetCapturedStdout.
        testing::internal::CaptureStdout();
        auto r = call(cmd, args);
        out = testing::internal::GetCapturedStdout();
        return r;
    }
    std::filesystem::path settings_path() const { return dir_.path() / "data-home" / "settings.dat"; }
    std::filesystem::path db_path() const { return dir_.path() / "data-home" / "data" / "quild-client.db"; }
    json settings_file() const { return json::parse(read_file(settings_path())); }
    // The reply is dereferenced without a check, so this is used only where the command succeeds.
    // The poisoned cases read .error() instead.
    bool unlocked() { return *call("is_database_unlocked") == "true"; }
    sqlite3* connection() {
        auto g = app_->state().db.lock();
        // The raw handle is compared only for identity: the same connection kept, or a new one
        // opened.
        return (**g) ? (**g)->raw() : nullptr;
    }
    std::string key_text() {
        auto g = app_->state().db_key.lock();
        // Empty text when no key is held.
        return (**g) ? (**g)->str() : std::string();
    }

    TempDir dir_;
    std::unique_ptr<core::App> app_;
};

}  // namespace

TEST_F(Session, FirstUnlockCreatesTheDatabaseAndKeepsConnectionAndKey) {
    sign_in();
    // No database file exists before the first unlock.
    EXPECT_EQ(*call("database_exists"), "false");
    EXPECT_FALSE(unlocked());

    std::string out;
    auto r = call_capturing("unlock_database", {{"password", "s3cret"}}, out);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    const std::vector<std::string> expected = {
        kBanner,
        line(kKeyMark, "unlock_database STARTED"),
        kBanner,
        line(kPin, "Step 1: Getting salt..."),
        line(kOk, "Salt retrieved: 16 bytes"),
        line(kPin, "Step 2: Deriving key from password..."),
        line(kOk, "Key derived successfully (length: 64)"),
        line(kPin, "Step 3: Initializing database with key..."),
        line(kOk, "Database initialized successfully"),
        line(kPin, "Step 4: Verifying password..."),
        line(kOk, "Password verified successfully"),
        line(kPin, "Step 5: Storing connection in app state..."),
        line(kOk, "Connection and key stored in app state"),
        line(kPin, "Step 6: Setting unlocked state..."),
        line(kOk, "Unlocked state set successfully"),
        kBanner,
        line(kOk, "unlock_database COMPLETE"),
        kBanner,
    };
    EXPECT_EQ(unlock_lines(out), expected) << out;
    // The database opening wrote its own lines in between; neither password nor key shows up.
    EXPECT_GT(lines_of(out).size(), expected.size());
    // Neither the password nor, below, the derived key appears anywhere in the output.
    EXPECT_EQ(out.find("s3cret"), std::string::npos);

    EXPECT_EQ(*call("database_exists"), "true");
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(settings_file()["db_unlocked"], true);
    auto salt = util::from_hex(kSaltHex);
    // The stored key equals the key derived from the password and the decoded salt.
    EXPECT_EQ(key_text(), db::derive_db_key("s3cret", *salt)->str());
    // The file does not start with the plain SQLite header, so it was written encrypted.
    EXPECT_NE(read_file(db_path()).substr(0, 15), "SQLite format 3");
    EXPECT_EQ(out.find(key_text()), std::string::npos);

    // Unlocking again opens a fresh connection in place of the old one.
    sqlite3* first = connection();
    ASSERT_TRUE(call_capturing("unlock_database", {{"password", "s3cret"}}, out));
    EXPECT_NE(connection(), nullptr);
    EXPECT_NE(connection(), first);
}

TEST_F(Session, WrongPasswordChangesNothing) {
    sign_in();
    std::string out;
    ASSERT_TRUE(call_capturing("unlock_database", {{"password", "right"}}, out));
    sqlite3* conn = connection();
    const std::string key = key_text();
    const std::string settings_before = read_file(settings_path());

    auto r = call_capturing("unlock_database", {{"password", "wrong"}}, out);
    ASSERT_FALSE(r);
    // The store's own message for a wrong key is returned as the error and repeated in the last
    // line. The connection, the key and the settings from the earlier unlock are all kept.
    EXPECT_EQ(r.error(), "file is not a database");
    EXPECT_EQ(lines_of(out).back(), line(kFail, "Database init failed: file is not a database")) << out;
    EXPECT_EQ(connection(), conn);
    EXPECT_EQ(key_text(), key);
    EXPECT_EQ(read_file(settings_path()), settings_before);

    // After a restart (locked, although the settings still say unlocked) the same.
    start();
    EXPECT_FALSE(unlocked());
    EXPECT_EQ(settings_file()["db_unlocked"], true);
    r = call_capturing("unlock_database", {{"password", "wrong"}}, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "file is not a database");
    EXPECT_FALSE(unlocked());
    EXPECT_EQ(key_text(), "");
    ASSERT_TRUE(call_capturing("unlock_database", {{"password", "right"}}, out));
    // The key is derived from the password and the salt alone, so the right password after a
    // restart gives the same key.
    EXPECT_EQ(key_text(), key);
}

TEST_F(Session, UnlockFailuresInOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> salt;  // none: not signed in
        json args;
        bool storage;
        // When prefix is true, only the start of the error is compared.
        std::string error;            // exact, or the start of the text when prefix
        bool prefix;
        std::string last_line;        // "" when nothing is written
    };
    const std::string password_key = "invalid args `password` for command `unlock_database`: ";
    const std::string short_salt = "Key derivation failed: Key derivation failed: ";
    const std::string long_salt = "Key derivation failed: Failed to encode salt: ";
    // Argument errors come before the storage check (the third case has no storage), and the
    // storage check comes before the salt. The salt is then read, decoded and used for derivation,
    // in that order. Argument and storage failures print nothing.
    const Case cases[] = {
        {"missing password", kSaltHex, json::object(), true,
         password_key + "command unlock_database missing required key password", false, ""},
        {"password of the wrong kind", kSaltHex, {{"password", 5}}, true,
         password_key + "invalid type: integer `5`, expected a string", false, ""},
        {"password before storage", kSaltHex, json::object(), false,
         password_key + "command unlock_database missing required key password", false, ""},
        {"storage not registered", kSaltHex, {{"password", "pw"}}, false,
         "state not managed for argument `storage` of command `unlock_database`", false, ""},
        {"not signed in", std::nullopt, {{"password", "pw"}}, true, "No salt found", false,
         line(kFail, "Failed to get salt: No salt found")},
        {"odd salt", "abc", {{"password", "pw"}}, true, "Odd number of digits", false,
         line(kFail, "Failed to get salt: Odd number of digits")},
        {"salt not hex", std::string(32, 'z'), {{"password", "pw"}}, true, "Invalid character 'z' at position 0", false,
         line(kFail, "Failed to get salt: Invalid character 'z' at position 0")},
        {"salt too short", "0102", {{"password", "pw"}}, true, short_salt, true,
         line(kFail, "Key derivation failed: Key derivation failed: ")},
        {"salt too long", std::string(98, 'a'), {{"password", "pw"}}, true, long_salt, true,
         line(kFail, "Key derivation failed: Failed to encode salt: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data directory, so no database file or settings remain
        // from the case before.
        std::filesystem::remove_all(dir_.path() / "data-home");
        if (c.salt) sign_in(*c.salt);
        start(c.storage);
        const std::string settings_before = c.salt ? read_file(settings_path()) : "";

        std::string out;
        auto r = call_capturing("unlock_database", c.args, out);
        ASSERT_FALSE(r);
        if (c.prefix)
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        else
            EXPECT_EQ(r.error(), c.error);
        if (c.last_line.empty()) {
            EXPECT_EQ(out, "");
        } else {
            ASSERT_FALSE(lines_of(out).empty());
            EXPECT_TRUE(lines_of(out).back().starts_with(c.last_line)) << out;
        }
        EXPECT_FALSE(unlocked());
        EXPECT_EQ(key_text(), "");
        // Every case fails before step 3, so no database file is created.
        EXPECT_FALSE(std::filesystem::exists(db_path()));
        if (c.salt) {
            EXPECT_EQ(read_file(settings_path()), settings_before);
        }
    }
    // Before any sign-in exactly five lines are written.
    std::filesystem::remove_all(dir_.path() / "data-home");
    start();
    std::string out;
    ASSERT_FALSE(call_capturing("unlock_database", {{"password", "pw"}}, out));
    EXPECT_EQ(lines_of(out), (std::vector<std::string>{kBanner, line(kKeyMark, "unlock_database STARTED"), kBanner,
                                                      line(kPin, "Step 1: Getting salt..."),
                                                      line(kFail, "Failed to get salt: No salt found")}));
}

TEST_F(Session, DatabaseOpeningFailureIsReturnedUnchanged) {
    sign_in();
    // A regular file where the data directory must go makes the database opening fail.
    write_file(dir_.path() / "data-home" / "data", "a file where the data directory belongs");
    std::string out;
    auto r = call_capturing("unlock_database", {{"password", "pw"}}, out);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to create data directory: ")) << r.error();
    // The opening's error is returned unchanged and repeated after the "Database init failed"
    // prefix. The db_unlocked key is not written.
    EXPECT_EQ(lines_of(out).back(), line(kFail, "Database init failed: " + r.error()));
    EXPECT_FALSE(unlocked());
    EXPECT_EQ(settings_file().count("db_unlocked"), 0u);
}

TEST_F(Session, SettingsWriteFailures) {
    sign_in();
    ASSERT_TRUE(call("get_salt"));  // the settings document is loaded for the run
    // Putting a directory where the settings file was makes the document's save fail.
    std::filesystem::remove(settings_path());
    std::filesystem::create_directory(settings_path());  // its save cannot replace a directory
    std::string out;
    auto r = call_capturing("unlock_database", {{"password", "pw"}}, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(lines_of(out).back(), line(kFail, "Failed to set unlocked state: " + r.error())) << out;
    // Steps 5 and 6 are in that order. The connection and the 64-character key were stored before
    // the settings save failed, so they stay, and the database is still unlocked.
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(key_text().size(), 64u);

    // logout closes and forgets first, then answers with the settings store's error.
    auto out_r = call("logout");
    ASSERT_FALSE(out_r);
    // logout returns the same settings error, but only after it has closed the connection and
    // forgotten the key.
    EXPECT_EQ(out_r.error(), r.error());
    EXPECT_FALSE(unlocked());
    EXPECT_EQ(key_text(), "");
}

TEST_F(Session, PoisonedSlots) {
    sign_in();
    std::string out;

    // db poisoned: unlock fails at the first store, nothing kept; logout stops the engine first.
    poison(app_->state().db);
    auto r = call_capturing("unlock_database", {{"password", "pw"}}, out);
    ASSERT_FALSE(r);
    // Step 5 locks db first. Its failure leaves db_key untouched and db_unlocked unwritten.
    EXPECT_EQ(r.error(), kPoisoned);
    EXPECT_EQ(lines_of(out).back(), line(kFail, "Failed to lock db: " + kPoisoned));
    EXPECT_EQ(key_text(), "");
    EXPECT_EQ(settings_file().count("db_unlocked"), 0u);
    EXPECT_EQ(call("is_database_unlocked").error(), kPoisoned);
    auto log = std::make_shared<EngineLog>();
    **app_->state().sync_engine.lock() = std::make_unique<FakeEngine>(*app_, log);
    // logout stops and removes the engine before it reaches the poisoned db slot. The sign-in keys
    // stay in the settings.
    EXPECT_EQ(call("logout").error(), kPoisoned);
    EXPECT_EQ(log->stops, 1);
    EXPECT_FALSE((**app_->state().sync_engine.lock()).has_value());
    EXPECT_EQ(settings_file()["auth_token"], "token-1");

    // db_key poisoned: the new connection stays in db, the key and the settings do not change.
    start();
    poison(app_->state().db_key);
    r = call_capturing("unlock_database", {{"password", "pw"}}, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPoisoned);
    // db is stored before db_key is locked, so the new connection stays open, and the settings
    // stay as they were.
    EXPECT_EQ(lines_of(out).back(), line(kFail, "Failed to lock db_key: " + kPoisoned));
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(settings_file().count("db_unlocked"), 0u);
    EXPECT_EQ(call("logout").error(), kPoisoned);
    EXPECT_FALSE(unlocked());  // the connection was closed before the key's lock failed
    EXPECT_EQ(settings_file()["auth_token"], "token-1");

    // sync_engine poisoned: logout changes nothing.
    start();
    ASSERT_TRUE(call_capturing("unlock_database", {{"password", "pw"}}, out));
    poison(app_->state().sync_engine);
    EXPECT_EQ(call("logout").error(), kPoisoned);
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(key_text().size(), 64u);
    EXPECT_EQ(settings_file()["db_unlocked"], true);
}

TEST_F(Session, LogoutStopsTheEngineThenClosesAndForgets) {
    sign_in();
    std::string out;
    ASSERT_TRUE(call_capturing("unlock_database", {{"password", "pw"}}, out));
    auto log = std::make_shared<EngineLog>();
    **app_->state().sync_engine.lock() = std::make_unique<FakeEngine>(*app_, log);

    auto r = call("logout");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "null");
    EXPECT_EQ(log->stops, 1);
    // The engine is stopped while the connection is still open, and its slot is then emptied.
    EXPECT_TRUE(log->db_open_at_stop);
    EXPECT_FALSE((**app_->state().sync_engine.lock()).has_value());
    EXPECT_FALSE(unlocked());
    EXPECT_EQ(key_text(), "");
    json s = settings_file();
    // Only the sign-in and unlock keys are removed. The salt and the user details stay, and so
    // does the database file.
    for (const char* gone : {"auth_token", "organization_id", "db_unlocked"}) EXPECT_EQ(s.count(gone), 0u) << gone;
    for (const char* kept : {"salt", "user_name", "user_email", "user_id", "setup_completed", "listen_port"})
        EXPECT_EQ(s.count(kept), 1u) << kept;
    EXPECT_TRUE(std::filesystem::exists(db_path()));

    // Logging out while locked still removes the sign-in keys.
    sign_in();
    start();
    ASSERT_TRUE(call("logout"));
    EXPECT_EQ(settings_file().count("auth_token"), 0u);
    EXPECT_EQ(settings_file()["salt"], kSaltHex);
}

TEST_F(Session, DatabaseExistsNeedsTheStorageConfiguration) {
    start(false);
    // database_exists needs the storage state, and fails without it.
    EXPECT_EQ(call("database_exists").error(), "state not managed for argument `storage` of command `database_exists`");
    start();
    EXPECT_EQ(*call("database_exists"), "false");
    std::filesystem::create_directories(db_path().parent_path());
    write_file(db_path(), "");
    // Only the file's presence counts: an empty file is reported as a database.
    EXPECT_EQ(*call("database_exists"), "true");
}

// An upload cut short by a crash left its content staged and linked under its stored name, but
// no row: the unlock removes both before any document is used.
TEST_F(Session, UnlockFinishesAnUploadACrashCutShort) {
    sign_in();
    const std::string entity = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const auto files = dir_.path() / "data-home" / "data" / "files";
    const auto docs = files / "debtors" / entity / "documents";
    // The staged name ends in the hex of the entity id's bytes. The hard link below gives the same
    // content a second name in the documents directory.
    const auto staged = files / ".uploads" / ("5d0c3ad2-3c5b-4e0e-9f0a-0d1b2c3d4e5f." + util::to_hex(util::as_bytes(entity)));
    write_file(staged, "a scan whose row never committed");
    std::filesystem::create_directories(docs);
    std::filesystem::create_hard_link(staged, docs / "contract_1767225600.pdf");
    std::string out;
    // The database is new, so no document row exists. The unlock removes both the link and the
    // staged file.
    ASSERT_TRUE(call_capturing("unlock_database", {{"password", "s3cret"}}, out));
    EXPECT_TRUE(std::filesystem::is_empty(docs));
    EXPECT_TRUE(std::filesystem::is_empty(files / ".uploads"));
}
