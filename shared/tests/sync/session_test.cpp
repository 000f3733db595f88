// Sync sessions between real devices over loopback TCP: convergence, batches, acknowledgements
// and the errors that end a session.
#include <gtest/gtest.h>

#include "store/actions.hpp"
#include "store/communications.hpp"
#include "store/connectors/local_record.hpp"
#include "store/debtors.hpp"
#include "store/sync_events.hpp"
#include "support/sync_fixture.hpp"
#include "support/vm_steps.hpp"
#include "sync/delivery.hpp"
#include "sync/pipeline.hpp"
#include "sync/session.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/frames.hpp"
#include "sync/wire/handshake.hpp"
#include "sync/wire/payloads.hpp"
#include "sync/wire/sync_message.hpp"
#include "util/encoding.hpp"
#include "util/result.hpp"
#include "util/uuid.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

using namespace sync_engine;
using sync_test::Device;

namespace {

std::int64_t count(util::sql::Connection& c, const std::string& sql) { return c.query_int64(sql).value(); }

std::int64_t max_sequence(Device& d) {
    return count(d.engine, "SELECT coalesce(max(sequence), 0) FROM sync_events WHERE device_id = x'" +
                               util::to_hex(d.id) + "'");
}

// Writes of one device: debtors with actions and communications, edits and a soft delete.
struct Written {
    std::vector<std::string> debtors;
};
Written local_work(Device& d, const std::string& tag, int n) {
    Written w;
    for (int i = 0; i < n; ++i) {
        auto id = sync_test::create_debtor(d, tag + std::to_string(i), "S", tag + "@x");
        w.debtors.push_back(id);
        auto action = sync_test::create_action(d, id, "CALL", "PENDING", "call " + tag);
        sync_test::log_communication(d, id, "NOTE", "OUTBOUND", "note " + tag);
        sync_test::update_entity(d, "action", action, {{"status", "COMPLETED"}, {"assigned_to", tag}});
        if (i % 3 == 0) sync_test::update_entity(d, "debtor", id, {{"phone", std::nullopt}, {"surname", "T" + tag}});
        if (i % 4 == 1) sync_test::update_entity(d, "debtor", id, {{"deleted", "true"}});
    }
    return w;
}

}  // namespace

