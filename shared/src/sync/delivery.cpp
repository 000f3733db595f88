/*
 * Keeps one row of delivery state per (local, peer, origin) device key in SQLite. The two loaders
 * read the watermark and the gap set with separate queries and fall back to 0 or the empty set.
 * advance_delivery_state works only in memory on the loaded pair, and save_delivery_state writes
 * the result back in a single upsert. The gap set is stored as text, so parse_gap_set and
 * format_gap_set are the two directions of that one encoding.
 */
#include "sync/delivery.hpp"

#include "util/encoding.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace sync_engine {

namespace {

// The three key columns take positions 1 to 3 in all three statements, which lets bind_key serve
// both loaders.
constexpr std::string_view kWatermarkSql =
    "SELECT watermark FROM sync_delivery WHERE local_device_id = ?1 AND peer_device_id = ?2 AND origin_device_id = ?3";
constexpr std::string_view kGapSetSql =
    "SELECT gap_set FROM sync_delivery WHERE local_device_id = ?1 AND peer_device_id = ?2 AND origin_device_id = ?3";
constexpr std::string_view kSaveSql =
    "INSERT INTO sync_delivery (local_device_id, peer_device_id, origin_device_id, organization_id, watermark, "
    "gap_set, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(local_device_id, peer_device_id, "
    "origin_device_id) DO UPDATE SET watermark = excluded.watermark, gap_set = excluded.gap_set, updated_at = "
    "excluded.updated_at";

bool bind_key(util::sql::Statement& st, DeviceBytes local, DeviceBytes peer, DeviceBytes origin) {
    return st.bind_blob(1, local) && st.bind_blob(2, peer) && st.bind_blob(3, origin);
}

}  // namespace

// A failed step, no row, or a NULL or non-integer column all read as 0.
std::int64_t load_watermark(util::sql::Connection& conn, DeviceBytes local, DeviceBytes peer, DeviceBytes origin) {
    auto st = conn.prepare_cached(kWatermarkSql);
    if (!st || !bind_key(*st, local, peer, origin)) return 0;
    auto row = st->step();
    if (!row || !*row || st->column_type(0) != SQLITE_INTEGER) return 0;
    return st->column_int64(0);
}

GapSet load_gap_set(util::sql::Connection& conn, DeviceBytes local, DeviceBytes peer, DeviceBytes origin) {
    auto st = conn.prepare_cached(kGapSetSql);
    if (!st || !bind_key(*st, local, peer, origin)) return {};
    auto row = st->step();
    // Anything but TEXT, NULL included, reads as the empty set.
    if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return {};
    return parse_gap_set(st->column_text(0));
}

GapSet parse_gap_set(std::string_view text) {
    GapSet out;
    std::size_t start = 0;
    // Using <= rather than < runs one more pass after a trailing comma. That pass, and the one for
    // empty text, sees an empty piece and ends.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = text.substr(start, comma - start);
        if (!piece.empty())
            if (auto v = util::parse_i64(piece)) out.insert(*v);
        start = comma + 1;
    }
    return out;
}

std::string format_gap_set(const GapSet& gaps) {
    // An unordered_set has no stable order, so sorting makes the stored text the same for the same
    // set.
    std::vector<std::int64_t> sorted(gaps.begin(), gaps.end());
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(sorted[i]);
    }
    return out;
}

std::optional<DeliveryState> advance_delivery_state(std::int64_t watermark, const GapSet& gaps, std::int64_t s) {
    // An acknowledgement at or below the watermark is already covered.
    if (s <= watermark) return std::nullopt;
    DeliveryState next{watermark, gaps};
    next.gap_set.insert(s);
    // The watermark stops at the largest value rather than overflowing.
    while (next.watermark < std::numeric_limits<std::int64_t>::max()) {
        // Example: W=2, G={5}, s=3 gives G={3,5}. Then 3 is taken and W becomes 3, and 4 is
        // missing, so the result is W=3, G={5}. A later s=4 would carry W up to 5 and leave G
        // empty.
        auto it = next.gap_set.find(next.watermark + 1);
        if (it == next.gap_set.end()) break;
        next.gap_set.erase(it);
        ++next.watermark;
    }
    return next;
}

util::Status save_delivery_state(util::sql::Connection& conn, DeviceBytes local, DeviceBytes peer,
                                 DeviceBytes origin, std::string_view organization_id,
                                 std::int64_t watermark, const GapSet& gaps) {
    auto st = conn.prepare_cached(kSaveSql);
    if (!st) return std::unexpected(st.error());
    // Each bind runs only while the earlier ones succeeded, so the first failure is the one
    // reported and run is never reached after it.
    util::Status ok = st->bind_blob(1, local);
    if (ok) ok = st->bind_blob(2, peer);
    if (ok) ok = st->bind_blob(3, origin);
    if (ok) ok = st->bind(4, organization_id);
    if (ok) ok = st->bind(5, watermark);
    if (ok) ok = st->bind(6, format_gap_set(gaps));
    if (ok) ok = st->bind(7, util::rfc3339_now());
    if (ok) ok = st->run();
    if (!ok) return std::unexpected(ok.error());
    return {};
}

}  // namespace sync_engine
