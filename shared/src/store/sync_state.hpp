#pragma once
// This installation's sync identity: the single row of sync_state (device id, organisation,
// sequence counter, Lamport clock). Every statement on that table is here; the recorder, the
// receive pipeline, the session and the engine commands read and write the row through it.
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sync_events {

using Connection = util::sql::Connection;
using util::Result;

// This installation's identity: 16 random bytes, kept as a blob in sync_state.device_id.
inline constexpr std::size_t kDeviceIdSize = 16;
using DeviceId = std::array<std::uint8_t, kDeviceIdSize>;

// Returns the device id of the single sync_state row. No row: creates it (16 random bytes,
// both counters 0, the current time). A row whose device id is not a 16-byte blob: deletes all
// rows and creates a new one. A failing read is returned as an error (never a second identity).
[[nodiscard]] Result<DeviceId> ensure_sync_state(Connection& conn, std::string_view organization_id);

// The stored device id, without creating one. Errors: "read local device_id: {}" (with the
// engine's text, or "Query returned no rows"), "read local device_id: device_id is not a blob",
// "sync_state.device_id is not 16 bytes".
[[nodiscard]] Result<DeviceId> read_device_id(Connection& conn);

struct Counters {
    std::int64_t sequence_counter = 0;
    std::int64_t logical_clock = 0;
};
// "SELECT sequence_counter, logical_clock FROM sync_state LIMIT 1".
[[nodiscard]] Result<Counters> read_counters_row(Connection& conn);
// Stores both counters and the time of the change.
[[nodiscard]] util::Status write_counters_row(Connection& conn, const Counters& counters, std::string_view now);

// The greatest received clock the store takes (2^62 - 1), far beyond any real count: at that,
// the local clock still counts more than 2^62 local writes before its 63-bit limit.
inline constexpr std::uint64_t kMaxReceivedClock = std::uint64_t{1} << 62;

// Raises the Lamport clock on receiving an event: max(stored, event clock + 1), compared signed as
// the clocks are stored (so a stored clock that wrapped negative under an earlier build rises
// again). A clock at or above kMaxReceivedClock is refused ("logical clock {} is at or above
// 2^62"), so the sum never wraps. No row yet: one is created first (a new random device id,
// both counters 0). A stored clock that is not an integer counts as 0.
[[nodiscard]] util::Status raise_logical_clock(Connection& conn, std::string_view organization_id,
                                               std::uint64_t event_clock, std::string_view now);

}  // namespace sync_events
