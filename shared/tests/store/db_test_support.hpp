#pragma once
// Temp directories and keyed database files for the data-store tests.
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/db.hpp"

namespace db_test {

using TempDir = test_support::TempDir;

inline constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline constexpr const char* kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

inline StorageConfig config_in(const TempDir& dir) {
    StorageConfig c;
    c.base_dir = dir.path();
    return c;
}

// Opens the database file of `config` with the key but without init_db's configuration or
// migrations, so a test can shape the file first (earlier schema versions and the like).
inline db::Connection open_raw(const StorageConfig& config, const char* key = kKey) {
    auto path = db::ensure_data_dir(config);
    EXPECT_TRUE(path) << (path ? "" : path.error());
    auto conn = db::Connection::open(path->string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error());
    auto k = conn->exec(std::string("PRAGMA cipher_log_level = NONE; PRAGMA key = '") + key + "'");
    EXPECT_TRUE(k) << (k ? "" : k.error());
    return std::move(*conn);
}

// init_db with its progress lines kept out of the test output.
inline db::Result<db::Connection> init_quiet(const StorageConfig& config, std::string_view key = kKey,
                                             std::string* output = nullptr) {
    testing::internal::CaptureStdout();
    auto r = db::init_db(config, key);
    std::string out = testing::internal::GetCapturedStdout();
    if (output) *output = out;
    return r;
}

inline std::int64_t count(db::Connection& conn, const std::string& sql) {
    auto n = conn.query_int64(sql);
    EXPECT_TRUE(n) << sql << ": " << (n ? "" : n.error());
    return n ? *n : -1;
}

}  // namespace db_test
