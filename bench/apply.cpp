// Receive-pipeline throughput: ingest_sync_message on prepared sealed messages of 100 events
// (first messages creating new debtors, then messages updating them), against a baseline that
// runs, per event, the same SQL statements in the same write transactions directly with
// prepared statements and prebuilt values. Both run in this process on fresh database files.
//
//   bench-apply [--quick]      prints the two times and their ratio (pipeline / baseline)
#include "store/db.hpp"
#include "support/temp_dir.hpp"
#include "store/sync_events.hpp"
#include "sync/pipeline.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/payloads.hpp"
#include "sync/wire/sync_message.hpp"
#include "util/encoding.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The same organization id goes into the sync state of both databases and into every ingest call
// and baseline row, so both sides write identical rows.
const char* kOrg = "ORG-BENCH";

// The events are kept decoded so the baseline can prebuild its bound values from them. The frames
// carry the same events encoded and sealed; they are the pipeline's input.
struct Workload {
    std::vector<sync_parse::EventRecord> events;  // in delivery order
    std::vector<util::Bytes> frames;              // sealed messages of `per_message` events
    // One fixed key both seals the frames in build and opens them in run_pipeline.
    std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32, 7);
};

// Integer division makes the first messages / 2 messages all creates. For example, 100 x 100 gives
// 5,000 creates and then 5,000 updates, and quick 4 x 10 gives 20 and 20. An odd count such as 5
// messages gives 2 messages of creates and 3 of updates.
Workload build(int messages, int per_message) {
    Workload w;
    const std::vector<std::uint8_t> device(16, 0x33);
    const int creates = messages / 2 * per_message;
    std::vector<std::string> ids;
    std::uint64_t seq = 0;
    // Every event gets a new v7 id and the single device id. Its sequence and logical clock both
    // take the next value of one counter starting at 1, so both grow strictly in delivery order.
    // Type 1 is a create and type 2 an update, matching the names the baseline gives them.
    auto event = [&](std::uint16_t type, const std::string& id, util::Bytes payload) {
        sync_parse::EventRecord e;
        e.event_id = *util::parse_uuid(util::uuid_v7());
        e.device_id = device;
        e.sequence = ++seq;
        e.logical_clock = seq;
        e.event_type = type;
        e.entity_type = 1;
        e.entity_id.assign(id.begin(), id.end());
        e.created_at = static_cast<std::uint64_t>(util::unix_millis_now());
        e.payload = std::move(payload);
        w.events.push_back(std::move(e));
    };
    // Each create targets a new v4 id and carries every debtor field, name through data, so the
    // baseline's decode finds all five present.
    for (int i = 0; i < creates; ++i) {
        ids.push_back(util::uuid_v4());
        event(1, ids.back(),
              sync_events::encode_debtor_created(fmt::format("Name{}", i), "Surname", fmt::format("d{}@example.org", i),
                                                 "+100200300", R"({"ref":"A-1","score":3})"));
    }
    // Updates go round the created ids in order: update i targets ids[i % ids.size()]. In the full
    // run each of the 5,000 debtors is updated exactly once. Each update changes email and name,
    // the only two fields the baseline has statements for.
    for (int i = 0; static_cast<int>(w.events.size()) < messages * per_message; ++i) {
        event(2, ids[static_cast<std::size_t>(i) % ids.size()],
              sync_events::encode_entity_updated(
                  {{"email", fmt::format("new{}@example.org", i)}, {"name", fmt::format("Renamed{}", i)}}));
    }
    // The total is exactly messages * per_message, because creates never exceed it and the update
    // loop stops there. So events split into full consecutive groups, and each group becomes one
    // frame.
    for (std::size_t m = 0; m < w.events.size(); m += static_cast<std::size_t>(per_message)) {
        std::vector<util::Bytes> records;
        for (std::size_t i = m; i < m + static_cast<std::size_t>(per_message); ++i)
            records.push_back(sync_handshake::encode_event_record(w.events[i]));
        // Each frame gets its own v7 message id alongside the shared key.
        auto frame = sync_handshake::encode_sync_message(w.key, *util::parse_uuid(util::uuid_v7()), records);
        // A sealing failure throws, and main reports it and exits with status 1.
        if (!frame) throw std::runtime_error(frame.error());
        w.frames.push_back(std::move(*frame));
    }
    return w;
}

