// Unlock cost: derive_db_key + init_db on an existing database, against a baseline of the work
// that cannot be avoided, measured in the same run: one bare Argon2id call with the same
// parameters plus a bare keyed SQLCipher open and first read of the same file.
//
//   bench-unlock [--quick] [--runs N]
//
// Prints the median of each side and the ratio candidate / baseline (goal: at most 1.1).
#include <argon2.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mute_stdout.hpp"
#include "store/db.hpp"
#include "support/temp_dir.hpp"
#include "util/encoding.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts a copy and takes the middle sample, or the mean of the two middle ones for an even count:
// {3, 1, 2, 4} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. Callers always pass at least one
// sample, because runs is never below 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Elapsed wall time in milliseconds as a double, so sub-millisecond differences survive into the
// median.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to 15 runs; --quick sets 2, and --runs N is clamped to at least 1, so a non-numeric
    // N (atoi gives 0) becomes 1.
    int runs = 15;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") runs = 2;
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else {
            // Any other argument, or a trailing --runs with no value, ends with exit code 2.
            fmt::print(stderr, "usage: bench-unlock [--quick] [--runs N]\n");
            return 2;
        }
    }

    const test_support::TempDir dir("quild-bench-unlock");
    StorageConfig config;
    config.base_dir = dir.path();
    const std::string password = "bench password";
    // The salt is made once and reused, so every later derivation yields the key the database was
    // created with.
    const auto salt = db::generate_salt();

    // The existing database: created and migrated once, with some rows in it.
    {
        // Setup, untimed: the block creates and migrates the database and adds 200 audit rows, and
        // the connection closes at its end, so each run opens a closed existing file.
        auto key = db::derive_db_key(password, salt);
        if (!key) { fmt::print(stderr, "{}\n", key.error()); return 1; }
        MuteStdout mute;
        auto conn = db::init_db(config, key->view());
        if (!conn) { fmt::print(stderr, "{}\n", conn.error()); return 1; }
        for (int i = 0; i < 200; ++i) {
            if (!db::insert_audit_log(*conn, "INSERT", "debtor", 1, "bench row")) return 1;
        }
    }
    // The baseline hands Argon2 the base64 text of the salt, not its raw bytes.
    const std::string path = db::db_file_path(config).string();
    const std::string salt_text = util::base64_encode(salt, false);

    std::vector<double> candidate, baseline;
    for (int r = 0; r < runs; ++r) {
        {
            MuteStdout mute;
            auto start = Clock::now();
            auto key = db::derive_db_key(password, salt);
            // A failed derivation is forwarded as the same error type, so one check below covers
            // both steps; the time is taken before that check.
            auto conn = key ? db::init_db(config, key->view()) : std::unexpected(key.error());
            double ms = ms_since(start);
            if (!conn) { fmt::print(stderr, "init_db: {}\n", conn.error()); return 1; }
            candidate.push_back(ms);
        }
        {
            auto start = Clock::now();
            std::uint8_t out[32];
            // Same cost arguments on every run (time cost 2, memory 19456 KiB, parallelism 1),
            // giving a 32-byte raw hash that is hex-encoded below as the key text.
            if (argon2id_hash_raw(2, 19456, 1, password.data(), password.size(), salt_text.data(), salt_text.size(),
                                  out, sizeof out) != ARGON2_OK)
                return 1;
            std::string key_text = util::to_hex(out);
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
                return 1;
            std::string sql = "PRAGMA key = '" + key_text + "'";
            // The result of this call is not checked; only the key and the read can fail the run.
            sqlite3_exec(db, "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr);
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
            sqlite3_stmt* st = nullptr;
            // SQLCipher checks the key only when a page is read, so this count over sqlite_master
            // is the step that decrypts and proves the key.
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr) != SQLITE_OK ||
                sqlite3_step(st) != SQLITE_ROW) {
                fmt::print(stderr, "baseline read failed: {}\n", sqlite3_errmsg(db));
                return 1;
            }
            sqlite3_finalize(st);
            // Timing stops before the close, matching the candidate, whose connection is released
            // only after its time is taken.
            double ms = ms_since(start);
            sqlite3_close_v2(db);
            baseline.push_back(ms);
        }
    }

    // A ratio above 1 means the candidate costs more than the baseline.
    const double c = median(candidate), b = median(baseline);
    fmt::print("unlock: runs {}\n", runs);
    fmt::print("  derive_db_key + init_db (existing database): median {:.1f} ms\n", c);
    fmt::print("  baseline Argon2id + keyed open + first read:  median {:.1f} ms\n", b);
    fmt::print("  ratio {:.3f} (goal <= 1.1)\n", c / b);
    return 0;
}
