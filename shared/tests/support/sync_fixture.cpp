/*
 * Builds test devices on their own databases, makes local writes that pair each row change with
 * its recorded change event in one write transaction, dumps synchronised state as comparable text,
 * and runs two sync sessions against each other. sync_pair opens a loopback TCP connection and
 * starts one session thread per device. It polls their Synced streaks until both reach three, one
 * session ends or the deadline passes, then raises both stop flags, joins and merges both errors.
 * stored_events, seal_message and make_event let a test read stored events back as wire records
 * and build sealed frames by hand under test_session_key.
 */
#include "support/sync_fixture.hpp"

#include "store/db.hpp"
#include "sync/pipeline.hpp"
#include "sync/session.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/handshake.hpp"
#include "sync/wire/payloads.hpp"
#include "sync/wire/sync_message.hpp"
#include "util/encoding.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace sync_test {

namespace {

// Turns a failed status into an exception carrying the step name and the error text, so a failing
// helper ends the test with context instead of returning.
void check(const util::Status& s, const char* what) {
    if (!s) throw std::runtime_error(std::string(what) + ": " + s.error());
}

// Any entity name other than "debtor" or "action" falls through to "communications", so an
// unexpected name still yields a table name rather than an error.
std::string_view table_of(const std::string& entity) {
    if (entity == "debtor") return "debtors";
    if (entity == "action") return "actions";
    return "communications";
}

template <class F>
void write(Device& d, F&& body) {
    // The row change and its change event run inside this one transaction on the application
    // connection; body can signal failure only by throwing, because the lambda itself always
    // returns success.
    auto r = util::sql::write_transaction(d.app, [&]() -> util::Status {
        body();
        return {};
    });
    check(r, "local write");
}

void record(Device& d, std::string_view type, std::string_view entity, const std::string& id,
            const util::Bytes& payload, const std::vector<std::string>& fields) {
    // Runs on the application connection inside the caller's transaction; fields names the fields
    // the event touches, and any error becomes an exception.
    auto r = sync_events::record_sync_event(d.app, d.org, type, entity, id, payload, fields);
    if (!r) throw std::runtime_error("record_sync_event: " + r.error());
}

// Binds args in order to parameters 1, 2, 3 and so on: run(c, "UPDATE t SET x = ?1 WHERE id = ?2",
// v, id) binds v to 1 and id to 2. util::Bytes go through bind_blob and every other type through
// the overloaded bind.
template <class... A>
void run(util::sql::Connection& conn, std::string_view sql, const A&... args) {
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error("prepare: " + st.error());
    int i = 0;
    // i is incremented before binding because SQLite parameter indices start at 1, and the fold
    // below calls this lambda for the arguments left to right.
    auto bind = [&](const auto& v) {
        ++i;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, util::Bytes>) check(st->bind_blob(i, v), "bind");
        else check(st->bind(i, v), "bind");
    };
    (bind(args), ...);
    check(st->run(), "run");
}

}  // namespace

std::pair<int, int> loopback_pair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below writes the chosen port back into
    // addr, which the client then connects to.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("loopback listener");
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // connect can complete before accept runs because listen has queued the incoming connection.
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("loopback connect");
    // Only one connection is needed, so the listener is closed as soon as it has been accepted.
    int server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (server < 0) throw std::runtime_error("loopback accept");
    return {client, server};
}

// Every call builds the same StorageConfig from dir and the same fixed 64-character key, which is
// how Device gets two connections over one directory.
util::sql::Connection open_db(const std::filesystem::path& dir) {
    StorageConfig cfg;
    cfg.base_dir = dir;
    auto conn = db::init_db(cfg, std::string(64, 'a'));
    if (!conn) throw std::runtime_error("init_db: " + conn.error());
    return std::move(*conn);
}

