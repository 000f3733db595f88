// The receive pipeline end to end, past the decoders. The input drives a generator of event
// records whose payloads are built with the real encoders (so they are structurally valid and
// reach the value checks and the apply step) but whose values are fuzzed: texts, JSON data of any
// shape and depth, enum values, absent values, clocks and sequences up to their limits, repeated
// ids. The records travel sealed in SYNC_MESSAGE frames into ingest_sync_message on a real
// SQLCipher database; after every message every list a screen reads is read and its JSON data
// written out. Findings: a crash, a list or record that fails to read, an accepted event count
// that does not match the stored events, or a Lamport clock outside 0..2^62.
#include "fuzz_common.hpp"

#include "store/actions.hpp"
#include "store/communications.hpp"
#include "store/dashboard.hpp"
#include "store/db.hpp"
#include "store/debtors.hpp"
#include "store/debts.hpp"
#include "store/sync_events.hpp"
#include "sync/pipeline.hpp"
#include "sync/received_values.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/payloads.hpp"
#include "support/temp_dir.hpp"
#include "sync/wire/sync_message.hpp"
#include "util/encoding.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using util::Bytes;

// Every ingest, the sync-state row and every screen read use this one organization, so the records
// written and the lists read refer to the same data.
constexpr std::string_view kOrg = "org-fuzz";
// The boundary clocks in Gen::clock sit around the limit the pipeline keeps, and the final clock
// check uses the same limit.
constexpr std::uint64_t kClockLimit = received_values::kClockLimit;

// One database for the whole run (keying a file is slow), emptied before every input.
struct Database {
    // In memory where the system offers it: the run writes the file for every input.
    test_support::TempDir dir{"quild-fuzz", fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()};
    // Opened once by the constructor and kept for the whole run; every input ingests and reads
    // through it.
    util::sql::Connection conn;

    Database() {
        // The database is opened in the temporary folder with a fixed 64-character key text. Any
        // failure to open it, configure it or create the sync state ends the run, since no input
        // could be tested without them.
        auto c = db::init_db(StorageConfig{dir.path()}, std::string(64, 'a'));
        if (!c) fuzz::violated("cannot open the database");
        conn = std::move(*c);
        // Durability is not what is tested here; without syncs the run is many times faster.
        if (!conn.exec("PRAGMA synchronous = OFF")) fuzz::violated("cannot turn syncs off");
        if (!sync_events::ensure_sync_state(conn, kOrg)) fuzz::violated("cannot make the sync state");
    }

    // Deletes every row of the listed tables and zeroes the clock and sequence counter, keeping
    // the sync_state row itself. Each input therefore starts from the same empty state, and one
    // input's events cannot turn the next input's records into known ones.
    void reset() {
        for (const char* table : {"actions", "communications", "debts", "debtors", "entity_field_state",
                                  "history_records", "pending_events", "sync_events", "local_connectors", "audit_log"}) {
            if (!conn.exec(std::string("DELETE FROM ") + table)) fuzz::violated("cannot empty a table");
        }
        if (!conn.exec("UPDATE sync_state SET logical_clock = 0, sequence_counter = 0"))
            fuzz::violated("cannot reset the clock");
    }

    // Runs a query that yields one integer, used here for the stored event count and the clock; a
    // failing query is reported as a finding.
    std::int64_t single_int(const char* sql) {
        auto v = conn.query_int64(sql);
        if (!v) fuzz::violated("cannot read a count");
        return *v;
    }
};

Database& database() {
    // Function-local static: it is built on the first input and reused by every later one, which
    // is why reset runs at the start of each input.
    static Database db;
    return db;
}

// Values for the records, taken from the input.
class Gen {
public:
    explicit Gen(FuzzedDataProvider& p) : p_(p) {}

    // Once the input is used up, ConsumeBool gives false, so every coin choice falls to its second
    // branch.
    bool coin() { return p_.ConsumeBool(); }
    template <class T>
    T pick(std::initializer_list<T> list) {
        // The index is drawn from 0..size-1, so the list must not be empty. Once the input is used
        // up the draw yields 0, and the first element is picked.
        return *(list.begin() + p_.ConsumeIntegralInRange<std::size_t>(0, list.size() - 1));
    }