TEST(SyncSession, PeerIdText) {
    struct Case { std::vector<std::uint8_t> id; const char* text; };
    std::vector<std::uint8_t> seq16(16), seq17(17), seq15(15);
    for (std::size_t i = 0; i < 17; ++i) {
        if (i < 16) seq16[i] = static_cast<std::uint8_t>(i + 1);
        seq17[i] = static_cast<std::uint8_t>(i + 1);
        if (i < 15) seq15[i] = static_cast<std::uint8_t>(i + 1);
    }
    const Case cases[] = {
        {seq16, "01020304-0506-0708-090a-0b0c0d0e0f10"},
        {seq17, "01020304-0506-0708-090a-0b0c0d0e0f10"},
        {seq15, "01020304-0506-0708-090a-0b0c0d0e0f00"},
        {{}, "00000000-0000-0000-0000-000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_id_text(c.id), c.text);
}

// Two devices with their own writes, including concurrent edits of the same fields and
// connectors, converge; a third device reached through one of them converges too.
TEST(SyncSession, DevicesConvergeAndThirdDeviceFollows) {
    Device a, b, c;
    auto wa = local_work(a, "a", 6);
    auto wb = local_work(b, "b", 5);
    sync_test::enable_connector(a, "SMS", "TIER1", "key-a");
    {
        auto synced = sync_test::sync_pair(a, b);
        ASSERT_TRUE(synced) << synced.error();
    }
    EXPECT_EQ(sync_test::synced_state(a.engine), sync_test::synced_state(b.engine));

    // Concurrent edits of the same fields on both devices, then another exchange.
    const std::string shared = wa.debtors[1];
    sync_test::update_entity(a, "debtor", shared, {{"name", "from-a"}, {"email", "a@edit"}});
    sync_test::update_entity(b, "debtor", shared, {{"name", "from-b"}});
    sync_test::update_entity(b, "debtor", shared, {{"email", "b@edit"}});
    sync_test::disable_connector(b, "SMS");
    sync_test::enable_connector(a, "SMS", "TIER2", "key-a2");
    sync_test::enable_connector(b, "MAIL", "TIER1", "key-b");
    {
        auto synced = sync_test::sync_pair(b, a);
        ASSERT_TRUE(synced) << synced.error();
    }
    const std::string state = sync_test::synced_state(a.engine);
    EXPECT_EQ(sync_test::synced_state(b.engine), state);
    // The concurrent name edits: the column holds the value of the recorded winner on both.
    {
        auto winner_device = a.engine.query_text(
            "SELECT lower(hex(winning_device_id)) FROM entity_field_state WHERE entity_id = '" + shared +
            "' AND field_name = 'name'");
        ASSERT_TRUE(winner_device);
        const bool a_won = *winner_device == util::to_hex(a.id);
        for (Device* dev : {&a, &b})
            EXPECT_EQ(dev->engine.query_text("SELECT name FROM debtors WHERE id = '" + shared + "'").value(),
                      a_won ? "from-a" : "from-b");
    }
    EXPECT_EQ(count(a.engine, "SELECT count(*) FROM sync_events"), count(b.engine, "SELECT count(*) FROM sync_events"));
    EXPECT_EQ(count(a.engine, "SELECT count(*) FROM pending_events"), 0);

    {
        auto synced = sync_test::sync_pair(c, b);
        ASSERT_TRUE(synced) << synced.error();
    }
    EXPECT_EQ(sync_test::synced_state(c.engine), state);

    // Acknowledgements moved the delivery state to the last sequence of each origin.
    for (Device* origin : {&a, &b}) {
        EXPECT_EQ(load_watermark(a.engine, a.id, b.id, origin->id), max_sequence(*origin));
        EXPECT_EQ(load_watermark(b.engine, b.id, a.id, origin->id), max_sequence(*origin));
        EXPECT_EQ(load_watermark(b.engine, b.id, c.id, origin->id), max_sequence(*origin));
        EXPECT_TRUE(load_gap_set(b.engine, b.id, c.id, origin->id).empty());
    }
    EXPECT_EQ(count(b.engine, "SELECT count(*) FROM sync_peers"), 2);

    // Every delivery order of the same events gives the same state on a fresh device.
    auto events = sync_test::stored_events(a.engine);
    std::mt19937 rng(11);
    for (int round = 0; round < 3; ++round) {
        std::shuffle(events.begin(), events.end(), rng);
        Device d;
        for (std::size_t i = 0; i < events.size(); i += 7) {
            std::vector<sync_parse::EventRecord> part(events.begin() + i,
                                                      events.begin() + std::min(events.size(), i + 7));
            auto r = sync_pipeline::ingest_sync_message(d.engine, d.org, sync_test::test_session_key(),
                                                        sync_test::seal_message(part));
            ASSERT_TRUE(r) << r.error();
        }
        EXPECT_EQ(sync_test::synced_state(d.engine), state) << "round " << round;
    }
}

// The same through the application's own record operations (their row texts and payloads).
TEST(SyncSession, RecordOperationsConverge) {
    Device a, b;
    auto must = [](const auto& r) {
        ASSERT_TRUE(r) << r.error();
    };
    DebtorInput in{"Ada", "Lovelace", "ada@x", std::nullopt, nlohmann::json{{"ref", "A-1"}, {"n", 2.5}}};
    auto debtor = debtors::insert_debtor(a.app, a.org, in);
    must(debtor);
    auto action = actions::insert_action(a.app, a.org, ActionInput{debtor->id, "CALL", std::nullopt, "agent",
                                                                   "2024-03-01", "call her", nlohmann::json::object()});
    must(action);
    must(communications::insert_communication(
        a.app, a.org, CommunicationInput{debtor->id, "CALL", "INBOUND", "hello", 42, std::nullopt}, "user-a"));
    connectors::local_record::LocalConnectorRecord sms{"SMS", "TIER1", "ENABLED", {1, 2, 3}, "{}"};
    must(connectors::local_record::write_local_connector_credential(a.app, a.org, "local-device", sms));
    {
        auto synced = sync_test::sync_pair(a, b);
        ASSERT_TRUE(synced) << synced.error();
    }
    // Concurrent edits on both sides, a soft delete and a connector change.
    in.name = "Ada A";
    must(debtors::update_debtor(a.app, a.org, debtor->id, in));
    in.name = "Ada B";
    in.phone = "+1";
    must(debtors::update_debtor(b.app, b.org, debtor->id, in));
    must(actions::update_action(b.app, b.org, action->id, ActionInput{debtor->id, "VISIT", "COMPLETED", std::nullopt,
                                                                      std::nullopt, "done", std::nullopt}));
    auto other = debtors::insert_debtor(b.app, b.org, DebtorInput{"Grace", "Hopper", std::nullopt, std::nullopt, {}});
    must(other);
    must(debtors::delete_debtor(b.app, b.org, other->id));
    must(connectors::local_record::disable_local_connector(b.app, b.org, "local-device", "SMS"));
    {
        auto synced = sync_test::sync_pair(b, a);
        ASSERT_TRUE(synced) << synced.error();
    }
    const std::string state = sync_test::synced_state(a.engine);
    EXPECT_EQ(sync_test::synced_state(b.engine), state);
    EXPECT_EQ(count(a.engine, "SELECT count(*) FROM debtors WHERE deleted = 'true'"), 1);
    EXPECT_EQ(count(a.engine, "SELECT count(*) FROM local_connectors WHERE status = 'DISABLED'"), 1);
    EXPECT_EQ(count(a.engine, "SELECT count(*) FROM pending_events"), 0);
}

// Ten batches one way, answered and offered back while the sender goes on: what either side has
// queued for the other must stay bounded, or both ends end up blocked in sending.
TEST(SyncSession, ManyBatchesOneWayDoNotPileUp) {
    Device a, b;
    std::vector<DebtorInput> inputs;
    for (int i = 0; i < 1000; ++i)
        inputs.push_back(DebtorInput{"N" + std::to_string(i), "S", std::nullopt, std::nullopt, nlohmann::json::object()});
    ASSERT_TRUE(debtors::bulk_insert_debtors(a.app, a.org, inputs));
    auto synced = sync_test::sync_pair(a, b, std::chrono::seconds(600));
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(count(b.engine, "SELECT count(*) FROM debtors"), 1000);
    EXPECT_EQ(sync_test::synced_state(a.engine), sync_test::synced_state(b.engine));
}

TEST(SyncSession, BatchSkipsAcknowledgedGapsAndCountsPending) {
    Device a;
    const std::vector<std::uint8_t> peer(16, 0x42);
    for (int i = 0; i < 150; ++i) sync_test::create_debtor(a, "n" + std::to_string(i), "s");
    GapSet gaps{7, 8};
    for (std::int64_t s = 20; s < 70; ++s) gaps.insert(s);
    ASSERT_TRUE(save_delivery_state(a.engine, a.id, peer, a.id, a.org, 5, gaps));

    auto batch = build_outgoing_batch(a.engine, a.id, peer);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_EQ(batch->size(), 93u);  // 150 - 5 acknowledged below the watermark - 52 in the gap set
    std::vector<std::uint64_t> sequences;
    for (const auto& rec : *batch) {
        auto decoded = sync_parse::decode_event_record(rec);
        ASSERT_TRUE(decoded);
        sequences.push_back(decoded->sequence);
    }
    EXPECT_EQ(sequences.front(), 6u);
    EXPECT_TRUE(std::is_sorted(sequences.begin(), sequences.end()));
    for (auto s : sequences) EXPECT_FALSE(gaps.contains(static_cast<std::int64_t>(s))) << s;
    EXPECT_EQ(count_pending_events(a.engine, a.id, peer).value(), 93);
    EXPECT_TRUE(has_pending_events(a.engine, a.id, peer).value());

    // With more unacknowledged events than fit, the batch still fills up past the gaps.
    for (int i = 0; i < 20; ++i) sync_test::create_debtor(a, "m" + std::to_string(i), "s");
    EXPECT_EQ(build_outgoing_batch(a.engine, a.id, peer)->size(), 100u);
}

namespace {

// n events of device d with sequences 1..n, written directly in one transaction.
void insert_events(Device& d, int n) {
    ASSERT_TRUE(d.engine.exec("BEGIN IMMEDIATE"));
    auto st = d.engine.prepare(
        "INSERT INTO sync_events (id, organization_id, device_id, event_type, entity_type, entity_id, payload, "
        "sequence, logical_clock, created_at, local_received_at) VALUES (?1, 'ORG', ?2, 'DEBTOR_CREATED', "
        "'debtor', 'x', x'00', ?3, ?3, '2024-03-01T10:00:00+00:00', '2024-03-01T10:00:00+00:00')");
    ASSERT_TRUE(st);
    for (int i = 1; i <= n; ++i) {
        ASSERT_TRUE(st->bind(1, util::uuid_v4()));
        ASSERT_TRUE(st->bind_blob(2, d.id));
        ASSERT_TRUE(st->bind(3, std::int64_t{i}));
        ASSERT_TRUE(st->run());
        st->reset();
    }
    st = {};
    ASSERT_TRUE(d.engine.exec("COMMIT"));
}

}  // namespace

// What a cycle reads to find the next batch and whether anything is pending is the same database
// work whether 100 or 20,000 events lie below the watermark, and whether 150 or 20,000 lie above
// it: indexed reads, never a pass over the stored events.
TEST(SyncSession, BatchAndPendingCheckDoNotGrowWithTheStoredEvents) {
    const std::vector<std::uint8_t> peer(16, 0x42);
    auto steps = [&](int acknowledged, int unacknowledged) -> long {
        Device a;
        insert_events(a, acknowledged + unacknowledged);
        EXPECT_TRUE(save_delivery_state(a.engine, a.id, peer, a.id, a.org, acknowledged, {}));
        auto cycle_reads = [&] {
            auto batch = build_outgoing_batch(a.engine, a.id, peer);
            EXPECT_TRUE(batch && batch->size() == 100u);
            EXPECT_TRUE(has_pending_events(a.engine, a.id, peer).value());
        };
        cycle_reads();  // statements prepared, schema read
        VmSteps counted(a.engine);
        cycle_reads();
        return counted.count();
    };
    const long small = steps(100, 150);
    EXPECT_LT(steps(20000, 150), small * 5 / 4) << "history below the watermark";
    EXPECT_LT(steps(100, 20000), small * 5 / 4) << "backlog above the watermark";
}

namespace {

// A session's transport that notes the sequence of every record the session sends and loses the
// acknowledgements it receives whose number (from 0, in arrival order) is listed, as a link that
// dropped them would.
class LossyTransport final : public sync_transport::FrameTransport {
public:
    LossyTransport(std::unique_ptr<sync_transport::FrameTransport> inner, std::set<int> lost_acks,
                   std::map<std::int64_t, int>& sends)
        : inner_(std::move(inner)), lost_(std::move(lost_acks)), sends_(sends) {}
    util::Status send_frame(std::span<const std::uint8_t> frame) override {
        if (util::get_u16(frame.data()) == sync_wire::code(sync_wire::MessageType::SyncMessage)) {
            auto plain = sync_handshake::open_sync_message(sync_test::test_session_key(), frame);
            EXPECT_TRUE(plain);
            auto message = sync_parse::decode_sync_message(*plain);
            EXPECT_TRUE(message);
            for (const auto& r : message->records) ++sends_[static_cast<std::int64_t>(r.sequence)];
        }
        return inner_->send_frame(frame);
    }
    util::Result<std::optional<sync_transport::Frame>> try_recv_frame() override {
        auto r = inner_->try_recv_frame();
        if (r && *r && util::get_u16((*r)->data()) == sync_wire::code(sync_wire::MessageType::SyncAck) &&
            lost_.contains(acks_++))
            return std::optional<sync_transport::Frame>{};
        return r;
    }

private:
    std::unique_ptr<sync_transport::FrameTransport> inner_;
    std::set<int> lost_;
    std::map<std::int64_t, int>& sends_;
    int acks_ = 0;
};

}  // namespace

// Each event is sent once, although the peer's own batches (its offers of what it received) often
// arrive before the answers; a batch whose answer is lost is sent again, at once when a later
// batch is answered first, and after the answer's time otherwise; an answered batch never is.
TEST(SyncSession, OnlyABatchWhoseAnswerIsLostIsSentAgain) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        int events;
        std::set<int> lost_acks;  // the answers to the first device's batches that are lost
        std::chrono::milliseconds resend_after;
        std::int64_t again_from, again_to;  // the sequences sent twice
    };
    const Case cases[] = {
        {"nothing lost", 250, {}, 600s, 0, -1},
        {"the first answer lost, the next one arrives", 250, {0}, 600s, 1, 100},
        {"the only answer lost", 30, {0}, 3s, 1, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device a, b;
        std::vector<DebtorInput> inputs;
        for (int i = 0; i < c.events; ++i)
            inputs.push_back(DebtorInput{"N" + std::to_string(i), "S", std::nullopt, std::nullopt, {}});
        ASSERT_TRUE(debtors::bulk_insert_debtors(a.app, a.org, inputs));
        std::map<std::int64_t, int> sends;
        sync_test::PairOptions options;
        options.resend_after = c.resend_after;
        options.wrap_first = [&](std::unique_ptr<sync_transport::FrameTransport> t) {
            return std::make_unique<LossyTransport>(std::move(t), c.lost_acks, sends);
        };
        auto synced = sync_test::sync_pair(a, b, options);
        ASSERT_TRUE(synced) << synced.error();
        EXPECT_EQ(sync_test::synced_state(a.engine), sync_test::synced_state(b.engine));
        std::map<std::int64_t, int> expected;
        for (std::int64_t seq = 1; seq <= c.events; ++seq) expected[seq] = seq >= c.again_from && seq <= c.again_to ? 2 : 1;
        EXPECT_EQ(sends, expected);
    }
}

TEST(SyncSession, BatchStopsBeforeTheFrameLimit) {
    Device a;
    const std::vector<std::uint8_t> peer(16, 0x42);
    for (int i = 1; i <= 3; ++i) {
        auto st = a.engine.prepare(
            "INSERT INTO sync_events (id, organization_id, device_id, event_type, entity_type, entity_id, payload, "
            "sequence, logical_clock, created_at, local_received_at) VALUES (?1, 'ORG', ?2, 'DEBTOR_CREATED', "
            "'debtor', 'x', zeroblob(7000000), ?3, ?3, '2024-03-01T10:00:00+00:00', '2024-03-01T10:00:00+00:00')");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->bind(1, util::uuid_v4()));
        ASSERT_TRUE(st->bind_blob(2, a.id));
        ASSERT_TRUE(st->bind(3, std::int64_t{i}));
        ASSERT_TRUE(st->run());
    }
    auto batch = build_outgoing_batch(a.engine, a.id, peer);
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(batch->size(), 2u);
    auto decoded = sync_parse::decode_event_record(batch->front());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->created_at, 1709287200000u);
}

