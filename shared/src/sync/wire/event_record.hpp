#pragma once
// Event records: one change event as it travels between devices, the nine items 0x1101..0x1109
// in tag order. The encoder cannot fail; the strict decoder fails on an unknown or repeated tag,
// a value of the wrong size or a missing field.
#include "util/bytes.hpp"
#include "util/result.hpp"
#include "util/uuid.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace sync_parse {

// One change event as it travels between devices.
struct EventRecord {
    util::UuidBytes event_id{};
    util::Bytes device_id;
    std::uint64_t sequence = 0;
    std::uint64_t logical_clock = 0;
    std::uint16_t event_type = 0;
    std::uint8_t entity_type = 0;
    util::Bytes entity_id;  // UTF-8 text of the sender, not checked here
    std::uint64_t created_at = 0;  // ms since the Unix epoch
    util::Bytes payload;
    bool operator==(const EventRecord&) const = default;
};

// The value of one 0x1003 item.
[[nodiscard]] util::Result<EventRecord> decode_event_record(std::span<const std::uint8_t> bytes);

}  // namespace sync_parse

namespace sync_handshake {

// The nine items 0x1101..0x1109 in tag order. Cannot fail.
util::Bytes encode_event_record(const util::UuidBytes& event_id, std::span<const std::uint8_t> device_id,
                                std::uint64_t sequence, std::uint64_t logical_clock, std::uint16_t event_type,
                                std::uint8_t entity_type, std::span<const std::uint8_t> entity_id,
                                std::uint64_t created_at, std::span<const std::uint8_t> payload);
util::Bytes encode_event_record(const sync_parse::EventRecord& record);

}  // namespace sync_handshake