    // Ids: a small pool, so creates, updates and dependencies meet; sometimes anything.
    std::string id(char kind) {
        // A draw of 0 out of 0..7 gives any text up to 40 characters; other draws give one of
        // three ids per kind, so kind 'd' gives "d1", "d2" or "d3". On used-up input the draw is
        // 0, so the id comes out empty.
        if (p_.ConsumeIntegralInRange<int>(0, 7) == 0) return p_.ConsumeRandomLengthString(40);
        return std::string(1, kind) + std::to_string(p_.ConsumeIntegralInRange<int>(1, 3));
    }
    std::string any_text() {
        // Six draws, with 4 and 5 both giving random text. The others give empty text, a known
        // word (including wrong-case and boolean words), JSON data, or a pooled id.
        switch (p_.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: return "";
            case 1: return pick<const char*>({"PENDING", "CALL", "SMS", "EMAIL", "NOTE", "INBOUND", "OUTBOUND", "TASK",
                                              "true", "false", "TIER1", "Pending", "call"});
            case 2: return json();
            case 3: return id(pick({'d', 'a', 'c'}));
            default: return p_.ConsumeRandomLengthString(48);
        }
    }
    std::optional<std::string> maybe_text() {
        // A draw of 0 out of 0..3 yields an absent value, so every value is absent once the input
        // runs out.
        if (p_.ConsumeIntegralInRange<int>(0, 3) == 0) return std::nullopt;
        return any_text();
    }
    std::string enum_text(std::initializer_list<const char*> valid) {
        // A draw of 0 out of 0..5 swaps the valid set for any text, so invalid and wrong-case enum
        // values reach the value checks.
        if (p_.ConsumeIntegralInRange<int>(0, 5) == 0) return any_text();
        return pick(valid);
    }

