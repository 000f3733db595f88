// quild-crash-writer --data-dir DIR --count N [--die-after K] [--upload]
//
// Opens (creating) the database under DIR with a fixed test key, inserts one debtor and commits,
// prints "started", then bulk-inserts N debtors in one call. With --die-after K the process
// sends itself SIGKILL from inside the transaction, right after the K-th debtor row was written
// (through a temporary trigger calling a function of this program). Prints "committed" when the
// bulk insert returned successfully.
//
// With --upload it uploads N documents to that first debtor instead, one after another, printing
// "uploaded I" after each. Document I (from 0) holds upload_content(I) (see below), 256 KiB. With
// --die-after K it dies inside the transaction of document K, right after its row was written.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/debtors.hpp"
#include "store/documents.hpp"

namespace {

void die_now(sqlite3_context* ctx, int, sqlite3_value**) {
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
    sqlite3_result_null(ctx);
}

// The content of upload I: 256 KiB, every byte derived from I and its offset.
std::vector<std::uint8_t> upload_content(long i) {
    std::vector<std::uint8_t> bytes(256 * 1024);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>((k * 31 + i * 7) & 0xff);
    return bytes;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "crash-writer: %s\n", what.c_str());
    return 2;
}

bool arm_death(util::sql::Connection& conn, const std::string& table, long rows_before) {
    if (sqlite3_create_function(conn.raw(), "crash_writer_die", 0, SQLITE_UTF8, nullptr, die_now, nullptr, nullptr) !=
        SQLITE_OK)
        return false;
    return conn
        .exec("CREATE TEMP TRIGGER crash_writer AFTER INSERT ON " + table + " WHEN (SELECT COUNT(*) FROM " + table +
              ") > " + std::to_string(rows_before) + " BEGIN SELECT crash_writer_die(); END")
        .has_value();
}

void wait_for_stdin_to_close() {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

int upload_documents(util::sql::Connection& conn, const StorageConfig& storage, const std::string& debtor_id,
                     long count, long die_after) {
    if (die_after >= 0 && !arm_death(conn, "documents", die_after)) return fail("arming the trigger failed");
    std::printf("started\n");
    std::fflush(stdout);
    for (long i = 0; i < count; ++i) {
        DocumentInput input;
        input.entity_id = debtor_id;
        input.entity_type = "debtor";
        input.file_name = "scan" + std::to_string(i) + ".pdf";
        input.file_content = upload_content(i);
        input.file_type = "application/pdf";
        input.category = "contract";
        input.description = std::to_string(i);
        if (auto r = documents::upload_document(conn, storage, input); !r) return fail(r.error());
        std::printf("uploaded %ld\n", i);
        std::fflush(stdout);
    }
    std::printf("committed\n");
    std::fflush(stdout);
    wait_for_stdin_to_close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    long count = 0;
    long die_after = -1;
    bool upload = false;
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--upload") {
            upload = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) return fail("missing value of " + a);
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
    auto debtor = debtors::insert_debtor(*conn, "org-crash", first);
    if (!debtor) return fail(debtor.error());
    if (upload) return upload_documents(*conn, storage, debtor->id, count, die_after);

    if (die_after >= 0 && !arm_death(*conn, "debtors", die_after + 1)) return fail("arming the trigger failed");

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
    wait_for_stdin_to_close();
    return 0;
}
