// Record operations against baselines measured in the same process, on fresh SQLCipher files
// opened by init_db (same key, same connection settings, same page cache size on both sides):
//
//  1. bulk_insert_debtors of N prepared inputs vs a loop of prepared statements writing the very
//     same rows in one transaction (debtors, events with prebuilt payloads, five field states
//     each, the sync_state row, one audit row; ids and times computed before the clock starts).
//     Goal: ratio <= 1.3.
//  2. search_debtors over M debtors with a query matching 1% vs the same SELECT text run
//     directly, reading the rows into memory. Goal: ratio <= 1.2.
//  3. insert_debt for a debtor holding 10 debts when the debts table holds 100,000 rows vs when
//     it holds 1,000 (the debt mirror rereads the debtor's debts through the index on debtor_id).
//     Goal: ratio <= 1.5.
//
//   bench-records [--quick] [--runs N] [--cache-kib K] [--sweep] [--only bulk|search|debts]
//
// --cache-kib sets "PRAGMA cache_size = -K" on every connection (default 65536, i.e. 64 MiB);
// 0 keeps the engine's default. --sweep first times the candidate sides under several cache
// sizes, the figures used to choose the default.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mute_stdout.hpp"
#include "store/db.hpp"
#include "store/debtors.hpp"
#include "store/debts.hpp"
#include "store/record_columns.hpp"
#include "support/temp_dir.hpp"
#include "store/sync_events.hpp"
#include "sync/wire/payloads.hpp"
#include "util/random.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Every init_db here uses this key. That includes the sweep's reopening of files already written,
// which must be opened with the key that created them.
constexpr const char* kKey = "5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";
constexpr const char* kOrg = "org-bench";

// The median of a copy of the times. An even count averages the two middle values: {3, 1, 4, 2}
// sorts to 1, 2, 3, 4, giving 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Any failure ends the whole benchmark with status 1. No partial figures are printed after it.
[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "bench-records: {}\n", what);
    std::exit(1);
}
// must works with any result type that tests as bool for success and has an error() to report.
template <class R>
void must(const R& r, const char* what) {
    if (!r) die(fmt::format("{}: {}", what, r.error()));
}

// A fresh directory with a freshly created, migrated database.
struct Db {
    // The directory owner is held by pointer so a Db can be moved while its TempDir stays in
    // place. dir keeps a copy of the path that reopen can use.
    std::unique_ptr<test_support::TempDir> owner;
    fs::path dir;
    util::sql::Connection conn;
};
// init_db's progress output is muted, so only the figures reach stdout.
Db fresh_db(int cache_kib) {
    auto owner = std::make_unique<test_support::TempDir>("quild-bench-records");
    StorageConfig storage;
    storage.base_dir = owner->path();
    auto c = [&] {
        MuteStdout mute;
        return db::init_db(storage, kKey);
    }();
    must(c, "init_db");
    if (cache_kib > 0) must(c->exec(fmt::format("PRAGMA cache_size = -{}", cache_kib)), "cache_size");
    fs::path dir = owner->path();
    return Db{std::move(owner), std::move(dir), std::move(*c)};
}
// The connection is closed before the owner is reset, so the database files are no longer open
// when the directory goes away.
void drop(Db& d) {
    d.conn.close();
    d.owner.reset();
}

// About 300 bytes of data per debtor: contacts and a guarantor. Every hundredth debtor's
// guarantor carries the name the search looks for.
DebtorInput debtor_input(long i) {
    // About 300 bytes of data per debtor: contacts, a guarantor, an employer and a reference.
    std::string n = std::to_string(i);
    // i % 100 == 7 picks indices 7, 107, 207 and so on. Among n debtors that is (n + 92) / 100
    // matches: 500 for 50,000 and 20 for 2,000.
    std::string guarantor = i % 100 == 7 ? "Zebulon Marsh " + n : "Guarantor Person " + n;
    nlohmann::json data = {
        {"contacts",
         {{"phone1", "+44 20 7946 " + n}, {"phone2", "+44 77 0090 " + n}, {"email1", "debtor." + n + "@example.com"},
          {"address", n + " High Street, Springfield, SP1 2AB"}}},
        {"guarantor", {{"name", guarantor}, {"phone", "+44 20 7946 0000"}, {"relation", "sibling"}}},
        {"employer", "Acme Widgets Ltd"},
        {"reference", "REF-" + n}};
    return DebtorInput{"Name" + n, "Surname" + n, "name" + n + "@example.com", "0700 900 " + n, std::move(data)};
}

