// quild-crash-writer --data-dir DIR --count N [--die-after K]
//
// Opens (creating) the database under DIR with a fixed test key, inserts one debtor and commits,
// prints "started", then bulk-inserts N debtors in one call. With --die-after K the process
// sends itself SIGKILL from inside the transaction, right after the K-th debtor row was written
// (through a temporary trigger calling a function of this program). Prints "committed" when the
// bulk insert returned successfully.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/debtors.hpp"

namespace {

void die_now(sqlite3_context* ctx, int, sqlite3_value**) {
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
    sqlite3_result_null(ctx);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "crash-writer: %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    long count = 0;
    long die_after = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--data-dir") dir = argv[i + 1];
        else if (a == "--count") count = std::strtol(argv[i + 1], nullptr, 10);
        else if (a == "--die-after") die_after = std::strtol(argv[i + 1], nullptr, 10);
        else return fail("unknown argument " + a);
    }
    if (dir.empty() || count <= 0) return fail("usage: --data-dir DIR --count N [--die-after K]");

    StorageConfig storage;
    storage.base_dir = dir;
    // The opening's progress lines also go to stdout; the parent looks only for its two lines.
    auto conn = db::init_db(storage, "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00");
    if (!conn) return fail(conn.error());

    DebtorInput first{"First", "Debtor", std::nullopt, std::nullopt, nlohmann::json::object()};
    if (auto r = debtors::insert_debtor(*conn, "org-crash", first); !r) return fail(r.error());

    if (die_after >= 0) {
        if (sqlite3_create_function(conn->raw(), "crash_writer_die", 0, SQLITE_UTF8, nullptr, die_now, nullptr,
                                    nullptr) != SQLITE_OK)
            return fail("create_function failed");
        auto t = conn->exec("CREATE TEMP TRIGGER crash_writer AFTER INSERT ON debtors WHEN (SELECT COUNT(*) FROM debtors) > " +
                            std::to_string(die_after + 1) + " BEGIN SELECT crash_writer_die(); END");
        if (!t) return fail(t.error());
    }

    std::vector<DebtorInput> inputs;
    inputs.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        nlohmann::json data = {{"contacts", {{"phone1", "+1-555-" + std::to_string(100000 + i)},
                                             {"email1", "debtor" + std::to_string(i) + "@example.com"}}},
                               {"guarantor", {{"name", "Guarantor " + std::to_string(i)}, {"phone", "+1-555-0000"}}},
                               {"notes", std::string(120, 'n')}};
        inputs.push_back(DebtorInput{"Name" + std::to_string(i), "Surname" + std::to_string(i),
                                     "d" + std::to_string(i) + "@example.com", "555-" + std::to_string(i), std::move(data)});
    }
    std::printf("started\n");
    std::fflush(stdout);
    auto r = debtors::bulk_insert_debtors(*conn, "org-crash", inputs);
    if (!r) return fail(r.error());
    std::printf("committed\n");
    std::fflush(stdout);
    // Stay alive until killed or stdin closes, so the parent decides when the process ends.
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
