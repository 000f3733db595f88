#include "sync/session.hpp"

#include "store/sync_events.hpp"
#include "sync/pipeline.hpp"
#include "sync/wire/ack.hpp"
#include "sync/wire/event_record.hpp"
#include "sync/wire/format.hpp"
#include "sync/wire/handshake.hpp"
#include "sync/wire/sync_message.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"
#include "util/result.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <map>

namespace sync_engine {

namespace {

using util::sql::Connection;

constexpr std::string_view kPeerUpsertSql =
    "INSERT INTO sync_peers (id, organization_id, peer_name, peer_type, role, status, last_seen_at, "
    "last_successful_sync, last_endpoint, is_trusted, created_at, updated_at) VALUES (?1, ?2, NULL, NULL, NULL, "
    "'IN_SYNC', ?3, ?3, NULL, 1, ?3, ?3) ON CONFLICT(id) DO UPDATE SET status = 'IN_SYNC', last_seen_at = "
    "excluded.last_seen_at, last_successful_sync = excluded.last_successful_sync, updated_at = excluded.updated_at";

// Plaintext of a SYNC_MESSAGE: message id item (22) and event count item (10), then one item
// header (6) per record; the sealed body adds the nonce and the tag.
constexpr std::size_t kMessageFixed = 22 + 10;
constexpr std::size_t kRecordItemHeader = 6;

using Bytes = util::Bytes;
using Clock = std::chrono::steady_clock;

// RFC 3339 text with an offset as whole milliseconds since the epoch; anything else gives 0.
std::uint64_t created_at_millis(const std::string& text) {
    auto t = util::parse_rfc3339(text);
    if (!t) return 0;
    std::int64_t ms = t->seconds * 1000 + static_cast<std::int64_t>(t->nanos / 1'000'000);
    return static_cast<std::uint64_t>(ms);
}

util::Result<Bytes> encode_stored_event(const sync_events::StoredEvent& e) {
    auto id = util::parse_uuid(e.id);
    if (!id) return std::unexpected(fmt::format("uuid parse {}: {}", e.id, "not a UUID"));
    auto type = sync_wire::event_type_from_name(e.event_type);
    if (!type) return std::unexpected(fmt::format("unknown event_type {}", e.event_type));
    auto entity = sync_wire::entity_type_from_name(e.entity_type);
    if (!entity) return std::unexpected(fmt::format("unknown entity_type {}", e.entity_type));
    return sync_handshake::encode_event_record(*id, e.device_id, static_cast<std::uint64_t>(e.sequence),
                                               static_cast<std::uint64_t>(e.logical_clock),
                                               static_cast<std::uint16_t>(*type), static_cast<std::uint8_t>(*entity),
                                               util::as_bytes(e.entity_id), created_at_millis(e.created_at),
                                               e.payload);
}

// ---- ranges of sequences still to offer ----

constexpr std::int64_t kLastSequence = std::numeric_limits<std::int64_t>::max();

// Calls visit(after, up_to) for each range after < s <= up_to of the sequences above `from` that
// holds no member of `skip` (ascending), lowest first, the last one open up to the largest
// sequence; a run of consecutive members is passed over at once. Stops when visit answers false.
template <class Visit>
util::Status for_each_range_between(std::int64_t from, const std::vector<std::int64_t>& skip,
                                    Visit&& visit) {
    std::int64_t after = from;
    for (std::int64_t s : skip) {
        if (s <= after) continue;
        if (s - 1 > after) {
            auto go_on = visit(after, s - 1);
            if (!go_on) return std::unexpected(go_on.error());
            if (!*go_on) return {};
        }
        after = s;
    }
    if (after == kLastSequence) return {};
    if (auto go_on = visit(after, kLastSequence); !go_on) return std::unexpected(go_on.error());
    return {};
}

// The members of a gap set above the watermark, ascending.
std::vector<std::int64_t> sorted_above(const GapSet& gaps, std::int64_t watermark) {
    std::vector<std::int64_t> out;
    out.reserve(gaps.size());
    for (std::int64_t g : gaps)
        if (g > watermark) out.push_back(g);
    std::sort(out.begin(), out.end());
    return out;
}

// Calls visit(origin, after, up_to) for every range of unacknowledged sequences of every origin
// towards the peer: above the watermark, between the members of the gap set. Stops when visit
// answers false.
template <class Visit>
util::Status for_each_unacknowledged_range(Connection& conn, std::span<const std::uint8_t> local,
                                           std::span<const std::uint8_t> peer, Visit&& visit) {
    auto origins = sync_events::origin_devices(conn);
    if (!origins) return std::unexpected(origins.error());
    bool stopped = false;
    for (const Bytes& origin : *origins) {
        const std::int64_t w = load_watermark(conn, local, peer, origin);
        auto walked = for_each_range_between(
            w, sorted_above(load_gap_set(conn, local, peer, origin), w),
            [&](std::int64_t after, std::int64_t up_to) -> util::Result<bool> {
                auto go_on = visit(origin, after, up_to);
                if (go_on && !*go_on) stopped = true;
                return go_on;
            });
        if (!walked) return walked;
        if (stopped) break;
    }
    return {};
}

// ---- messages in flight ----

// An event by its origin device and its sequence there.
using EventKey = std::pair<Bytes, std::int64_t>;

// The SYNC_MESSAGEs of this session that the peer has not answered yet, oldest first, with the
// events they carry. The batch builder passes over those events, so an event goes once; only a
// message that is lost gives its events back, to be offered again where still unacknowledged.
// A message counts as lost once its answer could have arrived and did not: the peer handles the
// messages in the order they were sent and answers each when it has applied it, so a message
// left unanswered when a later one is answered was lost on its way, or its answer was; and a
// message left unanswered for resend_after is taken as lost too (the last message has no later
// one to show it). The peer's own SYNC_MESSAGEs say nothing about ours, whenever they arrive.
class MessagesInFlight {
public:
    explicit MessagesInFlight(std::chrono::milliseconds resend_after) : resend_after_(resend_after) {}

