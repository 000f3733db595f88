// The encrypted case database: key derivation, opening, schema, migrations, paths, audit log.
#include <argon2.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "store/db.hpp"
#include "store/organization_keys.hpp"
#include "db_test_support.hpp"
#include "util/encoding.hpp"
#include "util/time.hpp"

using namespace db_test;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// ---- key derivation ---------------------------------------------------------------------------

// The expected key computed independently: libsodium's Base64 (no padding) of the salt as the
// Argon2id salt, libargon2 called directly.
std::string reference_key(std::string_view password, const std::vector<std::uint8_t>& salt) {
    std::string b64(sodium_base64_encoded_len(salt.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
    sodium_bin2base64(b64.data(), b64.size(), salt.data(), salt.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    b64.resize(std::strlen(b64.c_str()));
    std::uint8_t out[32];
    EXPECT_EQ(argon2id_hash_raw(2, 19456, 1, password.data(), password.size(), b64.data(), b64.size(), out, 32),
              ARGON2_OK);
    return util::to_hex(out);
}

TEST(DeriveDbKey, MatchesArgon2idOverTheBase64TextOfTheSalt) {
    std::vector<std::uint8_t> salt(16);
    for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(0xf0 + i * 7);
    for (const char* password : {"correct horse", "", "pässwörd"}) {
        auto key = db::derive_db_key(password, salt);
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->str(), reference_key(password, salt)) << password;
        EXPECT_TRUE(db::is_valid_key_text(key->view()));
        auto again = db::derive_db_key(password, salt);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->str(), key->str());
    }
    // The salt enters as its 22-character Base64 text, not as the raw bytes.
    std::uint8_t raw[32];
    ASSERT_EQ(argon2id_hash_raw(2, 19456, 1, "x", 1, salt.data(), salt.size(), raw, 32), ARGON2_OK);
    EXPECT_NE(db::derive_db_key("x", salt)->str(), util::to_hex(raw));
}

TEST(DeriveDbKey, SaltLengthLimits) {
    struct Case { std::size_t size; const char* error_prefix; };  // nullptr: succeeds
    const Case cases[] = {{0, "Key derivation failed: "}, {5, "Key derivation failed: "}, {6, nullptr},
                          {48, nullptr},                   {49, "Failed to encode salt: "}, {200, "Failed to encode salt: "}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> salt(c.size, 0x5a);
        auto key = db::derive_db_key("pw", salt);
        if (c.error_prefix) {
            ASSERT_FALSE(key) << c.size;
            EXPECT_THAT(key.error(), StartsWith(c.error_prefix)) << c.size;
        } else {
            ASSERT_TRUE(key) << c.size << ": " << key.error();
            EXPECT_EQ(key->str(), reference_key("pw", salt));
        }
    }
}

TEST(KeyText, OnlySixtyFourLowerCaseHexDigits) {
    EXPECT_TRUE(db::is_valid_key_text(kKey));
    const std::string bad[] = {"", std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                               std::string(63, 'a') + "g", std::string(62, 'a') + "';",
                               std::string(63, 'a') + std::string(1, '\0')};
    for (const auto& k : bad) EXPECT_FALSE(db::is_valid_key_text(k)) << k;
}

TEST(GenerateSalt, SixteenFreshBytes) {
    auto a = db::generate_salt();
    auto b = db::generate_salt();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, b);
}

// ---- opening ----------------------------------------------------------------------------------

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(InitDb, CreatesAnEncryptedVersion12FileAndPrintsEveryStep) {
    TempDir dir;
    auto config = config_in(dir);
    std::string out;
    auto conn = init_quiet(config, kKey, &out);
    ASSERT_TRUE(conn) << conn.error();
    const auto path = dir.path() / "data" / "quild-client.db";
    EXPECT_EQ(db::db_file_path(config), path);
    EXPECT_EQ(count(*conn, "PRAGMA user_version"), 12);
    EXPECT_EQ(conn->query_text("PRAGMA journal_mode").value_or(""), "wal");
    EXPECT_EQ(count(*conn, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count(*conn, "PRAGMA busy_timeout"), 5000);

    const std::vector<std::string> expected = {
        "\U0001F50D [DB] init_db: STARTED",
        "\U0001F50D [DB] db_path: " + path.string(),
        "\u2705 [DB] Connection opened",
        "\U0001F50D [DB] Setting PRAGMA key...",
        "\u2705 [DB] PRAGMA key set",
        "\U0001F50D [DB] Setting PRAGMA foreign_keys...",
        "\u2705 [DB] PRAGMA foreign_keys set",
        "\U0001F50D [DB] Setting PRAGMA journal_mode...",
        "\u2705 [DB] PRAGMA journal_mode set",
        "\U0001F50D [DB] Running migrations...",
        "\u2705 [DB] Migrations complete",
    };
    EXPECT_EQ(lines_of(out), expected);
    EXPECT_THAT(out, Not(HasSubstr(kKey)));
    conn->close();

    // SQLCipher 4 file: no plain SQLite header.
    std::ifstream f(path, std::ios::binary);
    char header[16] = {};
    f.read(header, 16);
    EXPECT_NE(std::string(header, 16), std::string("SQLite format 3\0", 16));
}

TEST(InitDb, UsesSqlcipher4SettingsAndTheKeyAsPassphrase) {
    TempDir dir;
    auto config = config_in(dir);
    { ASSERT_TRUE(init_quiet(config)); }
    auto conn = init_quiet(config);
    ASSERT_TRUE(conn);
    std::set<std::string> settings;
    auto st = conn->prepare("PRAGMA cipher_settings");
    ASSERT_TRUE(st);
    while (st->step().value_or(false)) settings.insert(st->column_text(0));
    EXPECT_TRUE(settings.count("PRAGMA cipher_page_size = 4096;")) << testing::PrintToString(settings);
    EXPECT_TRUE(settings.count("PRAGMA kdf_iter = 256000;")) << testing::PrintToString(settings);
    EXPECT_TRUE(settings.count("PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;"));
    EXPECT_TRUE(settings.count("PRAGMA cipher_hmac_algorithm = HMAC_SHA512;"));

    // The key text is a passphrase: the file opens with the same text and v4 defaults only.
    auto raw = open_raw(config);
    EXPECT_EQ(count(raw, "SELECT count(*) FROM sqlite_master WHERE name = 'debtors'"), 1);
}

TEST(InitDb, WrongKeyFailsAtJournalModeWithTheEnginesText) {
    TempDir dir;
    auto config = config_in(dir);
    { ASSERT_TRUE(init_quiet(config)); }
    std::string out;
    auto conn = init_quiet(config, kOtherKey, &out);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), "file is not a database");
    EXPECT_THAT(out, HasSubstr("\u274C [DB] PRAGMA journal_mode failed: file is not a database\n"));
    EXPECT_THAT(out, Not(HasSubstr("PRAGMA journal_mode set")));
    EXPECT_THAT(out, Not(HasSubstr(kOtherKey)));
}