// ---- 1. bulk insert ----

// The same rows as bulk_insert_debtors writes, with everything computable computed up front.
struct PreparedRow {
    // Both ids and the data text are generated before timing. The event payload is built from the
    // data text, so the payload and the debtor row carry the same text.
    std::string debtor_id, event_id, data_text;
    util::Bytes payload;
};

// The timed part covers preparing the statements, the sync_state row, n debtor rows, n events,
// five field states per debtor, the counter update and one audit row, all inside one BEGIN
// IMMEDIATE ... COMMIT.
double baseline_bulk(util::sql::Connection& conn, const std::vector<DebtorInput>& in) {
    std::vector<PreparedRow> rows;
    rows.reserve(in.size());
    for (const auto& d : in) {
        PreparedRow r{util::uuid_v4(), util::uuid_v4(), record_columns::data_text(d.data), {}};
        r.payload = sync_events::encode_debtor_created(d.name, d.surname, record_columns::opt_view(d.email),
                                                       record_columns::opt_view(d.phone), r.data_text);
        rows.push_back(std::move(r));
    }
    const std::string now = util::rfc3339_now();
    const std::string audit_id = util::uuid_v4();
    const auto device = util::random_array<16>();
    static const char* kFields[] = {"name", "surname", "email", "phone", "data_json"};

    // Only precomputed values are bound after this point. Each statement is reset after each run
    // so it can be rebound for the next row.
    auto t0 = Clock::now();
    must(conn.exec("BEGIN IMMEDIATE"), "begin");
    auto ins = conn.prepare(
        "INSERT INTO debtors (id, organization_id, name, surname, email, phone, data, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    auto ev = conn.prepare(
        "INSERT INTO sync_events (id, organization_id, device_id, event_type, entity_type, entity_id, payload, "
        "sequence, logical_clock, created_at, local_received_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    auto fs_st = conn.prepare(
        "INSERT INTO entity_field_state (entity_type, entity_id, field_name, winning_event_id, winning_logical_clock, "
        "winning_device_id, winning_sequence, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT(entity_type, entity_id, field_name) DO UPDATE SET winning_event_id = excluded.winning_event_id, "
        "winning_logical_clock = excluded.winning_logical_clock, winning_device_id = excluded.winning_device_id, "
        "winning_sequence = excluded.winning_sequence, updated_at = excluded.updated_at");
    must(ins, "prepare");
    must(ev, "prepare");
    must(fs_st, "prepare");
    {
        // The sync_state row is inserted, not updated, because this fresh file does not have one
        // yet. Its counters start at 0 and are set at the end.
        auto st = conn.prepare(
            "INSERT INTO sync_state (device_id, organization_id, sequence_counter, logical_clock, updated_at) "
            "VALUES (?1, ?2, 0, 0, ?3)");
        must(st, "prepare");
        (void)st->bind_blob(1, device);
        (void)st->bind(2, kOrg);
        (void)st->bind(3, now);
        must(st->run(), "sync_state");
    }
    // One counter serves as both sequence and logical clock for every event, starting at 1, as the
    // field states also record.
    std::int64_t seq = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto& d = in[i];
        const auto& r = rows[i];
        ++seq;
        (void)ins->bind(1, r.debtor_id);
        (void)ins->bind(2, kOrg);
        (void)ins->bind(3, d.name);
        (void)ins->bind(4, d.surname);
        (void)ins->bind(5, d.email);
        (void)ins->bind(6, d.phone);
        (void)ins->bind(7, r.data_text);
        (void)ins->bind(8, now);
        (void)ins->bind(9, now);
        must(ins->run(), "insert debtor");
        ins->reset();
        (void)ev->bind(1, r.event_id);
        (void)ev->bind(2, kOrg);
        (void)ev->bind_blob(3, device);
        (void)ev->bind(4, "DEBTOR_CREATED");
        (void)ev->bind(5, "debtor");
        (void)ev->bind(6, r.debtor_id);
        (void)ev->bind_blob(7, r.payload);
        (void)ev->bind(8, seq);
        (void)ev->bind(9, seq);
        (void)ev->bind(10, now);
        (void)ev->bind(11, now);
        must(ev->run(), "insert event");
        ev->reset();
        for (const char* f : kFields) {
            (void)fs_st->bind(1, "debtor");
            (void)fs_st->bind(2, r.debtor_id);
            (void)fs_st->bind(3, f);
            (void)fs_st->bind(4, r.event_id);
            (void)fs_st->bind(5, seq);
            (void)fs_st->bind_blob(6, device);
            (void)fs_st->bind(7, seq);
            (void)fs_st->bind(8, now);
            must(fs_st->run(), "field state");
            fs_st->reset();
        }
    }
    {
        // After the loop seq equals n, so both counters end at the number of debtors inserted.
        auto st = conn.prepare("UPDATE sync_state SET sequence_counter = ?1, logical_clock = ?2, updated_at = ?3");
        must(st, "prepare");
        (void)st->bind(1, seq);
        (void)st->bind(2, seq);
        (void)st->bind(3, now);
        must(st->run(), "counters");
        auto au = conn.prepare(
            "INSERT INTO audit_log (id, action, details, debtor_id, record_count, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        must(au, "prepare");
        (void)au->bind(1, audit_id);
        (void)au->bind(2, "BULK_INSERT");
        (void)au->bind(3, fmt::format("Inserted {} debtors", in.size()));
        (void)au->bind(4, nullptr);
        (void)au->bind(5, static_cast<std::int64_t>(in.size()));
        (void)au->bind(6, now);
        must(au->run(), "audit");
    }
    // The prepared statements are released before COMMIT, and this stays inside the timed window.
    ins = {};
    ev = {};
    fs_st = {};
    must(conn.exec("COMMIT"), "commit");
    return ms_since(t0);
}