    bool full() const { return messages_.size() >= kMaxMessagesInFlight; }

    void sent(const util::UuidBytes& id, std::vector<EventKey> events, Clock::time_point now) {
        for (const auto& [origin, seq] : events) ++sequences_[origin][seq];
        messages_.push_back({id, now, std::move(events)});
    }

    // The peer answered message `id`: it leaves the list, and so does every message sent before it.
    // An answer to no message in the list (a repeat) changes nothing.
    void answered(const util::UuidBytes& id) {
        auto it = std::find_if(messages_.begin(), messages_.end(), [&](const Message& m) { return m.id == id; });
        if (it == messages_.end()) return;
        for (auto n = std::distance(messages_.begin(), it) + 1; n > 0; --n) drop_oldest();
    }

    // Messages sent resend_after or longer before `now` are taken as lost.
    void expire(Clock::time_point now) {
        while (!messages_.empty() && now - messages_.front().sent_at >= resend_after_) drop_oldest();
    }

    // The sequences of `origin` on their way, ascending.
    std::vector<std::int64_t> sequences_of(const Bytes& origin) const {
        std::vector<std::int64_t> out;
        if (auto it = sequences_.find(origin); it != sequences_.end())
            for (const auto& [seq, messages] : it->second) out.push_back(seq);
        return out;
    }

private:
    struct Message {
        util::UuidBytes id;
        Clock::time_point sent_at;
        std::vector<EventKey> events;
    };
    void drop_oldest() {
        for (const auto& [origin, seq] : messages_.front().events) {
            auto o = sequences_.find(origin);
            if (o == sequences_.end()) continue;
            if (auto s = o->second.find(seq); s != o->second.end() && --s->second == 0) o->second.erase(s);
            if (o->second.empty()) sequences_.erase(o);
        }
        messages_.pop_front();
    }

