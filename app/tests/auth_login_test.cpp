// The command `login` against the real dev backend process: what it keeps in the settings store
// and what it leaves alone when sign-in fails.
#include "core/app_state.hpp"
#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "test_support.hpp"

#include "../../tests/support/dev_backend/dev_backend_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <utility>
#include <vector>

using nlohmann::json;
using test_support::make_app;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string kOrganization = "8f14e45f-ceea-4e7a-9c1b-3a7d2b5e6f01";

class Login : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUILD_BACKEND_URL", backend_.url().c_str(), 1); }
    void TearDown() override { unsetenv("QUILD_BACKEND_URL"); }

    core::Reply login(core::App& app, const json& args) { return core::invoke_and_wait(app, "login", args); }
    std::filesystem::path settings_path() const { return dir_.path() / "data-home" / "settings.dat"; }
    json settings_file() const { return json::parse(read_file(settings_path())); }

    DevBackendProcess backend_;
    TempDir dir_;
};

}  // namespace

TEST_F(Login, FirstSignInKeepsTheSessionAndMakesTheSalt) {
    auto app = make_app(dir_.path());
    auto r = login(*app, {{"email", "demo@quild.local"}, {"password", "demo-password"}});
    ASSERT_TRUE(r) << r.error();
    const std::string token = json::parse(*r).get<std::string>();
    EXPECT_TRUE(token.starts_with("dev."));

    json file = settings_file();
    EXPECT_EQ(file.size(), 6u) << file.dump();
    EXPECT_EQ(file["organization_id"], kOrganization);
    EXPECT_EQ(file["user_email"], "demo@quild.local");
    EXPECT_EQ(file["user_name"], "Demo User");
    EXPECT_FALSE(file["user_id"].get<std::string>().empty());
    const std::string salt = file["salt"];
    EXPECT_EQ(salt.size(), 32u);
    EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos) << salt;
    // The token is not stored in clear, and reads back through the accessor.
    EXPECT_EQ(read_file(settings_path()).find(token), std::string::npos);
    EXPECT_EQ(settings::get_auth_token(*app)->str(), token);
    EXPECT_EQ(read_file(settings_path()).find("demo-password"), std::string::npos);

    // Another user signs in: the session values change, the salt stays.
    auto second = login(*app, {{"email", "other@quild.local"}, {"password", "other-password"}});
    ASSERT_TRUE(second) << second.error();
    file = settings_file();
    EXPECT_EQ(file["salt"], salt);
    EXPECT_EQ(file["user_email"], "other@quild.local");
    EXPECT_NE(file["organization_id"], kOrganization);
    EXPECT_EQ(settings::get_auth_token(*app)->str(), json::parse(*second).get<std::string>());
}

TEST_F(Login, AStoredSaltOfAnyTypeStays) {
    write_file(settings_path(), R"({"salt": 42, "setup_completed": true})");
    auto app = make_app(dir_.path());
    auto r = login(*app, {{"email", "demo@quild.local"}, {"password", "demo-password"}});
    ASSERT_TRUE(r) << r.error();
    json file = settings_file();
    EXPECT_EQ(file["salt"], 42);
    EXPECT_EQ(file["setup_completed"], true);
}