// Only the call itself is timed. The result and count checks run after the clock stops.
double candidate_bulk(util::sql::Connection& conn, const std::vector<DebtorInput>& in) {
    auto t0 = Clock::now();
    auto r = debtors::bulk_insert_debtors(conn, kOrg, in);
    double ms = ms_since(t0);
    // A wrong count ends the benchmark, so a fast time cannot come from rows that were not
    // written.
    must(r, "bulk_insert_debtors");
    if (r->size() != in.size()) die("bulk_insert_debtors returned the wrong count");
    return ms;
}

// Both sides' medians, and the ratio of their fastest runs: on a machine shared with other work
// the fastest run of each side is the one least disturbed, so that ratio is the figure to read.
struct Pair {
    double candidate, baseline, median_ratio, best_ratio;
};
// For example, candidate runs {10, 12, 11} ms and baseline runs {8, 9, 10} ms give medians 11 and
// 9, a median ratio of 1.222, and a best-run ratio of 10 / 8 = 1.25.
Pair summarise(const std::vector<double>& cand, const std::vector<double>& base) {
    double best_c = *std::min_element(cand.begin(), cand.end());
    double best_b = *std::min_element(base.begin(), base.end());
    return {median(cand), median(base), median(cand) / median(base), best_c / best_b};
}

// Inputs are built once and reused for every run. Each run writes into two new files, one per
// side.
Pair bench_bulk(long n, int runs, int cache_kib) {
    std::vector<DebtorInput> in;
    in.reserve(static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) in.push_back(debtor_input(i));
    std::vector<double> cand, base;
    for (int r = 0; r < runs; ++r) {
        Db a = fresh_db(cache_kib), b = fresh_db(cache_kib);
        // Odd runs time the baseline first and even runs the candidate. With 9 runs the candidate
        // goes first five times and the baseline four.
        if (r % 2) {
            base.push_back(baseline_bulk(b.conn, in));
            cand.push_back(candidate_bulk(a.conn, in));
        } else {
            cand.push_back(candidate_bulk(a.conn, in));
            base.push_back(baseline_bulk(b.conn, in));
        }
        drop(a);
        drop(b);
    }
    return summarise(cand, base);
}