// app is opened first because ensure_sync_state works on it; engine is a second connection under
// the same directory, and the device id it returns becomes id.
Device::Device(std::string organization) : org(std::move(organization)) {
    app = open_db(dir.path());
    engine = open_db(dir.path());
    auto dev = sync_events::ensure_sync_state(app, org);
    if (!dev) throw std::runtime_error("ensure_sync_state: " + dev.error());
    id = *dev;
}

// created_at and updated_at both bind ?8, so a new debtor starts with equal timestamps; the event
// lists the five synchronised fields.
std::string create_debtor(Device& d, const std::string& name, const std::string& surname,
                          std::optional<std::string> email, std::optional<std::string> phone, const std::string& data) {
    // The id is generated before the transaction so it can be used in both the row and the event
    // and then returned.
    std::string id = util::uuid_v4();
    write(d, [&] {
        std::string now = util::rfc3339_now();
        run(d.app,
            "INSERT INTO debtors (id, organization_id, name, surname, email, phone, data, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
            id, d.org, name, surname, email, phone, data, now);
        record(d, sync_events::kDebtorCreated, sync_events::kEntityDebtor, id,
               sync_events::encode_debtor_created(name, surname, email, phone, data),
               {"name", "surname", "email", "phone", "data_json"});
    });
    return id;
}

// data is fixed to '{}' in both the row and the event, and assigned_to and due_date stay null in
// the row and nullopt in the payload.
std::string create_action(Device& d, const std::string& debtor_id, const std::string& type, const std::string& status,
                          std::optional<std::string> description) {
    std::string id = util::uuid_v4();
    write(d, [&] {
        std::string now = util::rfc3339_now();
        run(d.app,
            "INSERT INTO actions (id, debtor_id, type, status, description, data, created_at, updated_at) VALUES "
            "(?1, ?2, ?3, ?4, ?5, '{}', ?6, ?6)",
            id, debtor_id, type, status, description, now);
        // The encoder takes an optional view, so the owned optional string is turned into one;
        // desc points into description, which lives until encoding returns.
        std::optional<std::string_view> desc;
        if (description) desc = *description;
        record(d, sync_events::kActionCreated, sync_events::kEntityAction, id,
               sync_events::encode_action_created(debtor_id, type, status, std::nullopt, std::nullopt, desc, "{}"),
               {"debtor_id", "action_type", "status", "assigned_to", "due_date", "description", "data_json"});
    });
    return id;
}

// created_by is fixed to 'user-1' in both the row and the payload; the table has no updated_at,
// and the event's field list leaves out created_by.
std::string log_communication(Device& d, const std::string& debtor_id, const std::string& type,
                              const std::string& direction, const std::string& content) {
    std::string id = util::uuid_v4();
    write(d, [&] {
        std::string now = util::rfc3339_now();
        run(d.app,
            "INSERT INTO communications (id, debtor_id, type, direction, content, created_by, data, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'user-1', '{}', ?6)",
            id, debtor_id, type, direction, content, now);
        record(d, sync_events::kCommunicationLogged, sync_events::kEntityCommunication, id,
               sync_events::encode_communication_logged(debtor_id, type, direction, content, std::nullopt, "user-1"),
               {"debtor_id", "communication_type", "direction", "content"});
    });
    return id;
}

// Each (field, value) pair runs its own UPDATE, and all pairs then go into one entity-updated
// event. For a debtor with {{"name","Ann"},{"email",nullopt}}, two UPDATEs run and one event
// carries both changes and both names. A field that map_field_column does not know throws and ends
// the write.
void update_entity(Device& d, const std::string& entity, const std::string& id, const Fields& fields) {
    write(d, [&] {
        std::vector<sync_events::ChangeRecord> changes;
        std::vector<std::string> names;
        for (const auto& [field, value] : fields) {
            auto column = sync_pipeline::map_field_column(entity, field);
            if (!column) throw std::runtime_error(column.error());
            // The column is formatted into the statement text because SQL identifiers cannot be
            // bound as parameters; only the value and id are bound.
            run(d.app, fmt::format("UPDATE {} SET {} = ?1 WHERE id = ?2", table_of(entity), *column), value, id);
            changes.push_back({field, value});
            names.push_back(field);
        }
        record(d, sync_events::kEntityUpdated, entity, id, sync_events::encode_entity_updated(changes), names);
    });
}