// Events a receiver refuses (here stored by a device that took them in before it checked
// received values: a clock at the limit, data that is no JSON, a required field set to nothing)
// are acknowledged and left behind; the session goes on and everything else converges.
TEST(SyncSession, RefusedEventsAreLeftBehindAndTheRestConverges) {
    Device a, b;
    sync_test::create_debtor(a, "Before", "A");
    const std::vector<std::uint8_t> origin(16, 0x77);
    const std::string victim = sync_test::create_debtor(a, "Victim", "A");
    const std::vector<sync_parse::EventRecord> hostile = {
        sync_test::make_event(origin, 1, std::uint64_t{1} << 62, 1, 1, util::uuid_v4(),
                              sync_events::encode_debtor_created("Clock", "Limit", std::nullopt, std::nullopt, "{}")),
        sync_test::make_event(origin, 2, 3, 1, 1, util::uuid_v4(),
                              sync_events::encode_debtor_created("Not", "Json", std::nullopt, std::nullopt, "{oops")),
        sync_test::make_event(origin, 3, 9, 2, 1, victim, sync_events::encode_entity_updated({{"name", std::nullopt}})),
    };
    for (const auto& e : hostile) {
        auto st = a.app.prepare(
            "INSERT INTO sync_events (id, organization_id, device_id, event_type, entity_type, entity_id, payload, "
            "sequence, logical_clock, created_at, local_received_at) VALUES (?1, ?2, ?3, ?4, 'debtor', ?5, ?6, ?7, ?8, "
            "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')");
        ASSERT_TRUE(st) << st.error();
        ASSERT_TRUE(st->bind(1, sync_pipeline::event_id_text(e.event_id)) && st->bind(2, a.org) &&
                    st->bind_blob(3, e.device_id) &&
                    st->bind(4, e.event_type == 1 ? "DEBTOR_CREATED" : "ENTITY_UPDATED") &&
                    st->bind(5, std::string(e.entity_id.begin(), e.entity_id.end())) && st->bind_blob(6, e.payload) &&
                    st->bind(7, static_cast<std::int64_t>(e.sequence)) &&
                    st->bind(8, static_cast<std::int64_t>(e.logical_clock)) && st->run());
    }
    sync_test::create_debtor(a, "After", "A");
    sync_test::create_debtor(b, "Other", "B");

    auto synced = sync_test::sync_pair(a, b);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(count(b.engine, "SELECT count(*) FROM sync_events WHERE device_id = x'" + util::to_hex(origin) + "'"), 0);
    EXPECT_EQ(b.engine.query_text("SELECT group_concat(name, ',') FROM (SELECT name FROM debtors ORDER BY name)").value_or(""),
              "After,Before,Other,Victim");
    EXPECT_LT(count(b.engine, "SELECT logical_clock FROM sync_state"), 100);
    // Acknowledged, so never offered again.
    EXPECT_EQ(count_pending_events(a.engine, a.id, std::vector<std::uint8_t>(b.id.begin(), b.id.end())).value(), 0);
}