// ---- 2. search ----

using debtors::kSearchSql;

// One field per column of kSearchSql, in the order they are read below. Copying the rows into
// memory is part of the baseline's timed cost.
struct RawRow {
    std::string id, org, name, surname;
    std::optional<std::string> email, phone;
    std::string data, created_at, updated_at;
};

// The baseline runs the same SQL text the store uses, with the organization and the name wrapped
// in % on both sides. Preparation through the statement cache is inside the timed window.
double baseline_search(util::sql::Connection& conn, std::size_t expect) {
    auto t0 = Clock::now();
    auto st = conn.prepare_cached(kSearchSql);
    must(st, "prepare");
    (void)st->bind(1, kOrg);
    (void)st->bind(2, "%Zebulon%");
    std::vector<RawRow> rows;
    while (*st->step())
        rows.push_back({st->column_text(0), st->column_text(1), st->column_text(2), st->column_text(3),
                        st->column_text_opt(4), st->column_text_opt(5), st->column_text(6), st->column_text(7),
                        st->column_text(8)});
    double ms = ms_since(t0);
    if (rows.size() != expect) die(fmt::format("baseline search found {} rows, expected {}", rows.size(), expect));
    return ms;
}

// Each side checks its row count against the same expected number, so both must find exactly the
// planted debtors.
double candidate_search(util::sql::Connection& conn, std::size_t expect) {
    auto t0 = Clock::now();
    auto r = debtors::search_debtors(conn, kOrg, "Zebulon");
    double ms = ms_since(t0);
    must(r, "search_debtors");
    if (r->size() != expect) die(fmt::format("search_debtors found {} rows, expected {}", r->size(), expect));
    return ms;
}

// Debtors are written in calls of at most 10,000. 50,000 takes five calls; 2,000 fits in one.
void fill_debtors(util::sql::Connection& conn, long n) {
    const long chunk = 10000;
    for (long start = 0; start < n; start += chunk) {
        std::vector<DebtorInput> in;
        for (long i = start; i < std::min(n, start + chunk); ++i) in.push_back(debtor_input(i));
        must(debtors::bulk_insert_debtors(conn, kOrg, in), "fill debtors");
    }
}

// All timed pairs run on one filled file, three times `runs` pairs, alternating which side goes
// first.
Pair bench_search(long n, int runs, int cache_kib) {
    Db d = fresh_db(cache_kib);
    fill_debtors(d.conn, n);
    // This is the count of indices ending in 07 below n, as planted by debtor_input.
    std::size_t expect = static_cast<std::size_t>((n + 92) / 100);
    // Warm the page cache and the statement caches of both sides.
    baseline_search(d.conn, expect);
    candidate_search(d.conn, expect);
    std::vector<double> cand, base;
    // The untimed warm-up calls just above mean the first timed pair does not pay for a cold
    // cache.
    for (int r = 0; r < runs * 3; ++r) {
        if (r % 2) {
            base.push_back(baseline_search(d.conn, expect));
            cand.push_back(candidate_search(d.conn, expect));
        } else {
            cand.push_back(candidate_search(d.conn, expect));
            base.push_back(baseline_search(d.conn, expect));
        }
    }
    drop(d);
    return summarise(cand, base);
}

// ---- 3. insert_debt against table size ----