// An upsert on (organization_id, connector_code): enabling a code a second time overwrites tier,
// credential and configuration and sets ENABLED again, while the first row's id and created_at
// stay. The event is keyed by the connector code rather than the row id, carries the time in Unix
// milliseconds and has an empty field list.
void enable_connector(Device& d, const std::string& code, const std::string& tier, const std::string& credential,
                      const std::string& configuration) {
    write(d, [&] {
        std::string now = util::rfc3339_now();
        util::Bytes cred(credential.begin(), credential.end());
        run(d.app,
            "INSERT INTO local_connectors (id, connector_code, organization_id, tier, status, credential_value, "
            "configuration, source_device_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'ENABLED', ?5, ?6, "
            "'local-device', ?7, ?7) ON CONFLICT(organization_id, connector_code) DO UPDATE SET tier = "
            "excluded.tier, status = 'ENABLED', credential_value = excluded.credential_value, configuration = "
            "excluded.configuration, source_device_id = 'local-device', updated_at = excluded.updated_at",
            util::uuid_v4(), code, d.org, tier, cred, configuration, now);
        record(d, sync_events::kConnectorEnabled, sync_events::kEntityConnector, code,
               sync_events::encode_connector_enabled(code, tier, cred, configuration,
                                                     static_cast<std::uint64_t>(util::unix_millis_now())),
               {});
    });
}

// The row is kept but emptied: DISABLED status, empty tier and configuration, and an empty
// credential blob. If no row matches, the UPDATE changes nothing, but the event is still recorded.
void disable_connector(Device& d, const std::string& code) {
    write(d, [&] {
        run(d.app,
            "UPDATE local_connectors SET status = 'DISABLED', tier = '', credential_value = X'', configuration = '', "
            "source_device_id = 'local-device', updated_at = ?1 WHERE organization_id = ?2 AND connector_code = ?3",
            util::rfc3339_now(), d.org, code);
        record(d, sync_events::kConnectorDisabled, sync_events::kEntityConnector, code,
               sync_events::encode_connector_disabled(code, static_cast<std::uint64_t>(util::unix_millis_now())), {});
    });
}

// Each of the six queries is written as a "# " line with its text, then one line per row with
// columns joined by '|'. Every query has an ORDER BY, so two databases with the same content give
// identical text, and blobs go through hex() so they stay printable.
std::string synced_state(util::sql::Connection& conn) {
    static const char* queries[] = {
        "SELECT id, name, surname, email, phone, data, deleted FROM debtors ORDER BY id",
        "SELECT id, debtor_id, type, status, assigned_to, due_date, description, data, deleted FROM actions ORDER BY id",
        "SELECT id, debtor_id, type, direction, content, deleted FROM communications ORDER BY id",
        "SELECT organization_id, connector_code, tier, status, hex(credential_value), configuration FROM "
        "local_connectors ORDER BY organization_id, connector_code",
        "SELECT entity_type, entity_id, field_name, winning_event_id, winning_logical_clock, hex(winning_device_id), "
        "winning_sequence FROM entity_field_state ORDER BY entity_type, entity_id, field_name",
        "SELECT id FROM sync_events ORDER BY id",
    };
    std::string out;
    for (const char* q : queries) {
        auto st = conn.prepare(q);
        if (!st) throw std::runtime_error("dump: " + st.error());
        out += "# ";
        out += q;
        out += '\n';
        for (;;) {
            auto row = st->step();
            if (!row) throw std::runtime_error("dump: " + row.error());
            if (!*row) break;
            for (int i = 0; i < st->column_count(); ++i) {
                if (i) out += '|';
                // NULL is written as <null> so that it stays distinct from an empty string.
                out += st->column_is_null(i) ? std::string("<null>") : st->column_text(i);
            }
            out += '\n';
        }
    }
    return out;
}