    // JSON-like data text: mostly valid values of every shape, sometimes deep, sometimes broken.
    std::string json() {
        std::string out;
        switch (p_.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: return p_.ConsumeRandomLengthString(64);  // anything
            case 1: {  // nesting far past any limit, possibly unclosed
                // Nests up to 200,000 levels of one opener, and objects get a final 1 value. A
                // depth-2 object with one close gives {"k":{"k":1}, left unclosed; a depth-3 array
                // fully closed gives [[[]]].
                auto depth = p_.ConsumeIntegralInRange<std::size_t>(1, 200'000);
                const char* open = coin() ? "[" : "{\"k\":";
                const char* close = open[0] == '[' ? "]" : "}";
                for (std::size_t i = 0; i < depth; ++i) out += open;
                out += open[0] == '[' ? "" : "1";
                auto closed = coin() ? depth : p_.ConsumeIntegralInRange<std::size_t>(0, depth);
                for (std::size_t i = 0; i < closed; ++i) out += close;
                return out;
            }
            case 2: out = "\xEF\xBB\xBF"; break;  // byte-order mark first
            default: break;
        }
        // Builds one generated value, after the byte-order mark when one was added. A draw of 0
        // then appends up to four random bytes, and a draw of 1 cuts the text to a shorter length,
        // so a valid value becomes a broken one.
        value(out, 0);
        switch (p_.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: out += p_.ConsumeRandomLengthString(4); break;  // trailing bytes
            case 1: if (!out.empty()) out.resize(p_.ConsumeIntegralInRange<std::size_t>(0, out.size() - 1)); break;
            default: break;
        }
        return out;
    }

    // A draw of 0 picks a boundary value around the clock limit, 2^63 or the top of uint64, and a
    // draw of 1 gives any 64-bit value. Other draws give 0..50, so clocks of records in one input
    // often tie.
    std::uint64_t clock() {
        switch (p_.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: return pick<std::uint64_t>({kClockLimit - 2, kClockLimit - 1, kClockLimit, kClockLimit + 1,
                                                (std::uint64_t{1} << 63) - 1, std::uint64_t{1} << 63,
                                                ~std::uint64_t{0}, ~std::uint64_t{0} - 1});
            case 1: return p_.ConsumeIntegral<std::uint64_t>();
            default: return p_.ConsumeIntegralInRange<std::uint64_t>(0, 50);
        }
    }
    // Sequences are mostly 0..20, so sequences from one device repeat and collide; one draw in ten
    // gives any 64-bit value.
    std::uint64_t sequence() {
        if (p_.ConsumeIntegralInRange<int>(0, 9) == 0) return p_.ConsumeIntegral<std::uint64_t>();
        return p_.ConsumeIntegralInRange<std::uint64_t>(0, 20);
    }
    // Either any 64-bit value, or a value within a million milliseconds after a fixed base.
    std::uint64_t millis() {
        if (coin()) return p_.ConsumeIntegral<std::uint64_t>();
        return 1'700'000'000'000 + p_.ConsumeIntegralInRange<std::uint64_t>(0, 1'000'000);
    }
    Bytes device() {
        // A draw of 0 out of 0..9 gives up to 20 raw bytes, fewer when the input runs short, so
        // device lengths other than 16 occur. Otherwise the device is 16 copies of 0xD0, 0xD1 or
        // 0xD2, three devices in all.
        if (p_.ConsumeIntegralInRange<int>(0, 9) == 0) return p_.ConsumeBytes<std::uint8_t>(20);
        return Bytes(16, static_cast<std::uint8_t>(0xD0 + p_.ConsumeIntegralInRange<int>(0, 2)));
    }
    util::UuidBytes event_id() {
        util::UuidBytes id{};
        // Only the last byte varies, masked to 0..31, and the other bytes stay zero, so one input
        // has at most 32 distinct event ids.
        id[0] = 0xE0;
        id[15] = p_.ConsumeIntegral<std::uint8_t>() & 0x1f;  // repeats give AlreadyKnown
        return id;
    }
    std::string field(std::string_view entity) {
        // A draw of 0 out of 0..7 ignores the entity and picks from foreign, empty, wrong-case or
        // key-like names. Any entity other than debtor or action gets the communication fields.
        if (p_.ConsumeIntegralInRange<int>(0, 7) == 0)
            return pick<const char*>({"photo_path", "duration", "created_by", "Name", "data", "", "id"});
        if (entity == "debtor") return pick<const char*>({"name", "surname", "email", "phone", "data_json", "deleted"});
        if (entity == "action")
            return pick<const char*>({"debtor_id", "action_type", "status", "assigned_to", "due_date", "description",
                                      "data_json", "deleted"});
        return pick<const char*>({"debtor_id", "communication_type", "direction", "content", "deleted"});
    }

    // True once the provider has no bytes left; the record and message loops stop there.
    bool done() const { return p_.remaining_bytes() == 0; }
    FuzzedDataProvider& provider() { return p_; }

private:
    void value(std::string& out, int depth) {
        // Beyond depth 6 only kinds 0..3, the scalars, can be drawn. Containers therefore appear
        // only up to depth 6 and hold at most three members each, which bounds the recursion.
        int kind = p_.ConsumeIntegralInRange<int>(0, depth > 6 ? 3 : 5);
        switch (kind) {
            // Literal scalars, including a negative zero, an exponent past double range and an
            // integer past 64 bits.
            case 0: out += pick<const char*>({"null", "true", "false", "0", "-1", "1.5", "1e999", "-0", "12345678901234567890123"}); break;
            case 1: out += std::to_string(p_.ConsumeIntegral<std::int64_t>()); break;
            case 2:
            // Two of the six kinds give strings, built by append_json_string from random text.
            case 3: util::append_json_string(out, p_.ConsumeRandomLengthString(16)); break;
            case 4: {
                out += '[';
                auto n = p_.ConsumeIntegralInRange<int>(0, 3);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    value(out, depth + 1);
                }
                out += ']';
                break;
            }
            default: {
                out += '{';
                auto n = p_.ConsumeIntegralInRange<int>(0, 3);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    // Keys come from a short list, so duplicate keys in one object occur.
                    util::append_json_string(out, pick<const char*>({"contacts", "phone1", "email1", "guarantor", "name", "x"}));
                    out += ':';
                    value(out, depth + 1);
                }
                out += '}';
            }
        }
    }

    // Shared with the caller's provider, so every draw here advances the one input.
    FuzzedDataProvider& p_;
};

