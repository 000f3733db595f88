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
#include "util/time.hpp"
#include "util/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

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

// RFC 3339 text with an offset as whole milliseconds since the epoch; anything else gives 0.
std::uint64_t created_at_millis(const std::string& text) {
    auto t = util::parse_rfc3339(text);
    if (!t) return 0;
    std::int64_t ms = t->seconds * 1000 + static_cast<std::int64_t>(t->nanos / 1'000'000);
    return static_cast<std::uint64_t>(ms);
}

std::expected<void, std::string> handle_frame(const sync_handshake::EstablishedSession& session,
                                              const SessionContext& ctx, const Bytes& frame) {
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
    if (type == sync_wire::code(sync_wire::MessageType::SyncAck))
        return apply_sync_ack(ctx.conn, ctx.organization_id, session.peer_device_id, session.session_key.span(), frame);
    return std::unexpected(fmt::format("unexpected message type 0x{:04x}", type));
}

}  // namespace

std::string peer_id_text(std::span<const std::uint8_t> peer_device_id) {
    util::UuidBytes b{};
    std::copy_n(peer_device_id.begin(), std::min<std::size_t>(16, peer_device_id.size()), b.begin());
    return util::uuid_text(b);
}

std::expected<std::vector<Bytes>, std::string> build_outgoing_batch(Connection& conn,
                                                                    std::span<const std::uint8_t> local,
                                                                    std::span<const std::uint8_t> peer) {
    auto origins = sync_events::origin_devices(conn);
    if (!origins) return std::unexpected(origins.error());
    std::vector<Bytes> batch;
    std::size_t body = sync_wire::kEnvelopeOverhead + kMessageFixed;
    bool full = false;
    for (const Bytes& origin : *origins) {
        if (full || batch.size() >= kMaxBatchEvents) break;
        const std::int64_t w = load_watermark(conn, local, peer, origin);
        const GapSet g = load_gap_set(conn, local, peer, origin);
        // Gap members are skipped while reading, so ask for enough rows to fill the batch past them.
        const std::int64_t limit = static_cast<std::int64_t>(kMaxBatchEvents - batch.size() + g.size());
        auto events = sync_events::read_events_above(conn, origin, w, limit);
        if (!events) return std::unexpected(events.error());
        for (;;) {
            auto event = events->next();
            if (!event) return std::unexpected(event.error());
            if (!*event) break;
            const sync_events::StoredEvent& e = **event;
            if (g.contains(e.sequence)) continue;
            auto id = util::parse_uuid(e.id);
            if (!id) return std::unexpected(fmt::format("uuid parse {}: {}", e.id, "not a UUID"));
            auto type = sync_wire::event_type_from_name(e.event_type);
            if (!type) return std::unexpected(fmt::format("unknown event_type {}", e.event_type));
            auto entity = sync_wire::entity_type_from_name(e.entity_type);
            if (!entity) return std::unexpected(fmt::format("unknown entity_type {}", e.entity_type));
            Bytes record = sync_handshake::encode_event_record(
                *id, e.device_id, static_cast<std::uint64_t>(e.sequence), static_cast<std::uint64_t>(e.logical_clock),
                static_cast<std::uint16_t>(*type), static_cast<std::uint8_t>(*entity), util::as_bytes(e.entity_id),
                created_at_millis(e.created_at), e.payload);
            // Stop before the sealed frame would pass the frame body limit.
            if (body + kRecordItemHeader + record.size() > sync_wire::kMaxFrameBody) {
                if (batch.empty()) continue;  // a record that can never fit a frame on its own
                full = true;
                break;
            }
            body += kRecordItemHeader + record.size();
            batch.push_back(std::move(record));
            if (batch.size() >= kMaxBatchEvents) break;
        }
    }
    return batch;
}

std::expected<void, std::string> apply_sync_ack(Connection& conn, std::string_view organization_id,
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
    return util::sql::write_transaction(conn, [&]() -> std::expected<void, std::string> {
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
}

std::expected<std::int64_t, std::string> count_pending_events(Connection& conn, std::span<const std::uint8_t> local,
                                                              std::span<const std::uint8_t> peer) {
    auto origins = sync_events::origin_devices(conn);
    if (!origins) return std::unexpected(origins.error());
    std::int64_t pending = 0;
    for (const Bytes& origin : *origins) {
        const std::int64_t w = load_watermark(conn, local, peer, origin);
        const GapSet g = load_gap_set(conn, local, peer, origin);
        auto sequences = sync_events::sequences_above(conn, origin, w);
        if (!sequences) return std::unexpected(sequences.error());
        for (std::int64_t seq : *sequences)
            if (!g.contains(seq)) ++pending;
    }
    return pending;
}

std::expected<void, std::string> run_sync_session(sync_handshake::EstablishedSession session,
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
        util::sql::Status ok = st->bind(1, peer_id);
        if (ok) ok = st->bind(2, ctx.organization_id);
        if (ok) ok = st->bind(3, now);
        if (ok) ok = st->run();
        if (!ok) return std::unexpected(ok.error());
    }

    for (;;) {
        if (ctx.stop.load()) return {};

        auto batch = build_outgoing_batch(ctx.conn, ctx.local_device_id, peer);
        if (!batch) return std::unexpected(batch.error());
        if (!batch->empty()) {
            auto message_id = util::parse_uuid(util::uuid_v7());
            auto frame = sync_handshake::encode_sync_message(session.session_key.span(), *message_id, *batch);
            if (!frame) return std::unexpected(frame.error());
            if (auto sent = session.transport->send_frame(*frame); !sent) return sent;
        }

        // Wait (up to the read timeout) for one frame, then also take every frame that has already
        // arrived: each cycle sends a batch and answers each received batch, so reading one frame
        // per cycle lets frames pile up on both sides until both block in sending. Frames that are
        // still on their way wait for the next cycle, so a busy session never idles for a timeout
        // between batches. The stop flag still ends the cycle between frames.
        for (bool first = true;; first = false) {
            auto received = first ? session.transport->try_recv_frame() : session.transport->try_recv_ready_frame();
            if (!received) return std::unexpected(received.error());
            if (!*received) break;
            if (auto handled = handle_frame(session, ctx, **received); !handled) return handled;
            if (ctx.on_change) ctx.on_change();
            if (ctx.stop.load()) break;
        }

        auto pending = count_pending_events(ctx.conn, ctx.local_device_id, peer);
        if (!pending) return std::unexpected(pending.error());
        if (ctx.set_status) ctx.set_status(*pending > 0 ? SessionStatus::Pending : SessionStatus::Synced);
    }
}

}  // namespace sync_engine
