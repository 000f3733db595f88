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
// True when the database keeps text written to a column declared JSON or DATETIME (numeric
// affinity) as a number instead: a decimal integer or real literal, blanks around it allowed.
// The readers take those columns as text only, so such a value would make every list of its
// record fail.
bool stored_as_number(std::string_view text);
// Strict JSON (no byte-order mark, nothing after the value) within the two limits above, and
// not a bare number (stored_as_number).
[[nodiscard]] Check data_json(std::string_view text);
// An action's due date: any text but one stored as a number.
[[nodiscard]] Check due_date(std::string_view text);
[[nodiscard]] Check debtor_created(const sync_parse::DebtorCreatedPayload& p);
[[nodiscard]] Check action_created(const sync_parse::ActionCreatedPayload& p);
// One change of an ENTITY_UPDATED for the named entity ("debtor", "action", "communication"):
// a field the readers require is never set to no value, an enumerated field takes a value of
// its list, data is a data text and an action's due date a due date as above. Unknown fields
// are left to the field mapping.
[[nodiscard]] Check change(std::string_view entity, const sync_parse::ChangeRecord& c);

}  // namespace received_values