TEST(InitDb, RefusesKeyTextThatIsNotSixtyFourLowerCaseHexDigitsBeforeCreatingAnything) {
    for (std::string key : {std::string("x' ; ATTACH DATABASE 'evil' AS e; --"), std::string(64, 'A'),
                            std::string(63, 'a')}) {
        TempDir dir;
        auto config = config_in(dir);
        std::string out;
        auto conn = init_quiet(config, key, &out);
        ASSERT_FALSE(conn) << key;
        EXPECT_THAT(conn.error(), HasSubstr("64 lower-case hexadecimal digits"));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << key;
        EXPECT_THAT(out, Not(HasSubstr(key)));
    }
}

TEST(InitDb, DataDirectoryThatCannotBeCreatedEndsBeforeOpening) {
    TempDir dir;
    std::ofstream(dir.path() / "data") << "a file where the directory belongs";
    std::string out;
    auto conn = init_quiet(config_in(dir), kKey, &out);
    ASSERT_FALSE(conn);
    EXPECT_THAT(conn.error(), StartsWith("Failed to create data directory"));
    EXPECT_THAT(out, Not(HasSubstr("Connection opened")));
}

TEST(VerifyDbKey, AnyFailureIsIncorrectPassword) {
    TempDir dir;
    auto config = config_in(dir);
    {
        auto conn = init_quiet(config);
        ASSERT_TRUE(conn);
        EXPECT_TRUE(db::verify_db_key(*conn));
    }
    auto wrong = open_raw(config, kOtherKey);
    auto r = db::verify_db_key(wrong);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Incorrect password");
}

TEST(OrganizationKeyExists, FalseUntilRowOneIsWritten) {
    TempDir dir;
    auto conn = init_quiet(config_in(dir));
    ASSERT_TRUE(conn);
    EXPECT_EQ(db::organization_key_exists(*conn).value_or(true), false);
    ASSERT_TRUE(conn->exec(
        "INSERT INTO organization_keys (id, organization_id, key_material, created_at) VALUES (1, 'o', X'00', 't')"));
    EXPECT_EQ(db::organization_key_exists(*conn).value_or(false), true);
    ASSERT_TRUE(conn->exec("DROP TABLE organization_keys"));
    auto r = db::organization_key_exists(*conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no such table: organization_keys");
}

TEST(OrganizationKey, InsertedOnceAndReadBackWithItsTypesChecked) {
    TempDir dir;
    auto conn = init_quiet(config_in(dir));
    ASSERT_TRUE(conn);
    auto none = db::read_organization_key(*conn);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    const std::vector<std::uint8_t> key(32, 0xab);
    ASSERT_TRUE(db::insert_organization_key(*conn, "org-1", key, "2026-01-01T00:00:00Z"));
    EXPECT_FALSE(db::insert_organization_key(*conn, "org-2", key, "2026-01-01T00:00:00Z"));
    auto row = db::read_organization_key(*conn);
    ASSERT_TRUE(row && row->has_value());
    EXPECT_EQ((*row)->organization_id, "org-1");
    EXPECT_EQ(std::vector<std::uint8_t>((*row)->key.span().begin(), (*row)->key.span().end()), key);

    ASSERT_TRUE(conn->exec("UPDATE organization_keys SET key_material = 'text'"));
    auto wrong = db::read_organization_key(*conn);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "organization key row has columns of the wrong type");
}

TEST(DatabaseExists, TrueForFileOrDirectoryAndCreatesNothing) {
    TempDir dir;
    auto config = config_in(dir);
    EXPECT_FALSE(db::database_exists(config));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
    std::filesystem::create_directories(dir.path() / "data" / "quild-client.db");
    EXPECT_TRUE(db::database_exists(config));
    TempDir dir2;
    auto config2 = config_in(dir2);
    { ASSERT_TRUE(init_quiet(config2)); }
    EXPECT_TRUE(db::database_exists(config2));
}

TEST(EnsureDebtorDir, AcceptsTheFourUuidFormsAndKeepsTheTextAsGiven) {
    TempDir dir;
    auto config = config_in(dir);
    const std::string ids[] = {
        "0f8fad5b-d9cb-469f-a165-70867728950e",
        "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "0f8fad5bd9cb469fa16570867728950e",
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
    };
    for (const auto& id : ids) {
        auto p = db::ensure_debtor_dir(config, id);
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(*p, dir.path() / "data" / "files" / "debtors" / id);
        EXPECT_TRUE(std::filesystem::is_directory(*p));
        EXPECT_TRUE(db::ensure_debtor_dir(config, id)) << "second call for " << id;
    }
    for (const std::string bad : {"abc", "../0f8fad5b-d9cb-469f-a165-70867728950e", "", "0f8fad5b/d9cb"}) {
        auto p = db::ensure_debtor_dir(config, bad);
        ASSERT_FALSE(p) << bad;
        EXPECT_EQ(p.error(), "Invalid debtor_id format: " + bad);
    }
}

// ---- schema -----------------------------------------------------------------------------------

struct Col {
    const char* name;
    const char* type;
    bool not_null;
    const char* dflt;  // nullptr: no default
    int pk;
};

using Schema = std::map<std::string, std::vector<Col>>;

