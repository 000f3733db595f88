/*
 * Reads and writes the single sync_state row that holds this installation's device id, sequence
 * counter and Lamport clock. Each function prepares a cached statement on the caller's connection
 * and opens no transaction, so its writes commit or roll back with the caller's. The reads take
 * the first row the engine returns, and the updates have no WHERE clause, so they set every row.
 * ensure_sync_state and raise_logical_clock both create a missing row through insert_row, with a
 * new random device id and both counters at 0.
 */
#include "store/sync_state.hpp"

#include "util/random.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sync_events {

namespace {

constexpr std::string_view kSelectDeviceId = "SELECT device_id FROM sync_state LIMIT 1";
// Counters start at 0, so the first event recorded after this insert gets sequence 1 and clock 1.
constexpr std::string_view kInsertSyncState =
    "INSERT INTO sync_state (device_id, organization_id, sequence_counter, logical_clock, updated_at)\n"
    "VALUES (?1, ?2, 0, 0, ?3)";
constexpr std::string_view kSelectCounters = "SELECT sequence_counter, logical_clock FROM sync_state LIMIT 1";
constexpr std::string_view kUpdateCounters =
    "UPDATE sync_state SET sequence_counter = ?1, logical_clock = ?2, updated_at = ?3";
constexpr std::string_view kSelectClock = "SELECT logical_clock FROM sync_state LIMIT 1";
constexpr std::string_view kUpdateClock = "UPDATE sync_state SET logical_clock = ?1, updated_at = ?2";

// Binds device, organisation and time to ?1, ?2 and ?3, in that order.
util::Status insert_row(Connection& conn, std::span<const std::uint8_t> device, std::string_view organization_id,
                        std::string_view now) {
    auto st = conn.prepare_cached(kInsertSyncState);
    if (!st) return std::unexpected(st.error());
    if (auto b = util::sql::bind_all(*st, device, organization_id, now); !b) return b;
    return st->run();
}

}  // namespace

Result<DeviceId> ensure_sync_state(Connection& conn, std::string_view organization_id) {
    {
        auto st = conn.prepare_cached(kSelectDeviceId);
        if (!st) return std::unexpected(st.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            // Only a blob of exactly kDeviceIdSize bytes is accepted; a 15-byte blob or a text
            // value falls through to the delete.
            if (st->column_type(0) == SQLITE_BLOB) {
                auto blob = st->column_blob(0);
                if (blob.size() == kDeviceIdSize) {
                    DeviceId id{};
                    std::copy(blob.begin(), blob.end(), id.begin());
                    return id;
                }
            }
            // A device id that is not a 16-byte blob: the identity is unusable; start anew.
            st->reset();
            // Removes every row, so the insert below leaves exactly one.
            if (auto d = conn.exec("DELETE FROM sync_state"); !d) return std::unexpected(d.error());
        }
    }
    DeviceId id{};
    util::random_fill(id.data(), id.size());
    // A failing insert returns its error and no id, so the caller never holds an id that was not
    // stored.
    if (auto r = insert_row(conn, id, organization_id, util::rfc3339_now()); !r) return std::unexpected(r.error());
    return id;
}

// Unlike ensure_sync_state, this never creates or deletes a row; each failure has its own message.
Result<DeviceId> read_device_id(Connection& conn) {
    auto st = conn.prepare_cached(kSelectDeviceId);
    if (!st) return std::unexpected(fmt::format("read local device_id: {}", st.error()));
    auto row = st->step();
    if (!row) return std::unexpected(fmt::format("read local device_id: {}", row.error()));
    if (!*row) return std::unexpected(fmt::format("read local device_id: {}", util::sql::kNoRows));
    if (st->column_type(0) != SQLITE_BLOB)
        return std::unexpected(std::string("read local device_id: device_id is not a blob"));
    auto blob = st->column_blob(0);
    if (blob.size() != kDeviceIdSize) return std::unexpected(std::string("sync_state.device_id is not 16 bytes"));
    DeviceId id{};
    std::copy(blob.begin(), blob.end(), id.begin());
    return id;
}

Result<Counters> read_counters_row(Connection& conn) {
    auto st = conn.prepare_cached(kSelectCounters);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string(util::sql::kNoRows));
    // The column types are not checked here, so a value of another type reads as the engine
    // converts it.
    return Counters{st->column_int64(0), st->column_int64(1)};
}

util::Status write_counters_row(Connection& conn, const Counters& c, std::string_view now) {
    auto st = conn.prepare_cached(kUpdateCounters);
    if (!st) return std::unexpected(st.error());
    if (auto b = util::sql::bind_all(*st, c.sequence_counter, c.logical_clock, now); !b)
        return b;
    return st->run();
}

util::Status raise_logical_clock(Connection& conn, std::string_view organization_id, std::uint64_t event_clock,
                                 std::string_view now) {
    std::int64_t stored = 0;
    bool have_row = false;
    {
        auto st = conn.prepare_cached(kSelectClock);
        if (!st) return std::unexpected(st.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            have_row = true;
            // A null or text clock leaves stored at 0, so the event clock alone decides the new
            // value.
            if (st->column_type(0) == SQLITE_INTEGER) stored = st->column_int64(0);
        }
    }
    if (!have_row) {
        DeviceId device{};
        util::random_fill(device.data(), device.size());
        if (auto r = insert_row(conn, device, organization_id, now); !r) return r;
    }
    // The check runs after the row may have been inserted; that row stays unless the caller rolls
    // back.
    if (event_clock >= kMaxReceivedClock)
        return std::unexpected(fmt::format("logical clock {} is at or above 2^62", event_clock));
    // The clock never falls: stored 5 with event 9 gives max(5, 10) = 10, and stored 12 with event
    // 9 keeps 12. Because event_clock is below 2^62, the cast keeps its value and adding 1 cannot
    // overflow.
    const std::int64_t next = std::max(stored, static_cast<std::int64_t>(event_clock) + 1);
    auto st = conn.prepare_cached(kUpdateClock);
    if (!st) return std::unexpected(st.error());
    if (auto b = util::sql::bind_all(*st, next, now); !b) return b;
    return st->run();
}

}  // namespace sync_events
