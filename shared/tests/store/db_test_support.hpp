#pragma once
// Temp directories and keyed database files for the data-store tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/db.hpp"

namespace db_test {

// A fresh directory under the system temp dir, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quild-store-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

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