// The tables of schema version 12, column by column, in column order.
const Schema& expected_tables() {
    static const Schema s = {
        {"debtors",
         {{"id", "TEXT", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"name", "TEXT", true, nullptr, 0},
          {"surname", "TEXT", true, nullptr, 0},
          {"email", "TEXT", false, nullptr, 0},
          {"phone", "TEXT", false, nullptr, 0},
          {"data", "JSON", true, "'{}'", 0},
          {"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0},
          {"updated_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0},
          {"photo_path", "TEXT", false, nullptr, 0},
          {"role", "TEXT", true, "'DEBTOR'", 0},
          {"deleted", "TEXT", true, "'false'", 0}}},
        {"debts",
         {{"id", "TEXT", false, nullptr, 1},
          {"debtor_id", "TEXT", true, nullptr, 0},
          {"amount", "REAL", false, nullptr, 0},
          {"currency", "TEXT", false, "'USD'", 0},
          {"status", "TEXT", false, "'ACTIVE'", 0},
          {"due_date", "DATETIME", false, nullptr, 0},
          {"description", "TEXT", false, nullptr, 0},
          {"data", "JSON", false, "'{}'", 0},
          {"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0},
          {"updated_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0}}},
        {"documents",
         {{"id", "TEXT", false, nullptr, 1},
          {"entity_id", "TEXT", true, nullptr, 0},
          {"entity_type", "TEXT", true, nullptr, 0},
          {"file_name", "TEXT", true, nullptr, 0},
          {"file_path", "TEXT", true, nullptr, 0},
          {"file_type", "TEXT", true, nullptr, 0},
          {"file_size", "INTEGER", false, nullptr, 0},
          {"category", "TEXT", true, nullptr, 0},
          {"description", "TEXT", false, nullptr, 0},
          {"uploaded_by", "TEXT", false, nullptr, 0},
          {"is_primary", "BOOLEAN", false, "0", 0},
          {"data", "JSON", false, "'{}'", 0},
          {"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0}}},
        {"communications",
         {{"id", "TEXT", false, nullptr, 1},
          {"debtor_id", "TEXT", true, nullptr, 0},
          {"type", "TEXT", true, nullptr, 0},
          {"direction", "TEXT", true, nullptr, 0},
          {"content", "TEXT", false, nullptr, 0},
          {"duration", "INTEGER", false, nullptr, 0},
          {"created_by", "TEXT", false, nullptr, 0},
          {"data", "JSON", false, "'{}'", 0},
          {"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0},
          {"deleted", "TEXT", true, "'false'", 0},
          {"connector_code", "TEXT", false, nullptr, 0},
          {"send_attempt_id", "TEXT", false, nullptr, 0}}},
        {"audit_log",
         {{"id", "TEXT", false, nullptr, 1},
          {"action", "TEXT", true, nullptr, 0},
          {"details", "TEXT", false, nullptr, 0},
          {"debtor_id", "TEXT", false, nullptr, 0},
          {"record_count", "INTEGER", false, nullptr, 0},
          {"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0}}},
        {"actions",
         {{"id", "TEXT", false, nullptr, 1},
          {"debtor_id", "TEXT", true, nullptr, 0},
          {"type", "TEXT", true, nullptr, 0},
          {"status", "TEXT", false, "'PENDING'", 0},
          {"assigned_to", "TEXT", false, nullptr, 0},
          {"due_date", "DATETIME", false, nullptr, 0},
          {"description", "TEXT", false, nullptr, 0},
          {"data", "JSON", false, "'{}'", 0},
          {"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0},
          {"updated_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0},
          {"deleted", "TEXT", true, "'false'", 0}}},
        {"organization_keys",
         {{"id", "INTEGER", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"key_material", "BLOB", true, nullptr, 0},
          {"created_at", "DATETIME", true, nullptr, 0},
          {"updated_at", "DATETIME", false, nullptr, 0}}},
        {"calendar_events",
         {{"id", "TEXT", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"title", "TEXT", true, nullptr, 0},
          {"description", "TEXT", false, nullptr, 0},
          {"start_date", "DATETIME", true, nullptr, 0},
          {"end_date", "DATETIME", true, nullptr, 0},
          {"all_day", "BOOLEAN", false, "0", 0},
          {"event_type", "TEXT", true, "'MANUAL'", 0},
          {"debtor_id", "TEXT", false, nullptr, 0},
          {"data", "JSON", false, "'{}'", 0},
          {"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0},
          {"updated_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0}}},
        {"debtor_relations",
         {{"id", "TEXT", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"debtor_id", "TEXT", true, nullptr, 0},
          {"related_debtor_id", "TEXT", true, nullptr, 0},
          {"relation_type", "TEXT", true, nullptr, 0},
          {"created_at", "DATETIME", false, "CURRENT_TIMESTAMP", 0}}},
        {"sync_events",
         {{"id", "TEXT", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"device_id", "BLOB", true, nullptr, 0},
          {"event_type", "TEXT", true, nullptr, 0},
          {"entity_type", "TEXT", true, nullptr, 0},
          {"entity_id", "TEXT", false, nullptr, 0},
          {"payload", "BLOB", true, nullptr, 0},
          {"sequence", "INTEGER", true, nullptr, 0},
          {"logical_clock", "INTEGER", true, nullptr, 0},
          {"created_at", "DATETIME", true, nullptr, 0},
          {"local_received_at", "DATETIME", true, nullptr, 0}}},
        {"sync_state",
         {{"device_id", "BLOB", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"sequence_counter", "INTEGER", true, "0", 0},
          {"logical_clock", "INTEGER", true, "0", 0},
          {"updated_at", "DATETIME", false, nullptr, 0}}},
        {"sync_delivery",
         {{"local_device_id", "BLOB", true, nullptr, 1},
          {"peer_device_id", "BLOB", true, nullptr, 2},
          {"origin_device_id", "BLOB", true, nullptr, 3},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"watermark", "INTEGER", true, "0", 0},
          {"gap_set", "TEXT", true, "''", 0},
          {"updated_at", "DATETIME", false, nullptr, 0}}},
        {"sync_peers",
         {{"id", "TEXT", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"peer_name", "TEXT", false, nullptr, 0},
          {"peer_type", "TEXT", false, nullptr, 0},
          {"role", "TEXT", false, nullptr, 0},
          {"status", "TEXT", false, nullptr, 0},
          {"last_seen_at", "DATETIME", false, nullptr, 0},
          {"last_successful_sync", "DATETIME", false, nullptr, 0},
          {"last_endpoint", "TEXT", false, nullptr, 0},
          {"is_trusted", "BOOLEAN", false, "1", 0},
          {"created_at", "DATETIME", false, nullptr, 0},
          {"updated_at", "DATETIME", false, nullptr, 0}}},
        {"history_records",
         {{"entity_type", "TEXT", true, nullptr, 1},
          {"entity_id", "TEXT", true, nullptr, 2},
          {"field_name", "TEXT", true, nullptr, 3},
          {"losing_value", "TEXT", false, nullptr, 0},
          {"losing_event_id", "TEXT", true, nullptr, 0},
          {"winning_event_id", "TEXT", true, nullptr, 0},
          {"reconciled_at", "DATETIME", true, nullptr, 0}}},
        {"pending_events",
         {{"event_id", "TEXT", false, nullptr, 1},
          {"reason", "TEXT", true, nullptr, 0},
          {"depends_on_entity_type", "TEXT", true, nullptr, 0},
          {"depends_on_entity_id", "TEXT", true, nullptr, 0},
          {"added_at", "DATETIME", true, nullptr, 0}}},
        {"entity_field_state",
         {{"entity_type", "TEXT", true, nullptr, 1},
          {"entity_id", "TEXT", true, nullptr, 2},
          {"field_name", "TEXT", true, nullptr, 3},
          {"winning_event_id", "TEXT", true, nullptr, 0},
          {"winning_logical_clock", "INTEGER", true, nullptr, 0},
          {"winning_device_id", "BLOB", true, nullptr, 0},
          {"winning_sequence", "INTEGER", true, nullptr, 0},
          {"updated_at", "DATETIME", false, nullptr, 0}}},
        {"local_connectors",
         {{"id", "TEXT", false, nullptr, 1},
          {"connector_code", "TEXT", true, nullptr, 0},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"tier", "TEXT", true, nullptr, 0},
          {"status", "TEXT", true, nullptr, 0},
          {"credential_value", "BLOB", true, nullptr, 0},
          {"configuration", "TEXT", true, nullptr, 0},
          {"source_device_id", "TEXT", true, nullptr, 0},
          {"created_at", "DATETIME", true, nullptr, 0},
          {"updated_at", "DATETIME", true, nullptr, 0},
          {"winning_logical_clock", "INTEGER", true, "-1", 0},
          {"winning_device_id", "BLOB", true, "X''", 0},
          {"winning_sequence", "INTEGER", true, "-1", 0}}},
        {"local_connector_usage",
         {{"id", "TEXT", false, nullptr, 1},
          {"connector_code", "TEXT", true, nullptr, 0},
          {"operation_type", "TEXT", true, nullptr, 0},
          {"debtor_id", "TEXT", false, nullptr, 0},
          {"message_log_id", "TEXT", false, nullptr, 0},
          {"units_used", "INTEGER", false, nullptr, 0},
          {"unit_type", "TEXT", false, nullptr, 0},
          {"cost_estimate", "REAL", false, nullptr, 0},
          {"created_at", "DATETIME", false, nullptr, 0}}},
        {"connector_sync_state",
         {{"id", "TEXT", false, nullptr, 1},
          {"connector_code", "TEXT", true, nullptr, 0},
          {"last_synced_at", "DATETIME", false, nullptr, 0},
          {"last_synced_usage_id", "TEXT", false, nullptr, 0},
          {"pending_count", "INTEGER", false, nullptr, 0}}},
        {"compliance_rules",
         {{"id", "INTEGER", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"quiet_hours_enabled", "BOOLEAN", true, "0", 0},
          {"quiet_hours_timezone", "TEXT", false, nullptr, 0},
          {"quiet_hours_start", "TEXT", false, nullptr, 0},
          {"quiet_hours_end", "TEXT", false, nullptr, 0},
          {"quiet_hours_days", "JSON", true, "'[]'", 0},
          {"quiet_hours_action", "TEXT", true, "'BLOCK'", 0},
          {"contact_limit_enabled", "BOOLEAN", true, "0", 0},
          {"contact_limit_count", "INTEGER", false, nullptr, 0},
          {"contact_limit_period", "TEXT", false, nullptr, 0},
          {"disclosure_text", "TEXT", false, nullptr, 0},
          {"updated_at", "DATETIME", true, nullptr, 0}}},
        {"recommendations",
         {{"id", "TEXT", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"debtor_id", "TEXT", true, nullptr, 0},
          {"ai_connector_code", "TEXT", true, nullptr, 0},
          {"created_by", "TEXT", true, nullptr, 0},
          {"source", "TEXT", true, nullptr, 0},
          {"channel", "TEXT", true, nullptr, 0},
          {"priority", "TEXT", true, nullptr, 0},
          {"tone", "TEXT", true, nullptr, 0},
          {"timing", "TEXT", true, nullptr, 0},
          {"draft_subject", "TEXT", false, nullptr, 0},
          {"draft_body", "TEXT", true, nullptr, 0},
          {"rationale", "TEXT", false, nullptr, 0},
          {"risk_flags", "TEXT", true, "'[]'", 0},
          {"prompt_version", "TEXT", true, nullptr, 0},
          {"status", "TEXT", true, nullptr, 0},
          {"created_at", "DATETIME", true, nullptr, 0},
          {"decided_at", "DATETIME", false, nullptr, 0},
          {"superseded_by", "TEXT", false, nullptr, 0},
          {"snapshot_hash", "TEXT", true, nullptr, 0}}},
        {"send_reservations",
         {{"id", "TEXT", false, nullptr, 1},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"debtor_id", "TEXT", true, nullptr, 0},
          {"connector_code", "TEXT", true, nullptr, 0},
          {"channel", "TEXT", true, nullptr, 0},
          {"reserved_at", "DATETIME", true, nullptr, 0},
          {"released_at", "DATETIME", false, nullptr, 0},
          {"release_reason", "TEXT", false, nullptr, 0}}},
        {"send_attempts",
         {{"id", "TEXT", false, nullptr, 1},
          {"recommendation_id", "TEXT", true, nullptr, 0},
          {"reservation_id", "TEXT", true, nullptr, 0},
          {"debtor_id", "TEXT", true, nullptr, 0},
          {"organization_id", "TEXT", true, nullptr, 0},
          {"connector_code", "TEXT", true, nullptr, 0},
          {"attempted_at", "DATETIME", true, nullptr, 0},
          {"state", "TEXT", true, nullptr, 0},
          {"finalized_at", "DATETIME", false, nullptr, 0},
          {"payload_snapshot", "BLOB", false, nullptr, 0}}},
    };
    return s;
}

// Named indexes: table, UNIQUE, key columns (" DESC" marks a descending column).
struct Idx {
    const char* table;
    bool unique;
    std::vector<std::string> columns;
};
const std::map<std::string, Idx>& expected_indexes() {
    static const std::map<std::string, Idx> s = {
        {"idx_debtors_org", {"debtors", false, {"organization_id"}}},
        {"idx_debtors_name", {"debtors", false, {"name"}}},
        {"idx_debtors_surname", {"debtors", false, {"surname"}}},
        {"idx_documents_entity_id", {"documents", false, {"entity_id"}}},
        {"idx_documents_category", {"documents", false, {"category"}}},
        {"idx_communications_debtor_id", {"communications", false, {"debtor_id"}}},
        {"idx_actions_debtor_id", {"actions", false, {"debtor_id"}}},
        {"idx_actions_status", {"actions", false, {"status"}}},
        {"idx_calendar_events_dates", {"calendar_events", false, {"start_date", "end_date"}}},
        {"idx_calendar_events_debtor_id", {"calendar_events", false, {"debtor_id"}}},
        {"idx_debtor_relations_unique", {"debtor_relations", true, {"debtor_id", "related_debtor_id", "relation_type"}}},
        {"idx_debtor_relations_debtor", {"debtor_relations", false, {"debtor_id"}}},
        {"idx_debtor_relations_related", {"debtor_relations", false, {"related_debtor_id"}}},
        {"idx_sync_events_org", {"sync_events", false, {"organization_id"}}},
        {"idx_sync_events_device", {"sync_events", false, {"device_id"}}},
        {"idx_sync_events_created", {"sync_events", false, {"created_at"}}},
        {"idx_sync_delivery_pair", {"sync_delivery", false, {"local_device_id", "peer_device_id"}}},
        {"idx_sync_peers_org", {"sync_peers", false, {"organization_id"}}},
        {"idx_sync_peers_status", {"sync_peers", false, {"status"}}},
        {"idx_pending_events_depends", {"pending_events", false, {"depends_on_entity_type", "depends_on_entity_id"}}},
        {"idx_local_connectors_org_code", {"local_connectors", true, {"organization_id", "connector_code"}}},
        {"idx_local_connectors_status", {"local_connectors", false, {"status"}}},
        {"idx_recommendations_debtor", {"recommendations", false, {"organization_id", "debtor_id", "created_at DESC"}}},
        {"idx_recommendations_org_status", {"recommendations", false, {"organization_id", "status"}}},
        {"idx_send_reservations_window",
         {"send_reservations", false, {"organization_id", "debtor_id", "channel", "reserved_at"}}},
        {"idx_send_reservations_active",
         {"send_reservations", false, {"organization_id", "debtor_id", "channel", "released_at"}}},
        {"idx_send_attempts_state", {"send_attempts", false, {"organization_id", "state", "attempted_at"}}},
        {"idx_send_attempts_recommendation", {"send_attempts", false, {"organization_id", "recommendation_id"}}},
        {"idx_communications_send_attempt", {"communications", false, {"send_attempt_id"}}},
    };
    return s;
}

// Lookup indexes: beside the 29 of the version-12 schema, opening a version-12 file adds these
// when they are missing, and nothing else.
const std::map<std::string, Idx>& lookup_indexes() {
    static const std::map<std::string, Idx> s = {
        {"idx_debts_debtor_id", {"debts", false, {"debtor_id"}}},
    };
    return s;
}

// Foreign keys as "column -> table(column) ON DELETE action", per table.
const std::map<std::string, std::set<std::string>>& expected_foreign_keys() {
    static const std::map<std::string, std::set<std::string>> s = {
        {"debts", {"debtor_id -> debtors(id) ON DELETE CASCADE"}},
        {"documents", {"entity_id -> debtors(id) ON DELETE CASCADE"}},
        {"communications", {"debtor_id -> debtors(id) ON DELETE CASCADE"}},
        {"actions", {"debtor_id -> debtors(id) ON DELETE CASCADE"}},
        {"calendar_events", {"debtor_id -> debtors(id) ON DELETE SET NULL"}},
        {"debtor_relations",
         {"debtor_id -> debtors(id) ON DELETE CASCADE", "related_debtor_id -> debtors(id) ON DELETE CASCADE"}},
        {"local_connector_usage",
         {"debtor_id -> debtors(id) ON DELETE SET NULL", "message_log_id -> communications(id) ON DELETE SET NULL"}},
        {"recommendations", {"debtor_id -> debtors(id) ON DELETE CASCADE"}},
        {"send_attempts",
         {"recommendation_id -> recommendations(id) ON DELETE RESTRICT",
          "reservation_id -> send_reservations(id) ON DELETE RESTRICT"}},
    };
    return s;
}

std::set<std::string> names_of(db::Connection& conn, const std::string& type) {
    std::set<std::string> out;
    auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type = '" + type + "' AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(st);
    while (st->step().value_or(false)) out.insert(st->column_text(0));
    return out;
}

std::vector<std::string> column_names(db::Connection& conn, const std::string& table) {
    std::vector<std::string> out;
    auto st = conn.prepare("PRAGMA table_info(" + table + ")");
    EXPECT_TRUE(st);
    while (st->step().value_or(false)) out.push_back(st->column_text(1));
    return out;
}

void expect_version_12_schema(db::Connection& conn) {
    std::set<std::string> tables;
    for (const auto& [name, cols] : expected_tables()) tables.insert(name);
    ASSERT_EQ(tables.size(), 23u);
    EXPECT_EQ(names_of(conn, "table"), tables);

    for (const auto& [table, cols] : expected_tables()) {
        auto st = conn.prepare("PRAGMA table_info(" + table + ")");
        ASSERT_TRUE(st);
        std::size_t i = 0;
        while (st->step().value_or(false)) {
            ASSERT_LT(i, cols.size()) << table << " has an extra column " << st->column_text(1);
            const Col& c = cols[i++];
            SCOPED_TRACE(table + "." + c.name);
            EXPECT_EQ(st->column_text(1), c.name);
            EXPECT_EQ(st->column_text(2), c.type);
            EXPECT_EQ(st->column_int64(3) != 0, c.not_null);
            if (c.dflt) EXPECT_EQ(st->column_text_opt(4).value_or("<none>"), c.dflt);
            else EXPECT_TRUE(st->column_is_null(4)) << st->column_text(4);
            EXPECT_EQ(st->column_int64(5), c.pk);
        }
        EXPECT_EQ(i, cols.size()) << table;

        std::set<std::string> fks;
        auto fk = conn.prepare("PRAGMA foreign_key_list(" + table + ")");
        ASSERT_TRUE(fk);
        while (fk->step().value_or(false))
            fks.insert(fk->column_text(3) + " -> " + fk->column_text(2) + "(" + fk->column_text(4) + ") ON DELETE " +
                       fk->column_text(6));
        auto it = expected_foreign_keys().find(table);
        EXPECT_EQ(fks, it == expected_foreign_keys().end() ? std::set<std::string>{} : it->second) << table;
    }

    // Table-level UNIQUE and CHECK constraints.
    EXPECT_EQ(count(conn, "SELECT count(*) FROM pragma_index_list('sync_events') WHERE origin = 'u'"), 1);
    EXPECT_EQ(count(conn, "SELECT count(*) FROM pragma_index_list('connector_sync_state') WHERE origin = 'u'"), 1);
    for (const char* t : {"organization_keys", "compliance_rules"})
        EXPECT_EQ(count(conn, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + t +
                                  "' AND sql LIKE '%CHECK (id = 1)%'"),
                  1)
            << t;

    std::set<std::string> indexes;
    for (const auto& [name, idx] : expected_indexes()) indexes.insert(name);
    ASSERT_EQ(indexes.size(), 29u);
    // The lookup indexes are the only others allowed, and they are there once the file is open.
    std::map<std::string, Idx> all = expected_indexes();
    for (const auto& [name, idx] : lookup_indexes()) {
        indexes.insert(name);
        all.insert({name, idx});
    }
    EXPECT_EQ(names_of(conn, "index"), indexes);
    for (const auto& [name, idx] : all) {
        SCOPED_TRACE(name);
        EXPECT_EQ(conn.query_text("SELECT tbl_name FROM sqlite_master WHERE name = '" + name + "'").value_or(""),
                  idx.table);
        EXPECT_EQ(count(conn, "SELECT \"unique\" FROM pragma_index_list('" + std::string(idx.table) +
                                  "') WHERE name = '" + name + "'"),
                  idx.unique ? 1 : 0);
        EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE name = '" + name + "' AND sql LIKE '%WHERE%'"), 0);
        std::vector<std::string> cols;
        auto st = conn.prepare("PRAGMA index_xinfo(" + name + ")");
        ASSERT_TRUE(st);
        while (st->step().value_or(false)) {
            if (st->column_int64(5) == 0) continue;  // not a key column
            cols.push_back(st->column_text(2) + (st->column_int64(3) ? " DESC" : ""));
        }
        EXPECT_EQ(cols, idx.columns);
    }
}

TEST(Schema, NewFileHasExactlyTheTablesColumnsAndIndexesOfVersion12) {
    TempDir dir;
    auto conn = init_quiet(config_in(dir));
    ASSERT_TRUE(conn) << conn.error();
    expect_version_12_schema(*conn);
}

// A file shaped by the first `version` steps, then `shape` run on it, then closed.
void build_file(const StorageConfig& config, int version, const std::string& shape = "") {
    auto conn = open_raw(config);
    auto r = db::run_migrations_up_to(conn, version);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(count(conn, "PRAGMA user_version"), version);
    if (!shape.empty()) {
        auto s = conn.exec(shape);
        ASSERT_TRUE(s) << s.error();
    }
}

TEST(Migrations, EachEarlierVersionReachesTheSameSchema) {
    for (int version = 0; version <= 11; ++version) {
        SCOPED_TRACE(version);
        TempDir dir;
        auto config = config_in(dir);
        build_file(config, version);
        auto conn = init_quiet(config);
        ASSERT_TRUE(conn) << conn.error();
        EXPECT_EQ(count(*conn, "PRAGMA user_version"), 12);
        expect_version_12_schema(*conn);
    }
}

TEST(Migrations, OnlyStepsAboveTheFilesVersionRun) {
    // Dropping a table that an early step creates shows whether that step ran again: every
    // CREATE carries IF NOT EXISTS, so a re-run would bring the table back.
    struct Case { int version; const char* dropped; bool comes_back; };
    const Case cases[] = {
        {7, "calendar_events", false},     // steps 8..12 only
        {12, "calendar_events", false},    // reopen of a current file runs nothing
        {12, "send_attempts", false},
        {15, "send_attempts", false},      // newer file opens unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.dropped);
        TempDir dir;
        auto config = config_in(dir);
        std::string shape = std::string("DROP TABLE ") + c.dropped;
        if (c.version == 15) shape += "; PRAGMA user_version = 15";
        build_file(config, std::min(c.version, 12));
        {
            auto conn = open_raw(config);
            ASSERT_TRUE(conn.exec(shape));
        }
        std::string out;
        auto conn = init_quiet(config, kKey, &out);
        ASSERT_TRUE(conn) << conn.error();
        EXPECT_EQ(count(*conn, "PRAGMA user_version"), std::max(c.version, 12));
        if (c.version == 7) {
            EXPECT_EQ(count(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'sync_events'"), 1);
        }
        EXPECT_EQ(count(*conn, std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + c.dropped + "'"),
                  c.comes_back ? 1 : 0);
        EXPECT_THAT(out, testing::EndsWith("\u2705 [DB] Migrations complete\n"));
    }
}

// The debtor index of debts is kept up outside the ladder: a version-12 file without it (made
// by an earlier build, or by the ladder alone) gets it on open and stays at version 12; the
// ladder, which an earlier build runs, leaves it and the version as they are; a file at a newer
// version is opened unchanged. The debt mirror's read finds a debtor's debts through it.
TEST(Migrations, OpeningAVersion12FileAddsTheDebtorIndexOfDebtsAndKeepsTheVersion) {
    const std::string present = "SELECT count(*) FROM sqlite_master WHERE name = 'idx_debts_debtor_id'";
    {
        TempDir dir;
        auto config = config_in(dir);
        build_file(config, 12);
        {
            auto raw = open_raw(config);
            EXPECT_EQ(count(raw, present), 0);
        }
        {
            auto conn = init_quiet(config);
            ASSERT_TRUE(conn) << conn.error();
            EXPECT_EQ(count(*conn, present), 1);
            EXPECT_EQ(count(*conn, "PRAGMA user_version"), 12);
            auto plan = conn->prepare(
                "EXPLAIN QUERY PLAN SELECT id, amount, currency, status, due_date, description FROM debts "
                "WHERE debtor_id = ?1 ORDER BY created_at DESC");
            ASSERT_TRUE(plan);
            ASSERT_TRUE(plan->step().value_or(false));
            EXPECT_THAT(plan->column_text(3), HasSubstr("USING INDEX idx_debts_debtor_id"));
        }
        auto earlier_build = open_raw(config);
        ASSERT_TRUE(db::run_migrations_up_to(earlier_build, 12));
        EXPECT_EQ(count(earlier_build, present), 1);
        EXPECT_EQ(count(earlier_build, "PRAGMA user_version"), 12);
    }
    {
        TempDir dir;
        auto config = config_in(dir);
        build_file(config, 12, "PRAGMA user_version = 15");
        auto conn = init_quiet(config);
        ASSERT_TRUE(conn) << conn.error();
        EXPECT_EQ(count(*conn, present), 0);
        EXPECT_EQ(count(*conn, "PRAGMA user_version"), 15);
    }
}

TEST(Migrations, Step12AddsOnlyTheMissingCommunicationsColumns) {
    TempDir dir;
    auto config = config_in(dir);
    build_file(config, 11, "ALTER TABLE communications ADD COLUMN connector_code TEXT");
    auto conn = init_quiet(config);
    ASSERT_TRUE(conn) << conn.error();
    auto cols = column_names(*conn, "communications");
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "connector_code"), 1);
    EXPECT_EQ(cols.back(), "send_attempt_id");
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_communications_send_attempt'"), 1);
    EXPECT_EQ(db::column_exists(*conn, "send_attempt_id").value_or(false), true);
    EXPECT_EQ(db::column_exists(*conn, "Send_Attempt_Id").value_or(true), false);
}

TEST(Migrations, UnguardedAlterOnAnExistingColumnFailsAndKeepsTheVersion) {
    TempDir dir;
    auto config = config_in(dir);
    build_file(config, 4, "ALTER TABLE debtors ADD COLUMN photo_path TEXT");
    std::string out;
    auto conn = init_quiet(config, kKey, &out);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), "duplicate column name: photo_path");
    // No line of its own for a migration failure, and no "complete" line.
    EXPECT_THAT(out, testing::EndsWith("\U0001F50D [DB] Running migrations...\n"));
    EXPECT_THAT(out, Not(HasSubstr("\u274C")));
    auto raw = open_raw(config);
    EXPECT_EQ(count(raw, "PRAGMA user_version"), 4);
}

// Step 10: a version-9 file with local connectors and connector events.
struct ConnectorCase {
    std::string name;
    std::string rows;  // SQL run on the version-9 file
    std::string error;  // empty: the step commits
};

constexpr const char* kConnectorRow =
    "INSERT INTO local_connectors (id, connector_code, organization_id, tier, status, credential_value, "
    "configuration, source_device_id, created_at, updated_at) VALUES ";
constexpr const char* kEventRow =
    "INSERT INTO sync_events (id, organization_id, device_id, event_type, entity_type, entity_id, payload, "
    "sequence, logical_clock, created_at, local_received_at) VALUES ";

std::string connector(const std::string& id, const std::string& code, const std::string& org, const std::string& status) {
    return std::string(kConnectorRow) + "('" + id + "', '" + code + "', '" + org + "', 'T1', '" + status +
           "', X'01', '{}', 'local-device', 't', 't');";
}
std::string event(const std::string& id, const std::string& org, const std::string& device_hex,
                  const std::string& type, const std::string& entity_type, const std::string& code, int seq,
                  int clock) {
    return std::string(kEventRow) + "('" + id + "', '" + org + "', X'" + device_hex + "', '" + type + "', '" +
           entity_type + "', '" + code + "', X'', " + std::to_string(seq) + ", " + std::to_string(clock) +
           ", 't', 't');";
}

TEST(Migrations, Step10ChecksRollTheWholeStepBack) {
    const ConnectorCase cases[] = {
        {"status disagrees with the newest event",
         connector("c1", "sms", "org", "ENABLED") + event("e1", "org", "01", "CONNECTOR_ENABLED", "connector", "sms", 1, 1) +
             event("e2", "org", "01", "CONNECTOR_DISABLED", "connector", "sms", 2, 2),
         "migration 10 failed: 1 local_connectors rows have status inconsistent with their latest matching event. "
         "Rollback. See §5.5."},
        {"rows without a matching event",
         connector("c1", "sms", "org", "ENABLED") + connector("c2", "mail", "org", "DISABLED") +
             // Events of another organisation, another entity type or another event type do not match.
             event("e1", "other", "01", "CONNECTOR_ENABLED", "connector", "sms", 1, 1) +
             event("e2", "org", "01", "CONNECTOR_ENABLED", "debtor", "sms", 2, 2) +
             event("e3", "org", "01", "ENTITY_UPDATED", "connector", "mail", 3, 3),
         "migration 10 failed: 2 local_connectors rows have no matching event. Rollback. See "
         "CONNECTOR-EVENT-ORDER-SPEC §5.5."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto config = config_in(dir);
        build_file(config, 9, c.rows);
        auto conn = init_quiet(config);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error(), c.error);
        auto raw = open_raw(config);
        EXPECT_EQ(count(raw, "PRAGMA user_version"), 9);
        EXPECT_EQ(column_names(raw, "local_connectors").size(), 10u);
    }
}

TEST(Migrations, Step10BackfillsTheNewestMatchingEvent) {
    TempDir dir;
    auto config = config_in(dir);
    // sms: clocks tie at 5 between devices 02 and 0201 (blob order: 0201 is greater), and device
    // 0201 has sequences 7 and 8 at that clock; the newest is (5, 0201, 8).
    // mail: the greatest clock wins whatever the device.
    build_file(config, 9,
               connector("c1", "sms", "org", "DISABLED") + connector("c2", "mail", "org", "ENABLED") +
                   event("e1", "org", "02", "CONNECTOR_ENABLED", "connector", "sms", 1, 5) +
                   event("e2", "org", "0201", "CONNECTOR_ENABLED", "connector", "sms", 7, 5) +
                   event("e3", "org", "0201", "CONNECTOR_DISABLED", "connector", "sms", 8, 5) +
                   event("e4", "org", "01", "CONNECTOR_DISABLED", "connector", "sms", 9, 4) +
                   event("e5", "org", "ff", "CONNECTOR_DISABLED", "connector", "mail", 1, 2) +
                   event("e6", "org", "00", "CONNECTOR_ENABLED", "connector", "mail", 2, 3));
    auto conn = init_quiet(config);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(conn->query_text("SELECT winning_logical_clock || '/' || hex(winning_device_id) || '/' || "
                               "winning_sequence FROM local_connectors WHERE connector_code = 'sms'")
                  .value_or(""),
              "5/0201/8");
    EXPECT_EQ(conn->query_text("SELECT winning_logical_clock || '/' || hex(winning_device_id) || '/' || "
                               "winning_sequence FROM local_connectors WHERE connector_code = 'mail'")
                  .value_or(""),
              "3/00/2");
    EXPECT_EQ(db::count_connectors_without_event(*conn).value_or(-1), 0);
    EXPECT_EQ(db::count_connectors_status_mismatch(*conn).value_or(-1), 0);
    // A row added later without events keeps the defaults and is counted.
    ASSERT_TRUE(conn->exec(connector("c3", "fax", "org", "ENABLED")));
    EXPECT_EQ(conn->query_text("SELECT winning_logical_clock || '/' || hex(winning_device_id) || '/' || "
                               "winning_sequence FROM local_connectors WHERE connector_code = 'fax'")
                  .value_or(""),
              "-1//-1");
    EXPECT_EQ(db::count_connectors_without_event(*conn).value_or(-1), 1);
}

TEST(Migrations, UnreadableVersionCountsAsZero) {
    // A connection with the wrong key cannot read the version; the ladder then starts at step 1
    // (instead of stopping quietly) and fails there with the engine's text.
    TempDir dir;
    auto config = config_in(dir);
    { ASSERT_TRUE(init_quiet(config)); }
    auto conn = open_raw(config, kOtherKey);
    auto r = db::run_migrations(conn);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

// ---- audit log --------------------------------------------------------------------------------

TEST(AuditLog, InsertsOneRowWithNullDebtorWhenAbsent) {
    TempDir dir;
    auto conn = init_quiet(config_in(dir));
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::insert_audit_log(*conn, "BULK_INSERT", std::nullopt, 3, "Bulk inserted 3 debtors"));
    ASSERT_TRUE(db::insert_audit_log(*conn, "DELETE", "d-1", 1, "Deleted debtor"));
    auto st = conn->prepare("SELECT id, action, details, debtor_id, record_count, created_at FROM audit_log ORDER BY action");
    ASSERT_TRUE(st);
    std::vector<std::string> ids;
    struct Row { const char* action; const char* details; const char* debtor; std::int64_t n; };
    const Row expected[] = {{"BULK_INSERT", "Bulk inserted 3 debtors", nullptr, 3}, {"DELETE", "Deleted debtor", "d-1", 1}};
    for (const auto& e : expected) {
        ASSERT_TRUE(st->step().value_or(false));
        ids.push_back(st->column_text(0));
        EXPECT_EQ(ids.back().size(), 36u);
        EXPECT_EQ(ids.back()[14], '4');
        EXPECT_EQ(st->column_text(1), e.action);
        EXPECT_EQ(st->column_text(2), e.details);
        if (e.debtor) EXPECT_EQ(st->column_text(3), e.debtor);
        else EXPECT_TRUE(st->column_is_null(3));
        EXPECT_EQ(st->column_int64(4), e.n);
        auto t = st->column_text(5);
        EXPECT_TRUE(util::parse_rfc3339(t)) << t;
        EXPECT_THAT(t, testing::EndsWith("+00:00"));
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST(AuditLog, RolledBackWriteLeavesNoRowAndFailuresCarryTheEnginesText) {
    TempDir dir;
    auto conn = init_quiet(config_in(dir));
    ASSERT_TRUE(conn);
    auto r = util::sql::write_transaction(*conn, [&]() -> db::Status {
        if (auto a = db::insert_audit_log(*conn, "INSERT", "d", 1, "x"); !a) return a;
        return std::unexpected(std::string("later step failed"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM audit_log"), 0);
    ASSERT_TRUE(conn->exec("DROP TABLE audit_log"));
    auto f = db::insert_audit_log(*conn, "INSERT", "d", 1, "x");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "no such table: audit_log");
}

}  // namespace
