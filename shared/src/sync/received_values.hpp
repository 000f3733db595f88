#pragma once
// Checks of the values a peer sends, beyond the structure the payload decoders test: a received
// event is applied only when every value is one the local commands could have written and the
// readers of the case tables can read back. The receive pipeline answers an event that fails any
// of them Rejected; the texts say which check failed and are never sent.
#include "store/sync_state.hpp"
#include "sync/wire/format.hpp"
#include "sync/wire/payloads.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace received_values {

using Check = util::Status;

// A received logical clock at or above this (2^62) is refused. Real clocks count writes and stay
// far below it; one near the 63-bit limit would leave the local clock unable to count (every
// local write refused) or, past it, negative (every local edit losing its conflicts).
inline constexpr std::uint64_t kClockLimit = sync_events::kMaxReceivedClock;

// Data texts: JSON nested at most this deep (what the store can read back and walk) and at
// most this long (what one frame carries: local writes have no smaller limit, so an honest
// peer's event always fits).
inline constexpr std::size_t kMaxDataDepth = util::kMaxJsonDepth;
inline constexpr std::size_t kMaxDataBytes = sync_wire::kMaxFrameBody;

// The values of the enumerated fields, as a created record may hold them.
inline constexpr std::array<std::string_view, 7> kActionTypes = {"SMS",   "CALL",  "TASK",  "EMAIL",
                                                                 "VISIT", "LEGAL", "LETTER"};
inline constexpr std::array<std::string_view, 4> kActionStatuses = {"PENDING", "COMPLETED", "CANCELLED",
                                                                    "IN_PROGRESS"};
inline constexpr std::array<std::string_view, 4> kCommunicationTypes = {"SMS", "EMAIL", "CALL", "NOTE"};
inline constexpr std::array<std::string_view, 2> kDirections = {"INBOUND", "OUTBOUND"};

bool is_listed(std::string_view v, std::span<const std::string_view> allowed);

[[nodiscard]] Check clock(std::uint64_t logical_clock);
// Strict JSON (no byte-order mark, nothing after the value) within the two limits above. A bare
// number is fine: the data columns keep it as given (record_columns).
[[nodiscard]] Check data_json(std::string_view text);
// A debtor's data: data_json, and every amount of its debt mirror (the objects of the array
// under "debts") that is a number lies within what the debt writes accept (debts::valid_amount).
[[nodiscard]] Check debtor_data_json(std::string_view text);
[[nodiscard]] Check debtor_created(const sync_parse::DebtorCreatedPayload& p);
[[nodiscard]] Check action_created(const sync_parse::ActionCreatedPayload& p);
// One change of an ENTITY_UPDATED for the named entity ("debtor", "action", "communication"):
// a field the readers require is never set to no value, an enumerated field takes a value of
// its list, and data is a data text (a debtor's as debtor_data_json). Unknown fields are left
// to the field mapping.
[[nodiscard]] Check change(std::string_view entity, const sync_parse::ChangeRecord& c);

}  // namespace received_values
