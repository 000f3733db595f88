#pragma once
// The sync session: what two connected devices do once the handshake has given them a session
// key. Both ends run the same loop: each cycle sends a batch of at most 100 change events that
// the peer has not acknowledged and that are not on their way already, waits up to the read
// timeout for one frame from the peer and handles it (a SYNC_MESSAGE goes through the receive
// pipeline and is answered with a SYNC_ACK; a SYNC_ACK advances the delivery state), then reports
// Pending or Synced. In one session each event is sent once, unless the message that
// carried it or the answer to that message is lost; then it is offered again.
#include "sync/delivery.hpp"
#include "sync/wire/handshake.hpp"
#include "util/bytes.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"
#include "util/uuid.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sync_engine {

// What a session cycle reports to the engine status.
enum class SessionStatus { Pending, Synced };

// How long a SYNC_MESSAGE may go unanswered before its events are taken as lost and offered again.
// The peer answers a message as soon as it has applied it, which takes far less even on a slow
// disk; a message is also taken as lost at once when the peer answers a later one first.
inline constexpr std::chrono::milliseconds kResendAfter{10'000};
// Most SYNC_MESSAGEs sent and not yet answered: one the peer is applying and one waiting behind
// it. A cycle with this many unanswered sends nothing and only handles what arrives.
inline constexpr std::size_t kMaxMessagesInFlight = 2;

struct SessionContext {
    util::sql::Connection& conn;              // the engine's own connection, this thread only
    std::string_view organization_id;
    std::span<const std::uint8_t> local_device_id;  // the engine's device id, 16 bytes
    const std::atomic<bool>& stop;            // read at the start of every cycle
    std::function<void(SessionStatus)> set_status;  // called once per completed cycle
    std::function<void()> on_change;          // optional: after every handled frame
    std::chrono::milliseconds resend_after = kResendAfter;
};

// Runs until the stop flag is seen (success) or something fails (the error text). The session
// owns the established session and releases it, closing the connection, when it returns.
[[nodiscard]] util::Status run_sync_session(sync_handshake::EstablishedSession session,
                                            const SessionContext& ctx);

// The peer's row key in sync_peers: its first 16 bytes (zero-filled when shorter) as UUID text.
std::string peer_id_text(std::span<const std::uint8_t> peer_device_id);

// Most event records in one SYNC_MESSAGE.
inline constexpr std::size_t kMaxBatchEvents = 100;

// The encoded event records to offer the peer: for each origin, the unacknowledged events above
// its watermark that are not in its gap set, in ascending sequence; at most 100, and never so
// many that the sealed frame would pass the frame body limit.
[[nodiscard]] util::Result<std::vector<util::Bytes>> build_outgoing_batch(
    util::sql::Connection& conn, std::span<const std::uint8_t> local_device_id,
    std::span<const std::uint8_t> peer_device_id);

// Advances the delivery state of every acknowledged event, whatever its outcome code. Result: the
// id of the message that the acknowledgement answers.
[[nodiscard]] util::Result<util::UuidBytes> apply_sync_ack(util::sql::Connection& conn,
                                                           std::string_view organization_id,
                                                           std::span<const std::uint8_t> peer_device_id,
                                                           std::span<const std::uint8_t> session_key,
                                                           std::span<const std::uint8_t> frame);

// Whether any event stored here is unacknowledged by the peer: per origin, one indexed read just
// past the watermark (and one more for each run of the gap set it has to pass), whatever the
// number of stored events. The session's status follows it.
[[nodiscard]] util::Result<bool> has_pending_events(util::sql::Connection& conn,
                                                    std::span<const std::uint8_t> local_device_id,
                                                    std::span<const std::uint8_t> peer_device_id);

// The number of events stored here that the peer has not acknowledged. It reads one index entry
// per unacknowledged event, so it costs in proportion to that backlog.
[[nodiscard]] util::Result<std::int64_t> count_pending_events(
    util::sql::Connection& conn, std::span<const std::uint8_t> local_device_id,
    std::span<const std::uint8_t> peer_device_id);

}  // namespace sync_engine