// One event record with a payload built by the real encoders from fuzzed values.
Bytes make_record(Gen& g) {
    auto& p = g.provider();
    // A draw of 0 out of 0..15 takes the type from 0..9, so types 0, 8 and 9 fall to the raw-bytes
    // default. Otherwise the type is 1..7, each with its own payload shape.
    std::uint16_t type = p.ConsumeIntegralInRange<int>(0, 15) == 0 ? p.ConsumeIntegralInRange<std::uint16_t>(0, 9)
                                                                  : p.ConsumeIntegralInRange<std::uint16_t>(1, 7);
    // Entity code 1 unless a case sets another; the debtor-create case keeps it.
    std::uint8_t entity = 1;
    std::string entity_id;
    Bytes payload;
    switch (type) {
        case 1:
            entity_id = g.id('d');
            payload = sync_events::encode_debtor_created(g.any_text(), g.any_text(), g.maybe_text(), g.maybe_text(),
                                                         g.coin() ? std::optional<std::string>(g.json()) : std::nullopt);
            break;
        case 2: {
            entity = g.pick<std::uint8_t>({1, 3, 4});
            // The entity code picks both the field set and the id kind, from the first letter of
            // the name: 1 gives debtor fields and ids "d1".."d3", 3 gives action ones, and 4 gives
            // communication ones.
            std::string_view name = entity == 1 ? "debtor" : entity == 3 ? "action" : "communication";
            entity_id = g.id(name[0]);
            std::vector<sync_events::ChangeRecord> changes;
            // At least one change is always kept, because the first field drawn cannot be a
            // repeat, so the update is never empty.
            auto n = p.ConsumeIntegralInRange<int>(1, 4);
            for (int i = 0; i < n; ++i) {
                std::string f = g.field(name);
                std::optional<std::string> v;
                // data_json, deleted and debtor_id get their special value only when a coin allows
                // it. Enum fields always get enum_text, and every other case gets maybe_text.
                if (f == "data_json" && g.coin()) v = g.json();
                else if (f == "deleted" && g.coin()) v = "true";
                else if (f == "action_type") v = g.enum_text({"SMS", "CALL", "TASK", "EMAIL", "VISIT", "LEGAL", "LETTER"});
                else if (f == "status") v = g.enum_text({"PENDING", "COMPLETED", "CANCELLED", "IN_PROGRESS"});
                else if (f == "communication_type") v = g.enum_text({"SMS", "EMAIL", "CALL", "NOTE"});
                else if (f == "direction") v = g.enum_text({"INBOUND", "OUTBOUND"});
                else if (f == "debtor_id" && g.coin()) v = g.id('d');
                else v = g.maybe_text();
                bool repeated = false;
                // A repeated field name is dropped, so the first value drawn for a name wins and
                // each name appears once.
                for (const auto& c : changes) repeated = repeated || c.field_name == f;
                if (!repeated) changes.push_back({std::move(f), std::move(v)});
            }
            payload = sync_events::encode_entity_updated(changes);
            break;
        }
        case 3:
            entity = 3;
            entity_id = g.id('a');
            payload = sync_events::encode_action_created(
                g.coin() ? g.id('d') : g.any_text(), g.enum_text({"SMS", "CALL", "TASK", "EMAIL", "VISIT", "LEGAL", "LETTER"}),
                g.enum_text({"PENDING", "COMPLETED", "CANCELLED", "IN_PROGRESS"}), g.maybe_text(), g.maybe_text(),
                g.maybe_text(), g.coin() ? g.json() : "{}");
            break;
        case 4:
            entity = 4;
            entity_id = g.id('c');
            payload = sync_events::encode_communication_logged(
                g.coin() ? g.id('d') : g.any_text(), g.enum_text({"SMS", "EMAIL", "CALL", "NOTE"}),
                g.enum_text({"INBOUND", "OUTBOUND"}), g.any_text(), g.maybe_text(), g.any_text());
            break;
        case 5: {
            // Connector cases use entity code 6 and use the same text as both entity id and
            // connector code, including an empty one.
            entity = 6;
            entity_id = g.pick<const char*>({"sms-gw", "mail", ""});
            // Credential of 0..8 raw bytes.
            auto cred = p.ConsumeBytes<std::uint8_t>(p.ConsumeIntegralInRange<std::size_t>(0, 8));
            payload = sync_events::encode_connector_enabled(entity_id, g.enum_text({"TIER1", "TIER2"}), cred,
                                                            g.coin() ? g.json() : "{}", g.millis());
            break;
        }
        case 6:
            entity = 6;
            entity_id = g.pick<const char*>({"sms-gw", "mail", ""});
            payload = sync_events::encode_connector_disabled(entity_id, g.millis());
            break;
        default:  // type 7 and unknown types: any bytes
            // Unknown and type-7 records carry up to 64 raw bytes, which the payload decoders see
            // unchanged.
            entity = 6;
            entity_id = g.any_text();
            payload = p.ConsumeBytes<std::uint8_t>(p.ConsumeIntegralInRange<std::size_t>(0, 64));
    }
    // A draw of 0 out of 0..15 replaces the entity code with 0..7 whatever the type, so type and
    // entity can disagree.
    if (p.ConsumeIntegralInRange<int>(0, 15) == 0) entity = p.ConsumeIntegralInRange<std::uint8_t>(0, 7);
    // The header values are drawn after the payload and in this fixed order; reordering the draws
    // changes what every saved input generates.
    const auto eid = g.event_id();
    const Bytes dev = g.device();
    const auto seq = g.sequence();
    const auto clk = g.clock();
    const auto created = g.millis();
    // Argument order: event id, device, sequence, clock, type, entity, entity id bytes, creation
    // millis, payload.
    return sync_handshake::encode_event_record(eid, dev, seq, clk, type, entity, util::as_bytes(entity_id), created,
                                               payload);
}