TEST_F(Login, FailuresLeaveTheStoreAsItWas) {
    const std::string before = R"({"organization_id":"earlier","user_name":"Earlier"})";
    write_file(settings_path(), before);
    auto app = make_app(dir_.path());
    struct Case { json args; std::string error; };
    const Case cases[] = {
        {{{"password", "demo-password"}},
         "invalid args `email` for command `login`: command login missing required key email"},
        {{{"email", "demo@quild.local"}, {"password", 5}}, "invalid args `password` for command `login`: "},
        {{{"email", "demo@quild.local"}, {"password", "wrong"}},
         R"(Login failed: 401 Unauthorized - {"success":false,"error":"Invalid email or password"})"},
    };
    for (const auto& c : cases) {
        auto r = login(*app, c.args);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    EXPECT_EQ(read_file(settings_path()), before);
    EXPECT_EQ(*settings::get_organization_id(*app), "earlier");
}

TEST_F(Login, RefusesAPlainRemoteBackend) {
    setenv("QUILD_BACKEND_URL", "http://192.0.2.1:3000", 1);
    auto app = make_app(dir_.path());
    auto r = login(*app, {{"email", "demo@quild.local"}, {"password", "demo-password"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Insecure backend address: http://192.0.2.1:3000 (plain http is allowed for loopback hosts only)");
    EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

// The settings file is the only place of the database key's salt. Damaged (here: cut short, as
// a power failure can leave it), it loads as an empty document; the next sign-in must not make a
// new salt while the database exists, the unlock says where the damaged file was kept, and once
// it is put back the same password opens the untouched database.
TEST_F(Login, ADamagedSettingsFileNeverCostsTheDatabase) {
    const json unlock_args = {{"password", "local-password"}};
    const auto db_file = dir_.path() / "data-home" / "data" / "quild-client.db";
    auto run = [&] {
        auto app = make_app(dir_.path());
        EXPECT_TRUE(core::setup_app_storage(*app));
        return app;
    };
    auto unlock = [&](core::App& app) {
        testing::internal::CaptureStdout();
        auto r = core::invoke_and_wait(app, "unlock_database", unlock_args);
        return std::make_pair(r, testing::internal::GetCapturedStdout());
    };
    const json demo = {{"email", "demo@quild.local"}, {"password", "demo-password"}};
    {
        auto app = run();
        ASSERT_TRUE(login(*app, demo));
        auto [r, out] = unlock(*app);
        ASSERT_TRUE(r) << r.error();
    }
    const std::string original = read_file(settings_path());
    const std::string database = read_file(db_file);
    const std::string damaged = original.substr(0, original.size() / 2);
    write_file(settings_path(), damaged);

    // A run that only reads keeps the copy at once; the next run finds that copy of the same file.
    EXPECT_EQ(settings::get_salt(*run()).error(), "No salt found");
    std::filesystem::path copy;
    {
        auto app = run();
        ASSERT_TRUE(login(*app, demo));
        json file = settings_file();
        EXPECT_FALSE(file.contains("salt")) << file.dump();
        EXPECT_EQ(file["user_email"], "demo@quild.local");
        auto copies = settings::unreadable_copies(settings_path());
        ASSERT_EQ(copies.size(), 1u);
        copy = copies.front();
        EXPECT_EQ(read_file(copy), damaged);

        auto [r, out] = unlock(*app);
        ASSERT_FALSE(r);
        const std::string expected = "No salt found: the settings file lost the key salt of the existing database (" +
                                     db_file.string() + "). The unreadable settings file was kept as " +
                                     copy.string() + "; put it back as " + settings_path().string() +
                                     " to open the database with its password.";
        EXPECT_EQ(r.error(), expected);
        EXPECT_NE(out.find("\u274C [DB] Failed to get salt: " + expected + "\n"), std::string::npos) << out;
        EXPECT_EQ(*core::invoke_and_wait(*app, "is_database_unlocked", json::object()), "false");
    }
    EXPECT_TRUE(read_file(db_file) == database) << "the database file is untouched";
    EXPECT_FALSE(std::filesystem::exists(db_file.string() + "-wal"));


    write_file(settings_path(), original);
    auto app = run();
    auto [r, out] = unlock(*app);
    EXPECT_TRUE(r) << r.error();
}

// A database file without any settings file: no salt is made at sign-in, and the unlock says that
// no copy of a settings file exists to put back.
TEST_F(Login, ADatabaseWithoutItsSettingsFileGetsNoNewSalt) {
    const auto db_file = dir_.path() / "data-home" / "data" / "quild-client.db";
    write_file(db_file, "an existing database");
    auto app = make_app(dir_.path());
    ASSERT_TRUE(core::setup_app_storage(*app));
    ASSERT_TRUE(login(*app, {{"email", "demo@quild.local"}, {"password", "demo-password"}}));
    EXPECT_FALSE(settings_file().contains("salt"));
    testing::internal::CaptureStdout();
    auto r = core::invoke_and_wait(*app, "unlock_database", json{{"password", "pw"}});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No salt found: the settings file lost the key salt of the existing database (" +
                             db_file.string() + "). No unreadable copy of the settings file was kept; restore " +
                             settings_path().string() + " from a backup to open the database with its password.");
    EXPECT_EQ(read_file(db_file), "an existing database");
}