// Any directory left by an earlier round is removed first, so each timed run starts on a new file.
util::sql::Connection fresh_db(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    StorageConfig cfg;
    cfg.base_dir = dir;
    // Both sides open their file with the same fixed key through init_db, so both use the same
    // encryption and connection setup.
    auto conn = db::init_db(cfg, std::string(64, 'b'));
    if (!conn) throw std::runtime_error("init_db: " + conn.error());
    // The organization's sync state is set up before any clock starts, outside both measured
    // windows.
    if (auto s = sync_events::ensure_sync_state(*conn, kOrg); !s) throw std::runtime_error(s.error());
    return std::move(*conn);
}

// Only the ingest loop is timed; opening the database happens first.
double run_pipeline(const Workload& w, const std::filesystem::path& dir) {
    auto conn = fresh_db(dir);
    auto start = Clock::now();
    for (const auto& frame : w.frames) {
        auto r = sync_pipeline::ingest_sync_message(conn, kOrg, w.key, frame);
        if (!r) throw std::runtime_error("ingest: " + r.error());
        // Any event not Accepted throws. A time is therefore reported only when every event was
        // applied, which is what the baseline always does.
        for (const auto& o : r->outcomes)
            if (o.outcome != sync_handshake::OutcomeCode::Accepted) throw std::runtime_error("event not accepted");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- baseline: the same statements, prepared once, values built before the clock starts ----

class Stmt {
public:
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be reused many times. Every Stmt
    // is prepared before the clock starts.
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s_); }
    // SQLITE_STATIC means SQLite does not copy the value. The string or vector must stay alive and
    // unchanged until the next step, which is why every bound value lives in `pre` or in the
    // locals declared before the loop.
    Stmt& text(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_STATIC); return *this; }
    Stmt& null(int i) { sqlite3_bind_null(s_, i); return *this; }
    Stmt& blob(int i, const std::vector<std::uint8_t>& v) { sqlite3_bind_blob(s_, i, v.data(), int(v.size()), SQLITE_STATIC); return *this; }
    Stmt& i64(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); return *this; }
    // Runs to the end; returns whether a row came.
    bool run() {
        int rc = sqlite3_step(s_);
        bool row = rc == SQLITE_ROW;
        while (rc == SQLITE_ROW) rc = sqlite3_step(s_);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        // The statement is reset after every run so the next rebind and step start it afresh. The
        // bindings survive a reset, but every caller here binds all parameters again anyway.
        sqlite3_reset(s_);
        return row;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

// Everything derivable from an event is computed here before timing: text ids, RFC 3339 times, the
// type name and the decoded fields. The baseline's clock then covers only SQL.
struct Prebuilt {
    std::string id_text, entity_id, created_at, local_time, type_name;
    std::vector<std::uint8_t> device, payload;
    std::int64_t seq, clock;
    std::vector<std::pair<std::string, std::string>> fields;  // (field name, value), in merge order
};

// The statement order inside each event's transaction follows what the pipeline issues, so the
// ratio measures the pipeline's overhead around the same SQL.
double run_baseline(const Workload& w, const std::filesystem::path& dir) {
    auto conn = fresh_db(dir);
    sqlite3* db = conn.raw();
    std::vector<Prebuilt> pre;
    const std::string now = util::rfc3339_now();
    // All events share one local receive time, taken once before the loop.
    for (const auto& e : w.events) {
        Prebuilt p;
        p.id_text = util::uuid_text(e.event_id);
        p.entity_id.assign(e.entity_id.begin(), e.entity_id.end());
        p.created_at = util::format_rfc3339_millis(static_cast<std::int64_t>(e.created_at));
        p.local_time = now;
        p.type_name = e.event_type == 1 ? "DEBTOR_CREATED" : "ENTITY_UPDATED";
        p.device = e.device_id;
        p.payload = e.payload;
        p.seq = static_cast<std::int64_t>(e.sequence);
        p.clock = static_cast<std::int64_t>(e.logical_clock);
        if (e.event_type == 1) {
            // .value() and the dereferenced optionals rely on build having encoded every field of
            // every create. The field order name, surname, email, phone, data_json is what the
            // positional binds at the debtor insert use.
            auto d = sync_parse::decode_debtor_created(e.payload).value();
            p.fields = {{"name", d.name}, {"surname", d.surname}, {"email", *d.email}, {"phone", *d.phone},
                        {"data_json", *d.data_json}};
        } else {
            auto changes = sync_parse::decode_entity_updated(e.payload).value();
            for (auto& c : changes) p.fields.emplace_back(c.field_name, *c.field_value);
        }
        pre.push_back(std::move(p));
    }
    // All statements are prepared here, before `start`. The timed loop only binds, steps and
    // resets.
    Stmt begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT");
    Stmt dedupe(db, "SELECT 1 FROM sync_events WHERE id = ?1");
    Stmt read_clock(db, "SELECT logical_clock FROM sync_state LIMIT 1");
    Stmt update_clock(db, "UPDATE sync_state SET logical_clock = ?1, updated_at = ?2");
    Stmt insert_event(db,
                      "INSERT INTO sync_events ( id, organization_id, device_id, event_type, entity_type, entity_id, "
                      "payload, sequence, logical_clock, created_at, local_received_at ) VALUES (?1, ?2, ?3, ?4, ?5, "
                      "?6, ?7, ?8, ?9, ?10, ?11)");
    Stmt exists(db, "SELECT 1 FROM debtors WHERE id = ?1");
    Stmt insert_debtor(db,
                       "INSERT INTO debtors (id, organization_id, name, surname, email, phone, data, role, deleted, "
                       "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'DEBTOR', 'false', ?8, ?8)");
    Stmt winner_upsert(db,
                       "INSERT INTO entity_field_state ( entity_type, entity_id, field_name, winning_event_id, "
                       "winning_logical_clock, winning_device_id, winning_sequence, updated_at ) VALUES (?1, ?2, ?3, "
                       "?4, ?5, ?6, ?7, ?8) ON CONFLICT(entity_type, entity_id, field_name) DO UPDATE SET "
                       "winning_event_id = excluded.winning_event_id, winning_logical_clock = "
                       "excluded.winning_logical_clock, winning_device_id = excluded.winning_device_id, "
                       "winning_sequence = excluded.winning_sequence, updated_at = excluded.updated_at");
    Stmt pending(db,
                 "SELECT e.id, e.device_id, e.sequence, e.logical_clock, e.event_type, e.entity_type, e.entity_id, "
                 "e.created_at, e.payload FROM pending_events p JOIN sync_events e ON e.id = p.event_id WHERE "
                 "p.depends_on_entity_type = ?1 AND p.depends_on_entity_id = ?2 ORDER BY e.logical_clock, "
                 "e.device_id, e.sequence");
    Stmt winner_lookup(db,
                       "SELECT winning_event_id, winning_logical_clock, winning_device_id, winning_sequence FROM "
                       "entity_field_state WHERE entity_type = ?1 AND entity_id = ?2 AND field_name = ?3");
    Stmt history(db,
                 "INSERT INTO history_records ( entity_type, entity_id, field_name, losing_value, losing_event_id, "
                 "winning_event_id, reconciled_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(entity_type, "
                 "entity_id, field_name) DO UPDATE SET losing_value = excluded.losing_value, losing_event_id = "
                 "excluded.losing_event_id, winning_event_id = excluded.winning_event_id, reconciled_at = "
                 "excluded.reconciled_at");
    Stmt select_email(db, "SELECT email FROM debtors WHERE id = ?1"), update_email(db, "UPDATE debtors SET email = ?1 WHERE id = ?2");
    Stmt select_name(db, "SELECT name FROM debtors WHERE id = ?1"), update_name(db, "UPDATE debtors SET name = ?1 WHERE id = ?2");
    // These strings are locals because the SQLITE_STATIC binds need storage that outlives each
    // run.
    const std::string org = kOrg, debtor = "debtor", prev_winner = "previous", now_text = now;

    // The clock starts only after all preparation, so the baseline time covers only binding and
    // running the statements.
    auto start = Clock::now();
    std::int64_t clock = 0;
    // For each event: the dedupe probe runs outside the transaction, then BEGIN IMMEDIATE, the
    // clock read and bump, and the event insert, followed by the entity work and COMMIT. That
    // makes one write transaction per event. The rows returned by the probes and lookups are not
    // used; they run for their cost.
    for (const auto& p : pre) {
        dedupe.text(1, p.id_text).run();
        begin.run();
        read_clock.run();
        // The local clock becomes the larger of itself and the event's clock plus one. With event
        // clocks 1, 2, 3 it goes 2, 3, 4.
        clock = std::max(clock, p.clock + 1);
        update_clock.i64(1, clock).text(2, p.local_time).run();
        insert_event.text(1, p.id_text).text(2, org).blob(3, p.device).text(4, p.type_name).text(5, debtor)
            .text(6, p.entity_id).blob(7, p.payload).i64(8, p.seq).i64(9, p.clock).text(10, p.created_at)
            .text(11, p.local_time).run();
        // A create inserts the debtor, then records this event as the winner for each of its five
        // fields. It then queries for pending events that were waiting on this debtor.
        if (p.type_name == "DEBTOR_CREATED") {
            exists.text(1, p.entity_id).run();
            insert_debtor.text(1, p.entity_id).text(2, org).text(3, p.fields[0].second).text(4, p.fields[1].second)
                .text(5, p.fields[2].second).text(6, p.fields[3].second).text(7, p.fields[4].second)
                .text(8, p.created_at).run();
            // The winner upserts for a create record the event's own id, clock, device and
            // sequence.
            for (const auto& f : p.fields)
                winner_upsert.text(1, debtor).text(2, p.entity_id).text(3, f.first).text(4, p.id_text)
                    .i64(5, p.clock).blob(6, p.device).i64(7, p.seq).text(8, now_text).run();
            // On a fresh database nothing is pending, so this query only costs its lookup.
            pending.text(1, debtor).text(2, p.entity_id).run();
        } else {
            // An update, per changed field, looks up the current winner, reads the old value and
            // writes the new one. It then records a history row with a fixed "previous" losing
            // event id and makes this event the field's winner.
            exists.text(1, p.entity_id).run();
            for (const auto& f : p.fields) {
                // build only emits email and name changes, so these two statement pairs cover
                // every update.
                Stmt& sel = f.first == "email" ? select_email : select_name;
                Stmt& upd = f.first == "email" ? update_email : update_name;
                winner_lookup.text(1, debtor).text(2, p.entity_id).text(3, f.first).run();
                sel.text(1, p.entity_id).run();
                upd.text(1, f.second).text(2, p.entity_id).run();
                history.text(1, debtor).text(2, p.entity_id).text(3, f.first).text(4, f.second).text(5, prev_winner)
                    .text(6, p.id_text).text(7, now_text).run();
                winner_upsert.text(1, debtor).text(2, p.entity_id).text(3, f.first).text(4, p.id_text)
                    .i64(5, p.clock).blob(6, p.device).i64(7, p.seq).text(8, now_text).run();
            }
        }
        // One COMMIT per event, matching one transaction per event on the pipeline side.
        commit.run();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// quick runs 4 x 10 = 40 events for one round; the full run is 100 x 100 = 10,000 events for two
// rounds. Any exception prints to stderr and gives exit status 1.
int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int messages = quick ? 4 : 100, per_message = quick ? 10 : 100;
    try {
        auto w = build(messages, per_message);
        const test_support::TempDir dir_owner("quild-bench-apply");
        const auto& dir = dir_owner.path();
        // Alternate the two so that neither always runs on a warmer machine; keep the best of each.
        double pipeline = 1e300, baseline = 1e300;
        // Each round rebuilds both databases in its own subdirectory, through fresh_db, and keeps
        // the faster time of each side.
        const int rounds = quick ? 1 : 2;
        for (int r = 0; r < rounds; ++r) {
            baseline = std::min(baseline, run_baseline(w, dir / "baseline"));
            pipeline = std::min(pipeline, run_pipeline(w, dir / "pipeline"));
        }
        // The rate is the number of events divided by the best time of each side.
        const double events = static_cast<double>(w.events.size());
        std::printf("events: %d messages x %d (creates, then updates)\n", messages, per_message);
        std::printf("baseline (same SQL, prepared, prebuilt values): %.3f s (%.0f events/s)\n", baseline,
                    events / baseline);
        std::printf("ingest_sync_message:                           %.3f s (%.0f events/s)\n", pipeline,
                    events / pipeline);
        // A ratio above 1 means the pipeline took longer than the bare statements.
        std::printf("ratio pipeline / baseline: %.3f\n", pipeline / baseline);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-apply: %s\n", e.what());
        return 1;
    }
    return 0;
}