    std::chrono::milliseconds resend_after_;
    std::deque<Message> messages_;
    // Per origin, each sequence on its way and the number of messages in flight that carry it.
    std::map<Bytes, std::map<std::int64_t, int>> sequences_;
};

struct Batch {
    std::vector<Bytes> records;
    std::vector<EventKey> events;  // the origin and sequence of each record
};

// The next batch: per origin, the unacknowledged events in ascending sequence, passing over the
// gap set and the events of the messages in flight (when given) a range at a time, so what is
// read follows what is sent. At most 100 records, and never so many that the sealed frame would
// pass the frame body limit.
util::Result<Batch> collect_batch(Connection& conn, std::span<const std::uint8_t> local,
                                  std::span<const std::uint8_t> peer, const MessagesInFlight* in_flight) {
    auto origins = sync_events::origin_devices(conn);
    if (!origins) return std::unexpected(origins.error());
    Batch batch;
    std::size_t body = sync_wire::kEnvelopeOverhead + kMessageFixed;
    bool full = false;
    auto room = [&] { return !full && batch.records.size() < kMaxBatchEvents; };
    for (const Bytes& origin : *origins) {
        if (!room()) break;
        const std::int64_t w = load_watermark(conn, local, peer, origin);
        std::vector<std::int64_t> skip = sorted_above(load_gap_set(conn, local, peer, origin), w);
        if (in_flight) {
            const auto flying = in_flight->sequences_of(origin);
            std::vector<std::int64_t> merged;
            merged.reserve(skip.size() + flying.size());
            std::merge(skip.begin(), skip.end(), flying.begin(), flying.end(), std::back_inserter(merged));
            skip = std::move(merged);
        }
        auto walked = for_each_range_between(w, skip, [&](std::int64_t after, std::int64_t up_to)
                                                          -> util::Result<bool> {
            auto events = sync_events::read_events_between(
                conn, origin, after, up_to, static_cast<std::int64_t>(kMaxBatchEvents - batch.records.size()));
            if (!events) return std::unexpected(events.error());
            while (room()) {
                auto event = events->next();
                if (!event) return std::unexpected(event.error());
                if (!*event) break;
                auto record = encode_stored_event(**event);
                if (!record) return std::unexpected(record.error());
                // Stop before the sealed frame would pass the frame body limit.
                if (body + kRecordItemHeader + record->size() > sync_wire::kMaxFrameBody) {
                    if (batch.records.empty()) continue;  // a record that can never fit a frame on its own
                    full = true;
                    break;
                }
                body += kRecordItemHeader + record->size();
                batch.records.push_back(std::move(*record));
                batch.events.emplace_back(origin, (*event)->sequence);
            }
            return room();
        });
        if (!walked) return std::unexpected(walked.error());
    }
    return batch;
}

util::Status handle_frame(const sync_handshake::EstablishedSession& session,
                          const SessionContext& ctx, MessagesInFlight& in_flight,
                          const Bytes& frame) {
    if (frame.size() < 2) return std::unexpected(std::string("frame too short for message type"));
    const std::uint16_t type = util::get_u16(frame.data());
    if (type == sync_wire::code(sync_wire::MessageType::SyncMessage)) {
        auto ingested = sync_pipeline::ingest_sync_message(ctx.conn, ctx.organization_id, session.session_key.span(), frame);
        if (!ingested) return std::unexpected(ingested.error());
        auto ack = sync_handshake::encode_sync_ack(session.session_key.span(), ingested->message_id,
                                                   ingested->outcomes);
        if (!ack) return std::unexpected(ack.error());
        return session.transport->send_frame(*ack);
    }
    if (type == sync_wire::code(sync_wire::MessageType::SyncAck)) {
        auto answered =
            apply_sync_ack(ctx.conn, ctx.organization_id, session.peer_device_id, session.session_key.span(), frame);
        if (!answered) return std::unexpected(answered.error());
        in_flight.answered(*answered);
        return {};
    }
    return std::unexpected(fmt::format("unexpected message type 0x{:04x}", type));
}

}  // namespace

std::string peer_id_text(std::span<const std::uint8_t> peer_device_id) {
    util::UuidBytes b{};
    std::copy_n(peer_device_id.begin(), std::min<std::size_t>(16, peer_device_id.size()), b.begin());
    return util::uuid_text(b);
}

util::Result<std::vector<Bytes>> build_outgoing_batch(Connection& conn,
                                                      std::span<const std::uint8_t> local,
                                                      std::span<const std::uint8_t> peer) {
    auto batch = collect_batch(conn, local, peer, nullptr);
    if (!batch) return std::unexpected(batch.error());
    return std::move(batch->records);
}

util::Result<util::UuidBytes> apply_sync_ack(Connection& conn, std::string_view organization_id,
                                             std::span<const std::uint8_t> peer,
                                             std::span<const std::uint8_t> session_key,
                                             std::span<const std::uint8_t> frame) {
    auto ack = sync_handshake::decode_sync_ack(session_key, frame);
    if (!ack) return std::unexpected(ack.error());
    auto local = sync_events::read_device_id(conn);
    if (!local) return std::unexpected(local.error());
    // The outcomes of one acknowledgement are saved in one write transaction: one commit (and one
    // disk sync) per acknowledgement instead of one per event. A failure rolls the whole
    // acknowledgement back; its events are offered again and acknowledged again.
    auto saved = util::sql::write_transaction(conn, [&]() -> util::Status {
        for (const auto& outcome : ack->outcomes) {
            auto origin = sync_events::event_origin(conn, util::uuid_text(outcome.event_id));
            if (!origin) continue;
            const std::int64_t w = load_watermark(conn, *local, peer, origin->device_id);
            const GapSet g = load_gap_set(conn, *local, peer, origin->device_id);
            auto next = advance_delivery_state(w, g, origin->sequence);
            if (!next) continue;
            if (auto saved = save_delivery_state(conn, *local, peer, origin->device_id, organization_id, next->watermark,
                                                 next->gap_set);
                !saved)
                return saved;
        }
        return {};
    });
    if (!saved) return std::unexpected(saved.error());
    return ack->acknowledged_message_id;
}

util::Result<bool> has_pending_events(Connection& conn, std::span<const std::uint8_t> local,
                                      std::span<const std::uint8_t> peer) {
    bool found = false;
    auto walked = for_each_unacknowledged_range(
        conn, local, peer,
        [&](std::span<const std::uint8_t> origin, std::int64_t after,
            std::int64_t up_to) -> util::Result<bool> {
            auto any = sync_events::any_event_between(conn, origin, after, up_to);
            if (!any) return std::unexpected(any.error());
            found = *any;
            return !found;
        });
    if (!walked) return std::unexpected(walked.error());
    return found;
}

util::Result<std::int64_t> count_pending_events(Connection& conn, std::span<const std::uint8_t> local,
                                                std::span<const std::uint8_t> peer) {
    std::int64_t pending = 0;
    auto walked = for_each_unacknowledged_range(
        conn, local, peer,
        [&](std::span<const std::uint8_t> origin, std::int64_t after,
            std::int64_t up_to) -> util::Result<bool> {
            auto n = sync_events::count_events_between(conn, origin, after, up_to);
            if (!n) return std::unexpected(n.error());
            pending += *n;
            return true;
        });
    if (!walked) return std::unexpected(walked.error());
    return pending;
}

util::Status run_sync_session(sync_handshake::EstablishedSession session,
                              const SessionContext& ctx) {
    const Bytes peer(session.peer_device_id.begin(), session.peer_device_id.end());
    // A peer that presents our own device id would make both ends one origin: refuse it.
    if (std::ranges::equal(peer, ctx.local_device_id))
        return std::unexpected(std::string("peer device id equals the local device id"));

    const std::string peer_id = peer_id_text(peer);
    const std::string now = util::rfc3339_now();
    {
        auto st = ctx.conn.prepare_cached(kPeerUpsertSql);
        if (!st) return std::unexpected(st.error());
        util::Status ok = st->bind(1, peer_id);
        if (ok) ok = st->bind(2, ctx.organization_id);
        if (ok) ok = st->bind(3, now);
        if (ok) ok = st->run();
        if (!ok) return std::unexpected(ok.error());
    }

    MessagesInFlight in_flight(ctx.resend_after);
    for (;;) {
        if (ctx.stop.load()) return {};

        // Each event goes once; the events of a message whose answer could have arrived and did
        // not are offered again. While kMaxMessagesInFlight messages await their answers the cycle
        // sends nothing and only handles what arrives.
        in_flight.expire(Clock::now());
        if (!in_flight.full()) {
            auto batch = collect_batch(ctx.conn, ctx.local_device_id, peer, &in_flight);
            if (!batch) return std::unexpected(batch.error());
            if (!batch->records.empty()) {
                auto message_id = util::parse_uuid(util::uuid_v7());
                auto frame =
                    sync_handshake::encode_sync_message(session.session_key.span(), *message_id, batch->records);
                if (!frame) return std::unexpected(frame.error());
                if (auto sent = session.transport->send_frame(*frame); !sent) return sent;
                in_flight.sent(*message_id, std::move(batch->events), Clock::now());
            }
        }

        // At most one frame per cycle, waiting for it up to the read timeout. The window of
        // messages in flight keeps what either side has queued for the other to a few frames, so
        // frames cannot pile up; and each cycle gets to offer its own batch and report the status.
        auto received = session.transport->try_recv_frame();
        if (!received) return std::unexpected(received.error());
        if (*received) {
            if (auto handled = handle_frame(session, ctx, in_flight, **received); !handled) return handled;
            if (ctx.on_change) ctx.on_change();
        }

        // The status needs only whether anything is unacknowledged, which one indexed read per
        // origin answers, however long the backlog.
        auto pending = has_pending_events(ctx.conn, ctx.local_device_id, peer);
        if (!pending) return std::unexpected(pending.error());
        if (ctx.set_status) ctx.set_status(*pending ? SessionStatus::Pending : SessionStatus::Synced);
    }
}

}  // namespace sync_engine
