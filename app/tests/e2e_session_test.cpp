// End to end through the real processes: quild-dev-backend for sign-in and quild-test-host
// serving the commands over loopback HTTP, each on a fresh data directory and an ephemeral port.
// Sign in, create the database, add records, log out, sign in again from a new process, unlock
// with a wrong and then the right password; then carry the organisation key from one
// installation to another with an enrollment package.
#include "store/db.hpp"
#include "store/storage_config.hpp"
#include "test_support.hpp"
#include "util/encoding.hpp"

#include "../../tests/support/dev_backend/dev_backend_process.hpp"
#include "../../tests/support/test_host/test_host_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Organisation id expected for the demo account; the agent account is in the same one.
const std::string kOrg = "8f14e45f-ceea-4e7a-9c1b-3a7d2b5e6f01";

// One quild-test-host process on <root>/data-home, with the given sync backend.
class Host : public TestHostProcess {
public:
    // Each host gets the loopback URL of the dev backend through --backend.
    Host(const std::filesystem::path& root, const std::string& backend_url)
        : TestHostProcess(root, {"--backend", backend_url}) {}

    // invoke answers an object with "ok" and either "value" or "error". The check is an EXPECT, so
    // the test goes on and gets null when there is no value.
    json value(const std::string& cmd, const json& args = json::object()) const {
        json r = invoke(cmd, args);
        EXPECT_EQ(r["ok"], true) << cmd << ": " << r.dump();
        return r["value"];
    }
    // "(no error)" stands in for a missing error text so a mismatch still shows in the comparison.
    std::string error(const std::string& cmd, const json& args = json::object()) const {
        json r = invoke(cmd, args);
        EXPECT_EQ(r["ok"], false) << cmd << ": " << r.dump();
        return r.value("error", std::string("(no error)"));
    }
    // Everything the host process has printed so far, used to check its log lines.
    std::string output() const { return standard_output(); }
};

json settings_of(const std::filesystem::path& root) { return json::parse(read_file(root / "data-home" / "settings.dat")); }

// The organisation key row of an installation, read from its database file by this process.
std::pair<std::string, std::vector<std::uint8_t>> key_row_of(const std::filesystem::path& root, const std::string& password) {
    // The key is derived from the password and the hex salt of settings.dat, as the host derives
    // it, and opens the installation's database file from this test process.
    auto salt = util::from_hex(settings_of(root)["salt"].get<std::string>());
    auto key = db::derive_db_key(password, *salt);
    StorageConfig config;
    config.base_dir = root / "data-home";
    auto conn = db::init_db(config, key->view());
    EXPECT_TRUE(conn) << conn.error();
    if (!conn) return {};
    // Row 1 is where the installation keeps its organisation key.
    auto st = conn->prepare("SELECT organization_id, key_material FROM organization_keys WHERE id = 1");
    auto row = st->step();
    // A step error or a missing row gives an empty pair, so the comparisons below fail without
    // reading a column.
    if (!row || !*row) return {};
    return {st->column_text(0), st->column_blob(1)};
}

json sign_in(const Host& h, const std::string& email, const std::string& password) {
    return h.value("login", {{"email", email}, {"password", password}});
}

}  // namespace

TEST(EndToEnd, SignInUnlockRecordsLogoutAndUnlockAgain) {
    DevBackendProcess backend;
    TempDir root;
    json debtors;
    {
        Host host(root.path(), backend.url());
        EXPECT_EQ(host.value("database_exists"), false);
        EXPECT_EQ(host.value("is_database_unlocked"), false);
        // Before any sign-in there is no salt, so unlock fails with "No salt found".
        EXPECT_EQ(host.error("unlock_database", {{"password", "s3cret"}}), "No salt found");

        EXPECT_TRUE(sign_in(host, "demo@quild.local", "demo-password").is_string());
        // After sign-in the same unlock creates the database: database_exists turns true.
        EXPECT_EQ(host.value("unlock_database", {{"password", "s3cret"}}), nullptr);
        EXPECT_EQ(host.value("database_exists"), true);
        EXPECT_EQ(host.value("is_database_unlocked"), true);
        EXPECT_EQ(settings_of(root.path())["db_unlocked"], true);

        json ada = host.value("insert_debtor", {{"input",
                                                 {{"name", "Ada"},
                                                  {"surname", "Lovelace"},
                                                  {"email", "ada@example.com"},
                                                  {"data", {{"city", "London"}}}}}});
        ASSERT_TRUE(ada.is_object()) << ada.dump();
        // The inserted debtor belongs to the organisation of the signed-in user.
        EXPECT_EQ(ada["organization_id"], kOrg);
        // Both a null and an empty data object are accepted.
        json bulk = host.value("bulk_insert_debtors", {{"inputs",
                                                         {{{"name", "Alan"}, {"surname", "Turing"}, {"data", nullptr}},
                                                          {{"name", "Grace"}, {"surname", "Hopper"}, {"data", json::object()}}}}});
        EXPECT_EQ(bulk.size(), 2u);
        EXPECT_EQ(host.value("set_disclosure_text", {{"text", "This is an attempt to collect a debt."}}), nullptr);
        debtors = host.value("get_debtors");
        ASSERT_EQ(debtors.size(), 3u) << debtors.dump();

        // Logout drops the token, organisation and unlocked flag but keeps the email and the salt,
        // which the encrypted database still needs.
        EXPECT_EQ(host.value("logout"), nullptr);
        EXPECT_EQ(host.value("is_database_unlocked"), false);
        json s = settings_of(root.path());
        for (const char* gone : {"auth_token", "organization_id", "db_unlocked"}) EXPECT_EQ(s.count(gone), 0u) << gone;
        EXPECT_EQ(s["user_email"], "demo@quild.local");
        EXPECT_EQ(s["salt"].get<std::string>().size(), 32u);
        // With the session gone, get_debtors fails on the missing organisation before the lock is
        // checked, while get_disclosure_text reports the locked database.
        EXPECT_EQ(host.error("get_debtors"), "No organization ID found");
        EXPECT_EQ(host.error("get_disclosure_text"), "Database not unlocked");
        EXPECT_EQ(host.error("get_auth_token"), "No token found");
    }

    // A new process on the same directory.
    Host host(root.path(), backend.url());
    // A new process starts locked even though the database file exists.
    EXPECT_EQ(host.value("is_database_unlocked"), false);
    sign_in(host, "demo@quild.local", "demo-password");
    const std::string settings_before = read_file(root.path() / "data-home" / "settings.dat");
    // A wrong password derives another key, so opening the encrypted file fails with SQLite's
    // "file is not a database"; the failure is logged and settings.dat is left byte for byte as it
    // was.
    EXPECT_EQ(host.error("unlock_database", {{"password", "not-it"}}), "file is not a database");
    EXPECT_NE(host.output().find("\u274C [DB] Database init failed: file is not a database\n"), std::string::npos);
    EXPECT_EQ(host.value("is_database_unlocked"), false);
    EXPECT_EQ(host.error("get_debtors"), "Database not unlocked");
    EXPECT_EQ(read_file(root.path() / "data-home" / "settings.dat"), settings_before);

    // The right password opens the same file, and the records written before logout read back
    // unchanged.
    EXPECT_EQ(host.value("unlock_database", {{"password", "s3cret"}}), nullptr);
    EXPECT_EQ(host.value("get_debtors"), debtors);
    EXPECT_EQ(host.value("get_disclosure_text"), "This is an attempt to collect a debt.");
    const std::string out = host.output();
    EXPECT_NE(out.find("\u2705 [DB] unlock_database COMPLETE\n"), std::string::npos);
    // Neither password nor key text reaches the output.
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    EXPECT_EQ(out.find("not-it"), std::string::npos);
}