TEST(SyncSession, AcknowledgementsAdvanceWhateverTheOutcome) {
    Device a;
    const std::vector<std::uint8_t> peer(16, 0x42);
    std::vector<util::UuidBytes> ids;
    for (int i = 0; i < 3; ++i) {
        sync_test::create_debtor(a, "n", "s");
    }
    for (const auto& e : sync_test::stored_events(a.engine)) ids.push_back(e.event_id);
    auto ack = [&](std::vector<sync_handshake::AckOutcome> outcomes) {
        auto frame = sync_handshake::encode_sync_ack(sync_test::test_session_key(), *util::parse_uuid(util::uuid_v7()),
                                                     outcomes);
        EXPECT_TRUE(frame);
        auto r = apply_sync_ack(a.engine, a.org, peer, sync_test::test_session_key(), *frame);
        EXPECT_TRUE(r) << r.error();
    };
    using O = sync_handshake::OutcomeCode;
    ack({{ids[2], O::Rejected}, {*util::parse_uuid(util::uuid_v4()), O::Accepted}});
    EXPECT_EQ(load_watermark(a.engine, a.id, peer, a.id), 0);
    EXPECT_EQ(format_gap_set(load_gap_set(a.engine, a.id, peer, a.id)), "3");
    ack({{ids[1], O::AlreadyKnown}, {ids[0], O::Accepted}});
    EXPECT_EQ(load_watermark(a.engine, a.id, peer, a.id), 3);
    EXPECT_EQ(format_gap_set(load_gap_set(a.engine, a.id, peer, a.id)), "");
    EXPECT_EQ(count_pending_events(a.engine, a.id, peer).value(), 0);
    EXPECT_FALSE(has_pending_events(a.engine, a.id, peer).value());
}