// A file whose debts table holds `total` rows: `targets` debtors with 10 debts each (through the
// store), the rest filler debts of other debtors written directly.
Db debts_db(long total, long targets, int cache_kib, std::vector<std::string>& target_ids) {
    // targets + 100 debtors are made. The first `targets` get ten debts each through insert_debt;
    // the other 100 receive the filler in turn.
    Db d = fresh_db(cache_kib);
    std::vector<DebtorInput> in;
    for (long i = 0; i < targets + 100; ++i) in.push_back(debtor_input(i));
    auto made = debtors::bulk_insert_debtors(d.conn, kOrg, in);
    must(made, "debtors");
    target_ids.clear();
    for (long i = 0; i < targets; ++i) target_ids.push_back((*made)[static_cast<std::size_t>(i)].id);
    // In the full run at 100,000 with 50 targets the filler is 100,000 - 500 = 99,500. At 1,000 it
    // is 500. A negative result writes no filler.
    long filler = total - targets * 10;
    // The filler goes in directly, in one transaction, with amounts 100 + i. It only makes the
    // debts table large.
    must(d.conn.exec("BEGIN IMMEDIATE"), "begin");
    auto st = d.conn.prepare(
        "INSERT INTO debts (id, debtor_id, amount, currency, status, data, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 'USD', 'ACTIVE', '{}', ?4, ?4)");
    must(st, "prepare");
    std::string now = util::rfc3339_now();
    for (long i = 0; i < filler; ++i) {
        (void)st->bind(1, util::uuid_v4());
        (void)st->bind(2, (*made)[static_cast<std::size_t>(targets + i % 100)].id);
        (void)st->bind(3, 100.0 + static_cast<double>(i));
        (void)st->bind(4, now);
        must(st->run(), "filler debt");
        st->reset();
    }
    st = {};
    must(d.conn.exec("COMMIT"), "commit");
    // The target debts go through the store, so whatever it keeps beside the debts table is built
    // for them too.
    for (const auto& id : target_ids)
        for (int k = 0; k < 10; ++k) {
            DebtInput di;
            di.debtor_id = id;
            di.amount = 50.0 + k;
            must(debts::insert_debt(d.conn, kOrg, di), "target debt");
        }
    return d;
}

// Median milliseconds of one insert_debt, each into a different debtor holding 10 debts.
double time_insert_debt(long total, long targets, int cache_kib) {
    std::vector<std::string> ids;
    Db d = debts_db(total, targets, cache_kib, ids);
    std::vector<double> times;
    for (const auto& id : ids) {
        DebtInput di;
        di.debtor_id = id;
        di.amount = 999.5;
        auto t0 = Clock::now();
        auto r = debts::insert_debt(d.conn, kOrg, di);
        times.push_back(ms_since(t0));
        must(r, "insert_debt");
    }
    drop(d);
    return median(times);
}

// The candidate sides under several page cache sizes, interleaved round by round so that a
// change of machine load touches every size alike; each figure is the fastest of its rounds.
// The search and the debt inserts reuse one prepared file each and open a fresh connection per
// size (with that size's cache), warmed by one untimed call.
void run_sweep(long bulk_n, long search_n, long debts_large, long debt_targets, int rounds) {
    // Cache sizes from the engine default (0) up to 131072 KiB, which is 128 MiB.
    const std::vector<int> sizes{0, 8192, 16384, 32768, 65536, 131072};
    std::vector<DebtorInput> in;
    for (long i = 0; i < bulk_n; ++i) in.push_back(debtor_input(i));
    Db search_db = fresh_db(0);
    fill_debtors(search_db.conn, search_n);
    std::vector<std::string> targets;
    // Four times as many targets are made because each size in each round uses two. The full 9
    // rounds use 108 of 200, so no target is reused; the index wraps round only when the rounds
    // need more.
    Db debts_file = debts_db(debts_large, debt_targets * 4, 0, targets);
    const std::size_t expect = static_cast<std::size_t>((search_n + 92) / 100);
    // Opens another connection with the same key on an existing file and applies that round's
    // cache size. The files' first connections stay open until the drops at the end.
    auto reopen = [&](const fs::path& dir, int kib) {
        StorageConfig storage;
        storage.base_dir = dir;
        auto c = [&] {
            MuteStdout mute;
            return db::init_db(storage, kKey);
        }();
        must(c, "init_db");
        if (kib > 0) must(c->exec(fmt::format("PRAGMA cache_size = -{}", kib)), "cache_size");
        return std::move(*c);
    };
    // The very large start values make the first std::min take the first measurement.
    std::vector<double> bulk(sizes.size(), 1e300), search(sizes.size(), 1e300), debt(sizes.size(), 1e300);
    std::size_t next_target = 0;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            Db b = fresh_db(sizes[k]);
            bulk[k] = std::min(bulk[k], candidate_bulk(b.conn, in));
            drop(b);
            // The first search on the new connection is untimed and warms its caches. Only the
            // second is kept.
            auto sc = reopen(search_db.dir, sizes[k]);
            candidate_search(sc, expect);
            search[k] = std::min(search[k], candidate_search(sc, expect));
            auto dc = reopen(debts_file.dir, sizes[k]);
            // The warming insert and the timed insert go to two different targets, so the timed
            // one lands on a debtor still holding exactly 10 debts.
            DebtInput warm;
            warm.debtor_id = targets[next_target++ % targets.size()];
            warm.amount = 1;
            must(debts::insert_debt(dc, kOrg, warm), "insert_debt");
            DebtInput di = warm;
            di.debtor_id = targets[next_target++ % targets.size()];
            auto t0 = Clock::now();
            must(debts::insert_debt(dc, kOrg, di), "insert_debt");
            debt[k] = std::min(debt[k], ms_since(t0));
        }
    }
    fmt::print("page cache sweep (candidate sides, fastest of {} interleaved rounds):\n", rounds);
    for (std::size_t k = 0; k < sizes.size(); ++k)
        fmt::print("  cache {:>11}: bulk x{} {:8.1f} ms   search over {} {:7.2f} ms   insert_debt at {} debts {:7.2f} ms\n",
                   sizes[k] ? fmt::format("{} KiB", sizes[k]) : std::string("default"), bulk_n, bulk[k], search_n,
                   search[k], debts_large, debt[k]);
    drop(search_db);
    drop(debts_file);
}

}  // namespace

