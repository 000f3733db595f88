#pragma once
// Tags of the TLV items inside change-event payloads, shared by the payload builders and the
// payload decoders (sync/wire/payloads). Every item is
// tag (u16 BE) | length (u32 BE) | value; text and byte values carry their own u32 BE length.
#include <cstddef>
#include <cstdint>

namespace sync_payload_tags {

// DEBTOR_CREATED
inline constexpr std::uint16_t kDebtorName = 0x2001;
inline constexpr std::uint16_t kDebtorSurname = 0x2002;
inline constexpr std::uint16_t kDebtorEmail = 0x2003;
inline constexpr std::uint16_t kDebtorPhone = 0x2004;
inline constexpr std::uint16_t kDebtorDataJson = 0x2005;

// ENTITY_UPDATED: one kChangeRecord item per change, holding kFieldName then kFieldValue.
inline constexpr std::uint16_t kChangeRecord = 0x3001;
inline constexpr std::uint16_t kFieldName = 0x3011;
inline constexpr std::uint16_t kFieldValue = 0x3012;  // length 0 = value absent

// ACTION_CREATED
inline constexpr std::uint16_t kActionDebtorId = 0x4001;
inline constexpr std::uint16_t kActionType = 0x4002;
inline constexpr std::uint16_t kActionStatus = 0x4003;
inline constexpr std::uint16_t kActionAssignedTo = 0x4004;
inline constexpr std::uint16_t kActionDueDate = 0x4005;
inline constexpr std::uint16_t kActionDescription = 0x4006;
inline constexpr std::uint16_t kActionDataJson = 0x4007;

// COMMUNICATION_LOGGED
inline constexpr std::uint16_t kCommDebtorId = 0x5001;
inline constexpr std::uint16_t kCommType = 0x5002;
inline constexpr std::uint16_t kCommDirection = 0x5003;
inline constexpr std::uint16_t kCommContent = 0x5004;
inline constexpr std::uint16_t kCommDuration = 0x5005;  // signed decimal text
inline constexpr std::uint16_t kCommCreatedBy = 0x5006;

// CONNECTOR_ENABLED / CONNECTOR_DISABLED
inline constexpr std::uint16_t kConnectorCode = 0x6001;
inline constexpr std::uint16_t kConnectorTier = 0x6002;
inline constexpr std::uint16_t kConnectorCredential = 0x6003;  // length-prefixed bytes
inline constexpr std::uint16_t kConnectorConfiguration = 0x6004;
inline constexpr std::uint16_t kConnectorEnabledAt = 0x6005;   // u64 BE milliseconds, item length 8
inline constexpr std::uint16_t kConnectorDisabledAt = 0x6006;  // u64 BE milliseconds, item length 8

// Size of the item header (tag + length) and of a text/bytes value's own length prefix.
inline constexpr std::size_t kItemHeaderSize = 6;
inline constexpr std::size_t kLengthPrefixSize = 4;
inline constexpr std::size_t kTimeValueSize = 8;

}  // namespace sync_payload_tags