// One acknowledgement is saved whole or not at all: a save that fails part-way leaves the delivery
// state as it was, and the same acknowledgement applies once the database accepts it.
TEST(SyncSession, AcknowledgementIsSavedWholeOrNotAtAll) {
    Device a;
    const std::vector<std::uint8_t> peer(16, 0x42);
    for (int i = 0; i < 3; ++i) sync_test::create_debtor(a, "n", "s");
    std::vector<sync_handshake::AckOutcome> outcomes;
    for (const auto& e : sync_test::stored_events(a.engine))
        outcomes.push_back({e.event_id, sync_handshake::OutcomeCode::Accepted});
    auto frame = sync_handshake::encode_sync_ack(sync_test::test_session_key(), *util::parse_uuid(util::uuid_v7()),
                                                 outcomes);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(a.engine.exec("CREATE TEMP TRIGGER refuse_third BEFORE UPDATE ON main.sync_delivery "
                              "WHEN NEW.watermark = 3 BEGIN SELECT RAISE(ABORT, 'disk refused'); END"));
    auto failed = apply_sync_ack(a.engine, a.org, peer, sync_test::test_session_key(), *frame);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("disk refused"), std::string::npos) << failed.error();
    EXPECT_EQ(load_watermark(a.engine, a.id, peer, a.id), 0);
    EXPECT_FALSE(a.engine.in_transaction());
    ASSERT_TRUE(a.engine.exec("DROP TRIGGER refuse_third"));
    auto applied = apply_sync_ack(a.engine, a.org, peer, sync_test::test_session_key(), *frame);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(load_watermark(a.engine, a.id, peer, a.id), 3);
}