// Unknown flags, or a flag missing its value, print the usage line and exit with 2. --runs is
// clamped to at least 1 and --cache-kib to at least 0.
int main(int argc, char** argv) {
    bool quick = false, sweep = false;
    std::string only;
    int runs = 9;
    int cache_kib = 65536;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--quick") quick = true;
        else if (a == "--sweep") sweep = true;
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cache-kib" && i + 1 < argc) cache_kib = std::max(0, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else {
            fmt::print(stderr, "usage: bench-records [--quick] [--runs N] [--cache-kib K] [--sweep] [--only bulk|search|debts]\n");
            return 2;
        }
    }
    const long bulk_n = quick ? 300 : 10000;
    const long search_n = quick ? 2000 : 50000;
    const long debts_small = quick ? 200 : 1000;
    const long debts_large = quick ? 2000 : 100000;
    const long debt_targets = quick ? 5 : 50;
    // quick forces a single run even if --runs was given, and the sweep then does a single round
    // too.
    if (quick) runs = 1;

    fmt::print("bench-records ({}; page cache {})\n", quick ? "quick" : "full",
               cache_kib ? fmt::format("{} KiB", cache_kib) : std::string("engine default"));
    if (sweep) run_sweep(bulk_n, search_n, debts_large, debt_targets, runs);

    // An empty --only runs all three benchmarks. A value other than bulk, search or debts runs
    // none, and only the header is printed.
    if (only.empty() || only == "bulk") {
    Pair bulk = bench_bulk(bulk_n, runs, cache_kib);
    fmt::print("bulk_insert_debtors x{}: median {:.1f} ms vs baseline {:.1f} ms (ratio {:.3f}); best-run ratio {:.3f} "
               "(goal <= 1.3)\n",
               bulk_n, bulk.candidate, bulk.baseline, bulk.median_ratio, bulk.best_ratio);
    }
    if (only.empty() || only == "search") {
    Pair search = bench_search(search_n, runs, cache_kib);
    fmt::print("search_debtors over {} (1% match): median {:.2f} ms vs baseline {:.2f} ms (ratio {:.3f}); best-run "
               "ratio {:.3f} (goal <= 1.2)\n",
               search_n, search.candidate, search.baseline, search.median_ratio, search.best_ratio);
    }
    if (only.empty() || only == "debts") {
    // Each size gets its own new file and the same number of targets, so the ratio compares only
    // table size.
    double small = time_insert_debt(debts_small, debt_targets, cache_kib);
    double large = time_insert_debt(debts_large, debt_targets, cache_kib);
    fmt::print("insert_debt (debtor with 10 debts): {:.3f} ms at {} debts vs {:.3f} ms at {} debts (ratio {:.3f}) "
               "(goal <= 1.5)\n",
               large, debts_large, small, debts_small, large / small);
    }
    return 0;
}