template <class T>
T must_read(util::Result<T> r) {
    // A read error is printed and reported as a finding; otherwise the value is moved out.
    if (!r) {
        std::fprintf(stderr, "read failed: %s\n", r.error().c_str());
        fuzz::violated("a list a screen reads failed");
    }
    return std::move(*r);
}

// Reads every list a screen reads, as the commands do, and writes every JSON value out.
void read_everything(util::sql::Connection& conn) {
    // The canonical JSON of every data value is appended here only to run the serializer; the text
    // is not checked.
    std::string sink;
    auto debtors = must_read(debtors::get_debtors(conn, kOrg));
    // Searches with empty text, one letter and a control character.
    for (const char* query : {"", "a", "\x01"}) must_read(debtors::search_debtors(conn, kOrg, query));
    (void)must_read(debtors::get_debtor_count(conn, kOrg));
    (void)must_read(dashboard::get_dashboard_stats(conn, kOrg));
    // For each listed debtor, its detail record and its debts, actions and communications are
    // read.
    for (const auto& d : debtors) {
        util::append_canonical_json(sink, d.data);
        (void)must_read(debtors::get_debtor(conn, kOrg, d.id));
        for (const auto& debt : must_read(debts::get_debts(conn, kOrg, d.id))) util::append_canonical_json(sink, debt.data);
        for (const auto& a : must_read(actions::get_actions(conn, kOrg, d.id))) util::append_canonical_json(sink, a.data);
        for (const auto& c : must_read(communications::get_communications(conn, kOrg, d.id)))
            util::append_canonical_json(sink, c.data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Database& db = database();
    // Empties the shared database first, so earlier inputs leave no events, clocks or rows behind.
    db.reset();
    FuzzedDataProvider provider(data, size);
    Gen g(provider);
    // Both values carry across the up to three messages of one input, because the tables are not
    // emptied between messages.
    std::int64_t accepted_total = 0;
    std::int64_t last_clock = 0;
    // At most three messages, ending early once the input is used up.
    for (int message = 0; message < 3 && !g.done(); ++message) {
        std::vector<Bytes> records;
        // Zero to eight records; a message with none is still sealed and ingested, and it must
        // give zero outcomes.
        auto n = provider.ConsumeIntegralInRange<int>(0, 8);
        for (int i = 0; i < n && !g.done(); ++i) records.push_back(make_record(g));
        util::UuidBytes message_id{};
        // Only the first byte of the message id varies, set to the message's index, so the
        // messages of one input carry distinct ids.
        message_id[0] = static_cast<std::uint8_t>(message);
        auto frame = sync_handshake::encode_sync_message(fuzz::kKey, message_id, records);
        // Encoding the generated records under the fuzz key is required to succeed for any
        // generated values.
        FUZZ_CHECK(frame.has_value());
        auto result = sync_pipeline::ingest_sync_message(db.conn, kOrg, fuzz::kKey, *frame);
        if (result) {
            // One outcome per record sent, whatever the mix of accepted, rejected and known.
            FUZZ_CHECK(result->outcomes.size() == records.size());
            // Each bool adds 1 for an Accepted outcome, so the outcomes Accepted, Rejected,
            // Accepted add 2.
            for (const auto& o : result->outcomes) accepted_total += o.outcome == sync_pipeline::OutcomeCode::Accepted;
            // Every accepted event is stored once; rejected and known ones leave nothing.
            FUZZ_CHECK(db.single_int("SELECT COUNT(*) FROM sync_events") == accepted_total);
        } else {
            // Only a failure that no event content can cause ends a message; none can happen here.
            std::fprintf(stderr, "ingest failed: %s\n", result.error().c_str());
            fuzz::violated("a message ended without outcomes");
        }
        const std::int64_t clock = db.single_int("SELECT logical_clock FROM sync_state");
        // The clock may stay or rise between messages but must not fall, and it must stay within
        // kClockLimit: after a clock of 5, the next message must leave 5 or more.
        FUZZ_CHECK(clock >= last_clock && static_cast<std::uint64_t>(clock) <= kClockLimit);
        last_clock = clock;
        // Every screen list is read after each message, so states part-way through an input are
        // read too.
        read_everything(db.conn);
    }
    return 0;
}