// Fills a PairOptions with the two durations and leaves every other option at its default.
util::Status sync_pair(Device& a, Device& b, std::chrono::seconds timeout,
                       std::chrono::milliseconds read_timeout) {
    PairOptions options;
    options.timeout = timeout;
    options.read_timeout = read_timeout;
    return sync_pair(a, b, options);
}

util::Status sync_pair(Device& a, Device& b, const PairOptions& options) {
    auto [fa, fb] = loopback_pair();
    // Extra descriptors keep the connection open until both sessions have returned, so the side
    // that stops first does not make the other one fail on a closed connection.
    const int keep[2] = {::dup(fa), ::dup(fb)};
    // One key is copied into each session, so both sides encrypt and check frames under the same
    // secret.
    const auto key = test_session_key();
    // State each session thread shares with the polling loop: synced_streak counts consecutive
    // Synced reports and resets on any other status, stop is the session's stop flag, and ended is
    // set once the thread is done. result is written by the thread and read only after join.
    struct Side {
        Device& dev;
        Device& peer;
        int fd;
        std::atomic<int> synced_streak{0};
        std::atomic<bool> stop{false};
        std::atomic<bool> ended{false};
        util::Status result;
    };
    // Device a takes the client end and b the server end; each side's peer is the other device,
    // whose id becomes the expected peer id.
    Side sides[2] = {{a, b, fa, {}, {}, {}, {}}, {b, a, fb, {}, {}, {}, {}}};
    std::vector<std::thread> threads;
    for (Side& s : sides) {
        // Only the first side's transport may be wrapped, so a test can watch or drop that
        // device's frames alone.
        const bool first = &s == &sides[0];
        threads.emplace_back([&s, &key, &options, first] {
            auto tcp = std::make_unique<sync_transport::TcpFrameTransport>(s.fd);
            // If the read timeout cannot be set, the thread records the error and ends without
            // starting a session, which also ends the polling loop.
            if (auto t = sync_transport::set_read_timeout(*tcp, options.read_timeout); !t) {
                s.result = std::unexpected(t.error());
                s.ended = true;
                return;
            }
            std::unique_ptr<sync_transport::FrameTransport> transport = std::move(tcp);
            if (first && options.wrap_first) transport = options.wrap_first(std::move(transport));
            // The session is built as already established, with no handshake run here: the peer id
            // is the other device's id and the key is the shared test key.
            sync_handshake::EstablishedSession session{
                util::Bytes(s.peer.id.begin(), s.peer.id.end()), std::move(transport), util::SecretBytes(key)};
            // The session works on the engine connection, and the status callback keeps
            // synced_streak up to date for the loop below.
            sync_engine::SessionContext ctx{s.dev.engine, s.dev.org, s.dev.id, s.stop,
                                            [&s](sync_engine::SessionStatus st) {
                                                if (st == sync_engine::SessionStatus::Synced) ++s.synced_streak;
                                                else s.synced_streak = 0;
                                            },
                                            {}, options.resend_after};
            s.result = sync_engine::run_sync_session(std::move(session), ctx);
            s.ended = true;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::string failure;
    for (;;) {
        // Once a session has ended, waiting longer would not bring convergence; its error, if any,
        // is collected after the join.
        if (sides[0].ended || sides[1].ended) break;
        // Needing three Synced reports in a row from both sides means any other status in between
        // restarts that side's count.
        if (sides[0].synced_streak >= 3 && sides[1].synced_streak >= 3) break;
        if (std::chrono::steady_clock::now() > deadline) {
            failure = "sync_pair: no convergence before the time-out";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Both stop flags are raised before joining, and both threads are joined before the kept
    // descriptors are closed, so neither session sees the connection close while it still runs.
    for (Side& s : sides) s.stop = true;
    for (auto& t : threads) t.join();
    for (int fd : keep) ::close(fd);
    // Both texts: the side that failed first is not always the one that noticed first.
    for (int i = 0; i < 2; ++i)
        if (!sides[i].result)
            failure += (failure.empty() ? "" : "; ") + std::string(i == 0 ? "first: " : "second: ") +
                       sides[i].result.error();
    // A deadline miss and session errors are reported together, joined by "; ".
    if (!failure.empty()) return std::unexpected(failure);
    return {};
}

// The same 32 bytes are returned on every call, so frames from seal_message open under the key
// sync_pair gives its sessions.
std::vector<std::uint8_t> test_session_key() { return std::vector<std::uint8_t>(32, 0x5a); }

// where is inserted into the SQL text as given; the default "1" matches every row. Rows come back
// in rowid order, with type names turned back into wire codes.
std::vector<sync_parse::EventRecord> stored_events(util::sql::Connection& conn, const std::string& where) {
    auto st = conn.prepare(
        "SELECT id, device_id, sequence, logical_clock, event_type, entity_type, entity_id, created_at, payload "
        "FROM sync_events WHERE " +
        where + " ORDER BY rowid");
    if (!st) throw std::runtime_error("stored_events: " + st.error());
    std::vector<sync_parse::EventRecord> out;
    for (;;) {
        auto row = st->step();
        if (!row) throw std::runtime_error("stored_events: " + row.error());
        if (!*row) break;
        sync_parse::EventRecord e;
        e.event_id = *util::parse_uuid(st->column_text(0));
        e.device_id = st->column_blob(1);
        e.sequence = static_cast<std::uint64_t>(st->column_int64(2));
        e.logical_clock = static_cast<std::uint64_t>(st->column_int64(3));
        e.event_type = static_cast<std::uint16_t>(*sync_wire::event_type_from_name(st->column_text(4)));
        e.entity_type = static_cast<std::uint8_t>(*sync_wire::entity_type_from_name(st->column_text(5)));
        auto eid = st->column_text(6);
        e.entity_id.assign(eid.begin(), eid.end());
        auto t = util::parse_rfc3339(st->column_text(7));
        // Turns RFC 3339 text into Unix milliseconds, for example seconds 1 and nanos 250'000'000
        // give 1250; text that does not parse gives 0.
        e.created_at = t ? static_cast<std::uint64_t>(t->seconds * 1000 + t->nanos / 1'000'000) : 0;
        e.payload = st->column_blob(8);
        out.push_back(std::move(e));
    }
    return out;
}

// Encodes each record, then seals them under test_session_key with a fresh v7 message id; an
// encoding failure throws.
util::Bytes seal_message(const std::vector<sync_parse::EventRecord>& records) {
    std::vector<util::Bytes> encoded;
    for (const auto& r : records) encoded.push_back(sync_handshake::encode_event_record(r));
    auto frame = sync_handshake::encode_sync_message(test_session_key(), *util::parse_uuid(util::uuid_v7()), encoded);
    if (!frame) throw std::runtime_error("seal: " + frame.error());
    return *frame;
}

// The caller chooses sequence and clock, so a test can build events out of order, repeated or
// conflicting; the id is a fresh v7 UUID and created_at is now in milliseconds.
sync_parse::EventRecord make_event(const std::vector<std::uint8_t>& device, std::uint64_t sequence,
                                   std::uint64_t clock, std::uint16_t event_type, std::uint8_t entity_type,
                                   const std::string& entity_id, util::Bytes payload) {
    sync_parse::EventRecord e;
    e.event_id = *util::parse_uuid(util::uuid_v7());
    e.device_id = device;
    e.sequence = sequence;
    e.logical_clock = clock;
    e.event_type = event_type;
    e.entity_type = entity_type;
    e.entity_id.assign(entity_id.begin(), entity_id.end());
    e.created_at = static_cast<std::uint64_t>(util::unix_millis_now());
    e.payload = std::move(payload);
    return e;
}

}  // namespace sync_test
