// The settings store: accessor rules, the shared document, atomic saves, the protected token.
#include "core/settings_store.hpp"
#include "core/token_protection.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using nlohmann::json;
using test_support::make_app;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Builds data_dir/settings.dat with data_dir set to t.path()/"data-home", the same layout the
// other tests give AppOptions; tests that write, read or stat the file directly depend on this
// matching the store's own location.
std::filesystem::path settings_path(const TempDir& t) { return t.path() / "data-home" / "settings.dat"; }

// Parses the file as it sits on disk, bypassing the store, so assertions see what was actually
// persisted; it throws if the file is not JSON.
json file_json(const TempDir& t) { return json::parse(read_file(settings_path(t))); }

// Waits (generously) for a condition that another thread makes true.
template <class F>
bool eventually(F&& f) {
    // Polls up to 2000 times with 10 ms sleeps, about 20 seconds in all, and returns true at the
    // first check that succeeds.
    for (int i = 0; i < 2000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

// With no settings file, string and bool readers yield empty or false values and the port reads as
// an empty optional, while token, organization, user ID and salt readers yield fixed error texts
// instead of defaults.
TEST(SettingsStore, EmptyStoreDefaultsAndErrors) {
    TempDir t;
    auto app = make_app(t.path());
    EXPECT_EQ(*settings::get_user_name(*app), "");
    EXPECT_EQ(*settings::read_user_email(*app), "");
    EXPECT_FALSE(*settings::read_setup_completed(*app));
    // The reader's result wraps an optional, so the dereference gives the optional itself and
    // EXPECT_FALSE checks that it holds no port.
    EXPECT_FALSE(*settings::read_listen_port(*app));
    EXPECT_EQ(settings::get_auth_token(*app).error(), "No token found");
    EXPECT_EQ(settings::get_organization_id(*app).error(), "No organization ID found");
    EXPECT_EQ(settings::read_user_id(*app).error(), "No user ID found");
    EXPECT_EQ(settings::get_salt(*app).error(), "No salt found");
    EXPECT_FALSE(std::filesystem::exists(settings_path(t)));  // reads never create the file
}

TEST(SettingsStore, StoredValuesOfOtherTypes) {
    struct Case {
        const char* file;
        const char* user_name;
        bool setup_completed;
        std::optional<std::uint16_t> port;
        const char* salt;  // hex of the bytes, or the error text
        const char* org;
    };
    // The port rows show the rule: non-negative integers are kept modulo 65536 (70000 - 65536 =
    // 4464, and 65536 becomes 0), while -1, 54321.5, 54321.0 and the string "54321" read as no
    // port. For salt, hex is decoded case-insensitively ("AbCd" re-encodes as "abcd"), "" gives
    // zero bytes, a non-string reads as missing, and bad hex yields the decoder's error text with
    // its position. Only JSON true counts as setup completed, and a non-string name or
    // organization reads as absent.
    const Case cases[] = {
        {R"({"user_name":"Ann","setup_completed":true,"listen_port":54321,"salt":"00ff10","organization_id":"o1"})", "Ann", true,
         54321, "00ff10", "o1"},
        {R"({"user_name":5,"setup_completed":"true","listen_port":70000,"salt":"abc","organization_id":7})", "", false, 4464,
         "Odd number of digits", "No organization ID found"},
        {R"({"setup_completed":1,"listen_port":65536,"salt":"zz"})", "", false, 0, "Invalid character 'z' at position 0",
         "No organization ID found"},
        {R"({"listen_port":-1,"salt":5})", "", false, std::nullopt, "No salt found", "No organization ID found"},
        {R"({"listen_port":54321.5,"salt":""})", "", false, std::nullopt, "", "No organization ID found"},
        {R"({"listen_port":"54321","salt":"0G"})", "", false, std::nullopt, "Invalid character 'G' at position 1",
         "No organization ID found"},
        {R"({"listen_port":54321.0,"salt":"AbCd"})", "", false, std::nullopt, "abcd", "No organization ID found"},
    };
    // Each row gets a fresh directory, so the document loaded for one row's path cannot leak into
    // the next.
    for (const auto& c : cases) {
        TempDir t;
        write_file(settings_path(t), c.file);
        auto app = make_app(t.path());
        SCOPED_TRACE(c.file);
        EXPECT_EQ(*settings::get_user_name(*app), c.user_name);
        EXPECT_EQ(*settings::read_setup_completed(*app), c.setup_completed);
        EXPECT_EQ(*settings::read_listen_port(*app), c.port);
        auto salt = settings::get_salt(*app);
        // Folds success and failure into one string so a single column covers both: the salt bytes
        // as lowercase hex, or the error text.
        EXPECT_EQ(salt ? util::to_hex(*salt) : salt.error(), c.salt);
        auto org = settings::get_organization_id(*app);
        EXPECT_EQ(org ? *org : org.error(), c.org);
    }
}

// Each write call saves at once, and members the store does not know about, such as hand_added,
// survive both the writes and the key removal.
TEST(SettingsStore, WritesSaveAtOnceAndKeepUnknownMembers) {
    TempDir t;
    write_file(settings_path(t), R"({"hand_added":{"x":[1,2]},"user_name":"Ann","auth_token":"t","organization_id":"o","db_unlocked":true})");
    auto app = make_app(t.path());
    ASSERT_TRUE(settings::write_setup_completed(*app, true));
    ASSERT_TRUE(settings::write_listen_port(*app, 40000));
    EXPECT_EQ(*settings::read_listen_port(*app), 40000);
    auto f = file_json(t);
    EXPECT_EQ(f["setup_completed"], true);
    EXPECT_EQ(f["listen_port"], 40000);
    EXPECT_EQ(f["hand_added"], json::parse(R"({"x":[1,2]})"));

    // Removes auth_token, organization_id and db_unlocked, while user_name and unknown members
    // stay in the file.
    ASSERT_TRUE(settings::clear_session_keys(*app));
    f = file_json(t);
    EXPECT_FALSE(f.contains("auth_token"));
    EXPECT_FALSE(f.contains("organization_id"));
    EXPECT_FALSE(f.contains("db_unlocked"));
    EXPECT_EQ(f["user_name"], "Ann");
    EXPECT_TRUE(f.contains("hand_added"));
    // Nothing left to delete: still succeeds and saves.
    std::filesystem::remove(settings_path(t));
    // Even with the file deleted and nothing to remove, the call writes the in-memory document out
    // again, recreating the file.
    ASSERT_TRUE(settings::clear_session_keys(*app));
    EXPECT_TRUE(std::filesystem::exists(settings_path(t)));

    // The saved file must be readable and writable by its owner only (mode 0600).
    struct stat st {};
    ASSERT_EQ(::stat(settings_path(t).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Documents are looked up by path in the Registry passed through AppOptions, so two App objects
// sharing a registry and data_dir work on one in-memory document.
TEST(SettingsStore, OneSharedDocumentPerPathForTheRun) {
    TempDir t;
    auto registry = std::make_shared<settings::Registry>();
    core::AppOptions o;
    o.data_dir = t.path() / "data-home";
    o.settings_registry = registry;
    // a and b are separate App instances built from the same options; the shared registry is their
    // only link.
    core::App a(o), b(o);
    auto doc = settings::open(a);
    ASSERT_TRUE(doc);
    (*doc)->set("user_id", "u-1");  // set but not saved: visible at once through the other handle
    EXPECT_EQ(*settings::read_user_id(b), "u-1");
    // A file written behind the document's back is not read again during the run.
    write_file(settings_path(t), R"({"user_id":"other"})");
    EXPECT_EQ(*settings::read_user_id(a), "u-1");
}

// A set() with no explicit save still reaches the disk later, outside the set() call, so the test
// polls instead of checking once.
TEST(SettingsStore, AutomaticSaveAfterAChange) {
    TempDir t;
    auto app = make_app(t.path());
    auto doc = settings::open(*app);
    ASSERT_TRUE(doc);
    (*doc)->set("user_email", "a@b.c");
    EXPECT_TRUE(eventually([&] {
        std::error_code ec;
        if (!std::filesystem::exists(settings_path(t), ec)) return false;
        // A non-throwing parse: a file that is not yet a JSON object just fails this poll, and the
        // loop tries again.
        auto j = json::parse(read_file(settings_path(t)), nullptr, false);
        return j.is_object() && j.value("user_email", "") == "a@b.c";
    }));
}

// The data directory cannot be created while "blocker" is a regular file, so the save fails; the
// value must stay in the document and be written by the next successful save of any key.
TEST(SettingsStore, SaveFailureKeepsTheValueForTheNextSave) {
    TempDir t;
    // The data directory cannot be created while a plain file stands in its way.
    write_file(t.path() / "blocker", "");
    core::AppOptions o;
    o.data_dir = t.path() / "blocker" / "data";
    o.settings_registry = std::make_shared<settings::Registry>();
    core::App app(o);
    // The value is set in the document, and then the failed save is reported with a non-empty
    // message.
    auto w = settings::write_listen_port(app, 1234);
    ASSERT_FALSE(w);
    EXPECT_FALSE(w.error().empty());
    EXPECT_EQ(*settings::read_listen_port(app), 1234);  // still set in the shared document
    std::filesystem::remove(t.path() / "blocker");
    // Once the blocker is gone, writing a different key saves the whole document, including the
    // port left over from the failed save.
    ASSERT_TRUE(settings::write_setup_completed(app, false));
    EXPECT_EQ(json::parse(read_file(t.path() / "blocker" / "data" / "settings.dat"))["listen_port"], 1234);
}

// Unparsable text, a JSON array and an empty file all load as an empty document; the first save
// keeps the old bytes in a settings.dat.unreadable-* file beside the new one.
TEST(SettingsStore, MalformedFileLoadsEmptyAndIsKeptAsACopy) {
    for (const char* bad : {"{not json", "[1,2]", ""}) {
        TempDir t;
        write_file(settings_path(t), bad);
        auto app = make_app(t.path());
        EXPECT_EQ(settings::get_salt(*app).error(), "No salt found");
        ASSERT_TRUE(settings::write_setup_completed(*app, true));
        // The saved document holds only the new member; nothing from the malformed file is merged
        // in.
        EXPECT_EQ(file_json(t), json::parse(R"({"setup_completed":true})"));
        int copies = 0;
        for (const auto& e : std::filesystem::directory_iterator(t.path() / "data-home")) {
            if (e.path().filename().string().starts_with("settings.dat.unreadable-")) {
                ++copies;
                EXPECT_EQ(read_file(e.path()), bad);
            }
        }
        // There is exactly one copy per malformed file, and it holds the original bytes unchanged.
        EXPECT_EQ(copies, 1) << bad;
        // Later saves replace the now well-formed file without more copies.
        ASSERT_TRUE(settings::write_setup_completed(*app, false));
        int after = 0;
        for (const auto& e : std::filesystem::directory_iterator(t.path() / "data-home")) {
            after += e.path().filename().string().starts_with("settings.dat.unreadable-");
        }
        // The count stays at one after another save.
        EXPECT_EQ(after, 1);
    }
}

TEST(SettingsStore, FileSurvivesACrashDuringSave) {
    // A child process saves a large document over and over; it is killed at some point in the
    // middle. The file must always be one complete document.
    TempDir t;
    for (int round = 0; round < 5; ++round) {
        // The child gets its own copy of the process and loops forever; it leaves only through
        // _exit on a failure or through the parent's SIGKILL.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto app = make_app(t.path());
            auto doc = settings::open(*app);
            // _exit skips atexit handlers, so the child never runs test cleanup inherited from the
            // parent.
            if (!doc) _exit(2);
            // A 200000-byte value makes each save long enough that the kill is likely to land in
            // the middle of a write.
            std::string big(200000, 'x');
            for (int i = 0;; ++i) {
                (*doc)->set("counter", i);
                (*doc)->set("padding", big);
                if (!(*doc)->save()) _exit(3);
                // The ready marker appears after the fourth successful save (i == 3), so a
                // complete settings file exists before the parent starts timing the kill.
                if (i == 3) {
                    std::FILE* f = std::fopen((t.path() / "ready").c_str(), "w");
                    if (f) std::fclose(f);
                }
            }
        }
        // Wait until the child has saved a few times, then kill it mid-loop.
        bool ready = false;
        // Up to 3000 polls of 10 ms each, about 30 seconds.
        for (int i = 0; i < 3000 && !ready; ++i) {
            ready = std::filesystem::exists(t.path() / "ready");
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Sleeps 0, 3, 6, 9 and 12 ms across the five rounds, so the kill lands at different
        // points in the save loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * round));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // This is checked only after kill and waitpid, so a failed check never leaves the child
        // running.
        ASSERT_TRUE(ready);
        // The marker is removed so the next round waits for its own child's marker.
        std::filesystem::remove(t.path() / "ready");
        // Whenever the kill struck, the file must parse as one object with the full padding and an
        // integer counter.
        auto j = json::parse(read_file(settings_path(t)), nullptr, false);
        ASSERT_TRUE(j.is_object()) << "round " << round;
        EXPECT_EQ(j["padding"].get<std::string>().size(), 200000u);
        EXPECT_TRUE(j["counter"].is_number_integer());
    }
}

// protect_auth_token returns an "enc:v1:" string that is stored in place of the token, and
// get_auth_token reads it back through a key file under config-home.
TEST(SettingsStore, TokenIsEncryptedAtRest) {
    TempDir t;
    const std::string token = "eyJhbGciOi.secret-session-token";
    {
        auto app = make_app(t.path());
        auto stored = settings::protect_auth_token(*app, token);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->starts_with("enc:v1:"));
        auto doc = settings::open(*app);
        ASSERT_TRUE(doc);
        (*doc)->set("auth_token", *stored);
        ASSERT_TRUE((*doc)->save());
        EXPECT_EQ(settings::get_auth_token(*app)->str(), token);
    }
    // The plain token text must appear nowhere in the saved file.
    EXPECT_EQ(read_file(settings_path(t)).find(token), std::string::npos);
    auto key_file = t.path() / "config-home" / std::string(token_protection::kKeyFileName);
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key file is owner-only and exactly 32 bytes long.
    EXPECT_EQ(st.st_size, 32);

    // A new run reads it back with the same key file.
    {
        auto app = make_app(t.path());
        // A fresh App on the same directory reads the token back using the existing key file.
        EXPECT_EQ(settings::get_auth_token(*app)->str(), token);
    }
    // Without the key (or with another one) the token reads as absent.
    std::filesystem::remove(key_file);
    {
        auto app = make_app(t.path());
        EXPECT_EQ(settings::get_auth_token(*app).error(), "No token found");
        // Protecting another value creates a fresh key, and that key still cannot recover the old
        // stored token.
        ASSERT_TRUE(settings::protect_auth_token(*app, "x"));  // creates a new key
        EXPECT_EQ(settings::get_auth_token(*app).error(), "No token found");
    }
    // A damaged value reads as absent too.
    write_file(settings_path(t), R"({"auth_token":"enc:v1:!!!"})");
    // A damaged payload after the "enc:v1:" prefix gives the same "No token found", not a separate
    // error.
    EXPECT_EQ(settings::get_auth_token(*make_app(t.path())).error(), "No token found");
    // A plain stored token still reads.
    write_file(settings_path(t), R"({"auth_token":"plain-token"})");
    // A value without the prefix is returned as stored.
    EXPECT_EQ(settings::get_auth_token(*make_app(t.path()))->str(), "plain-token");
    write_file(settings_path(t), R"({"auth_token":42})");
    // A non-string token reads as absent.
    EXPECT_EQ(settings::get_auth_token(*make_app(t.path())).error(), "No token found");
}

// With no data_dir and both HOME and XDG_DATA_HOME unset, the data directory cannot be resolved;
// the accessor returns the open error, which mentions "home directory".
TEST(SettingsStore, UnresolvableDataDirectoryIsTheOpenError) {
    core::AppOptions o;
    o.settings_registry = std::make_shared<settings::Registry>();
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string saved_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    core::App app(o);
    auto r = settings::get_user_name(app);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("home directory"), std::string::npos);
    // Only variables that had a non-empty value are restored; ones that were empty or unset stay
    // unset afterwards.
    if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
    if (!saved_xdg.empty()) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}