namespace {

// Runs one session against a raw loopback peer that the test drives with whole frames.
struct RawPeer {
    Device dev;
    int peer_fd = -1;
    std::atomic<bool> stop{false};
    util::Status result;
    std::thread thread;

    explicit RawPeer(std::vector<std::uint8_t> peer_id) {
        auto [session_fd, raw_fd] = sync_test::loopback_pair();
        peer_fd = raw_fd;
        thread = std::thread([this, fd = session_fd, peer_id] {
            auto t = std::make_unique<sync_transport::TcpFrameTransport>(fd);
            (void)sync_transport::set_read_timeout(*t, std::chrono::milliseconds(20));
            sync_handshake::EstablishedSession s{peer_id, std::move(t), util::SecretBytes(sync_test::test_session_key())};
            SessionContext ctx{dev.engine, dev.org, dev.id, stop, {}, {}};
            result = run_sync_session(std::move(s), ctx);
        });
    }
    ~RawPeer() {
        stop = true;
        if (thread.joinable()) thread.join();
        ::close(peer_fd);
    }
    // Waits for the session to end by itself.
    std::string wait() {
        thread.join();
        return result ? "stopped" : result.error();
    }
    std::string stop_and_wait() {
        stop = true;
        return wait();
    }
};

}  // namespace

