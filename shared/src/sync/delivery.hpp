#pragma once
// Delivery state: for one local device, which change events of each origin device a peer has
// acknowledged. Stored per (local device, peer device, origin device) in `sync_delivery` as a
// watermark (every sequence 1..W acknowledged) and a gap set (sequences above W acknowledged out
// of order). Only acknowledgements advance it; nothing records a send.
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace sync_engine {

using DeviceBytes = std::span<const std::uint8_t>;
using GapSet = std::unordered_set<std::int64_t>;

struct DeliveryState {
    std::int64_t watermark = 0;
    GapSet gap_set;
};

// Never fail: an unpreparable statement, a missing row or a value of another type reads as
// watermark 0 / the empty set.
std::int64_t load_watermark(util::sql::Connection& conn, DeviceBytes local, DeviceBytes peer, DeviceBytes origin);
GapSet load_gap_set(util::sql::Connection& conn, DeviceBytes local, DeviceBytes peer, DeviceBytes origin);

// "3,,+4,-2,x,5 ,99999999999999999999" -> {3, 4, -2}: pieces that are not a whole signed 64-bit
// decimal are dropped, nothing is trimmed.
GapSet parse_gap_set(std::string_view text);
// Ascending, plain decimal, joined by ",".
std::string format_gap_set(const GapSet& gaps);

// Records acknowledged sequence s on (W, G): nullopt when s <= W (nothing to write); otherwise s
// joins G and the watermark moves up through every consecutive member.
std::optional<DeliveryState> advance_delivery_state(std::int64_t watermark, const GapSet& gaps, std::int64_t s);

// Upserts the row (an existing row keeps its organization_id).
[[nodiscard]] util::Status save_delivery_state(util::sql::Connection& conn, DeviceBytes local,
                                               DeviceBytes peer, DeviceBytes origin,
                                               std::string_view organization_id,
                                               std::int64_t watermark, const GapSet& gaps);

}  // namespace sync_engine