// Three installations: first and second share one organisation, other has another.
TEST(EndToEnd, EnrollmentPackageCarriesTheOrganisationKey) {
    DevBackendProcess backend;
    TempDir first_root, second_root, other_root;
    Host first(first_root.path(), backend.url());
    Host second(second_root.path(), backend.url());
    Host other(other_root.path(), backend.url());
    sign_in(first, "demo@quild.local", "demo-password");
    sign_in(second, "agent@quild.local", "agent-password");  // same organisation
    sign_in(other, "other@quild.local", "other-password");   // another organisation
    // All three use the password "pw", but each database gets its own salt from its own sign-in.
    for (const Host* h : {&first, &second, &other}) EXPECT_EQ(h->value("unlock_database", {{"password", "pw"}}), nullptr);

    const auto package = first_root.path() / "org.qep";
    const json export_args = {{"passphrase", "horse battery"}, {"filePath", package.string()}};
    // Export requires sync; enable_sync succeeds once and is refused after that.
    EXPECT_EQ(first.error("export_enrollment_package", export_args), "Sync is not enabled for this organization");
    EXPECT_EQ(first.value("enable_sync"), nullptr);
    EXPECT_EQ(first.error("enable_sync"), "Sync is already enabled for this organization");
    EXPECT_EQ(first.value("export_enrollment_package", export_args), package.string());

    // A package of another organisation, protected by the same passphrase, for the mismatch case.
    const auto foreign = other_root.path() / "other.qep";
    EXPECT_EQ(other.value("enable_sync"), nullptr);
    EXPECT_EQ(other.value("export_enrollment_package", {{"passphrase", "horse battery"}, {"filePath", foreign.string()}}),
              foreign.string());

    const std::string bytes = read_file(package);
    const auto truncated = second_root.path() / "truncated.qep";
    // The copy lacks its last 10 bytes, which the length check of the package catches.
    write_file(truncated, bytes.substr(0, bytes.size() - 10));
    struct Refused {
        std::filesystem::path file;
        std::string passphrase;
        std::string error;
    };
    const Refused refused[] = {
        {package, "wrong passphrase", "Wrong passphrase or corrupted package"},
        {truncated, "horse battery", "Invalid package: length mismatch"},
        {foreign, "horse battery", "Organization mismatch"},
    };
    // After each refused import the package file still exists, and second still has sync off, as
    // its refused export shows.
    for (const auto& r : refused) {
        EXPECT_EQ(second.error("import_enrollment_package", {{"passphrase", r.passphrase}, {"filePath", r.file.string()}}),
                  r.error)
            << r.file;
        EXPECT_TRUE(std::filesystem::exists(r.file));
        EXPECT_EQ(second.error("export_enrollment_package",
                               {{"passphrase", "x"}, {"filePath", (second_root.path() / "x.qep").string()}}),
                  "Sync is not enabled for this organization");
    }

    // A successful import deletes the package file and turns sync on for the second installation.
    EXPECT_EQ(second.value("import_enrollment_package", {{"passphrase", "horse battery"}, {"filePath", package.string()}}),
              nullptr);
    EXPECT_FALSE(std::filesystem::exists(package));
    EXPECT_EQ(second.error("enable_sync"), "Sync is already enabled for this organization");

    // The key rows are read straight from the database files: first and second hold the same 32
    // bytes for kOrg, other holds different ones.
    auto first_key = key_row_of(first_root.path(), "pw");
    auto second_key = key_row_of(second_root.path(), "pw");
    auto other_key = key_row_of(other_root.path(), "pw");
    EXPECT_EQ(first_key.second.size(), 32u);
    EXPECT_EQ(second_key.second, first_key.second);
    EXPECT_EQ(second_key.first, kOrg);
    EXPECT_NE(other_key.second, first_key.second);
}