TEST(SyncSession, ErrorsEndTheSession) {
    {
        RawPeer p(std::vector<std::uint8_t>(16, 9));
        const std::uint8_t frame[] = {0x00, 0x05, 0, 0, 0, 0};
        ASSERT_TRUE(sync_transport::write_frame(p.peer_fd, frame));
        EXPECT_EQ(p.wait(), "unexpected message type 0x0005");
    }
    {
        RawPeer p(std::vector<std::uint8_t>(16, 9));
        ::shutdown(p.peer_fd, SHUT_RDWR);
        EXPECT_EQ(p.wait(), "peer closed the connection");
    }
    {
        // A SYNC_MESSAGE sealed under another key: no acknowledgement, the session ends.
        RawPeer p(std::vector<std::uint8_t>(16, 9));
        std::vector<std::uint8_t> wrong(32, 1);
        auto frame = sync_handshake::encode_sync_message(wrong, *util::parse_uuid(util::uuid_v7()), {});
        ASSERT_TRUE(frame);
        ASSERT_TRUE(sync_transport::write_frame(p.peer_fd, *frame));
        EXPECT_EQ(p.wait(), "SYNC_MESSAGE: decryption failed");
    }
    {
        // Stopping an idle session returns "stopped" after the current cycle; the peer's row is there.
        RawPeer p(std::vector<std::uint8_t>(16, 9));
        EXPECT_EQ(p.stop_and_wait(), "stopped");
        EXPECT_EQ(count(p.dev.engine, "SELECT count(*) FROM sync_peers WHERE status = 'IN_SYNC' AND id = "
                                      "'09090909-0909-0909-0909-090909090909'"),
                  1);
    }
}

TEST(SyncSession, RefusesAPeerWithOurOwnDeviceId) {
    Device d;
    auto [fa, fb] = sync_test::loopback_pair();
    std::atomic<bool> stop{false};
    sync_handshake::EstablishedSession s{util::Bytes(d.id.begin(), d.id.end()),
                                         std::make_unique<sync_transport::TcpFrameTransport>(fa),
                                         util::SecretBytes(sync_test::test_session_key())};
    SessionContext ctx{d.engine, d.org, d.id, stop, {}, {}};
    auto r = run_sync_session(std::move(s), ctx);
    ::close(fb);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "peer device id equals the local device id");
    EXPECT_EQ(count(d.engine, "SELECT count(*) FROM sync_peers"), 0);
}
