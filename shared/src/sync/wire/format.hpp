#pragma once
// Constants of the peer-to-peer sync wire format, shared by every reader and writer of it:
// frame header and limits, message type codes, the TLV tags of SYNC_MESSAGE, event records and
// SYNC_ACK, sealed-envelope sizes, the handshake's protocol version and labels, the time bounds
// of a connection, and the one table of event and entity type codes with their stored names.
// Payload tags of the change events live in sync/wire/payload_tags.hpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sync_wire {

// ---- Frames: u16 message type, u32 body length, body (big-endian) ----
inline constexpr std::size_t kFrameHeaderSize = 6;
// Largest body any reader accepts once a session is established.
inline constexpr std::uint32_t kMaxFrameBody = 16'777'216;
// Largest body accepted before the handshake has completed: handshake messages are a few hundred
// bytes, so an unauthenticated peer cannot make us set aside megabytes.
inline constexpr std::uint32_t kMaxHandshakeFrameBody = 65'536;

enum class MessageType : std::uint16_t {
    HandshakeHello = 0x0002,
    HandshakeReply = 0x0003,
    HandshakeConfirm = 0x0004,
    SessionEstablished = 0x0005,
    SyncMessage = 0x0010,
    SyncAck = 0x0011,
};
inline constexpr std::uint16_t code(MessageType t) { return static_cast<std::uint16_t>(t); }

// ---- Time bounds of a connection ----
// Every wait for the peer's next handshake message ends after this long.
inline constexpr std::chrono::seconds kHandshakeWait{10};
// A send that the peer does not drain within this long fails (the connection is then dropped).
inline constexpr std::chrono::seconds kSendTimeout{30};
// Read timeout of an established connection, between session cycles.
inline constexpr std::chrono::milliseconds kSessionReadTimeout{500};

// ---- SYNC_MESSAGE plaintext ----
namespace msg_tag {
inline constexpr std::uint16_t kMessageId = 0x1001;
inline constexpr std::uint16_t kEventCount = 0x1002;
inline constexpr std::uint16_t kEventRecord = 0x1003;
}  // namespace msg_tag

// ---- Event record (value of one 0x1003 item) ----
namespace record_tag {
inline constexpr std::uint16_t kEventId = 0x1101;
inline constexpr std::uint16_t kDeviceId = 0x1102;
inline constexpr std::uint16_t kSequence = 0x1103;
inline constexpr std::uint16_t kLogicalClock = 0x1104;
inline constexpr std::uint16_t kEventType = 0x1105;
inline constexpr std::uint16_t kEntityType = 0x1106;
inline constexpr std::uint16_t kEntityId = 0x1107;
inline constexpr std::uint16_t kCreatedAt = 0x1108;
inline constexpr std::uint16_t kPayload = 0x1109;
}  // namespace record_tag

// ---- SYNC_ACK plaintext ----
namespace ack_tag {
inline constexpr std::uint16_t kAcknowledgedMessageId = 0x1201;
inline constexpr std::uint16_t kOutcomeCount = 0x1202;
inline constexpr std::uint16_t kOutcomeRecord = 0x1203;
inline constexpr std::uint16_t kOutcomeEventId = 0x1211;
inline constexpr std::uint16_t kOutcome = 0x1212;
}  // namespace ack_tag
inline constexpr std::size_t kOutcomeRecordSize = 29;  // 0x1211 item (22) + 0x1212 item (7)

inline constexpr std::size_t kIdSize = 16;

// CONNECTOR_CREDENTIAL_REPLACED's replaced_at (u64 ms). No local operation records that event, so
// the payload builders have no tag for it; the other payload tags are in sync/wire/payload_tags.hpp.
inline constexpr std::uint16_t kConnectorReplacedAtTag = 0x6007;  // message and event ids: a UUID in binary form

// ---- Sealed envelope: header, nonce, ciphertext, Poly1305 tag ----
inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kEnvelopeOverhead = kNonceSize + kAeadTagSize;              // 40
inline constexpr std::size_t kMinEnvelopeFrame = kFrameHeaderSize + kEnvelopeOverhead;  // 46

// ---- Handshake ----
inline constexpr std::uint16_t kProtocolVersion = 1;
inline constexpr std::size_t kProofSize = 32;
inline constexpr std::size_t kSessionEstablishedContentSize = 8;

// The four labels are part of the protocol: every device must use these exact bytes.
inline constexpr std::string_view kHandshakeLabel = "QUILD-SYNC-1/handshake";
inline constexpr std::string_view kReplyLabel = "QUILD-SYNC-1/reply-proof-v01";
inline constexpr std::string_view kConfirmLabel = "QUILD-SYNC-1/confirm-proof-v01";
inline constexpr std::string_view kSessionLabel = "QUILD-SYNC-1/session";
static_assert(kHandshakeLabel.size() == 22);
static_assert(kReplyLabel.size() == 28);
static_assert(kConfirmLabel.size() == 30);
static_assert(kSessionLabel.size() == 20);

// ---- Event and entity types: wire codes and the names stored in sync_events ----
enum class EventType : std::uint16_t {
    DebtorCreated = 1,
    EntityUpdated = 2,
    ActionCreated = 3,
    CommunicationLogged = 4,
    ConnectorEnabled = 5,
    ConnectorDisabled = 6,
    ConnectorCredentialReplaced = 7,
};

enum class EntityType : std::uint8_t {
    Debtor = 1,
    Action = 3,
    Communication = 4,
    Connector = 6,
};

struct EventTypeName {
    EventType type;
    std::string_view name;
};
inline constexpr EventTypeName kEventTypeNames[] = {
    {EventType::DebtorCreated, "DEBTOR_CREATED"},
    {EventType::EntityUpdated, "ENTITY_UPDATED"},
    {EventType::ActionCreated, "ACTION_CREATED"},
    {EventType::CommunicationLogged, "COMMUNICATION_LOGGED"},
    {EventType::ConnectorEnabled, "CONNECTOR_ENABLED"},
    {EventType::ConnectorDisabled, "CONNECTOR_DISABLED"},
    {EventType::ConnectorCredentialReplaced, "CONNECTOR_CREDENTIAL_REPLACED"},
};

struct EntityTypeName {
    EntityType type;
    std::string_view name;
};
inline constexpr EntityTypeName kEntityTypeNames[] = {
    {EntityType::Debtor, "debtor"},
    {EntityType::Action, "action"},
    {EntityType::Communication, "communication"},
    {EntityType::Connector, "connector"},
};

// Code to type; nullopt for codes that are no event (entity) type.
inline constexpr std::optional<EventType> event_type_from_code(std::uint16_t code) {
    for (const auto& e : kEventTypeNames)
        if (static_cast<std::uint16_t>(e.type) == code) return e.type;
    return std::nullopt;
}
inline constexpr std::optional<EntityType> entity_type_from_code(std::uint8_t code) {
    for (const auto& e : kEntityTypeNames)
        if (static_cast<std::uint8_t>(e.type) == code) return e.type;
    return std::nullopt;
}
// Stored name to type; names compare exactly, case included.
inline constexpr std::optional<EventType> event_type_from_name(std::string_view name) {
    for (const auto& e : kEventTypeNames)
        if (e.name == name) return e.type;
    return std::nullopt;
}
inline constexpr std::optional<EntityType> entity_type_from_name(std::string_view name) {
    for (const auto& e : kEntityTypeNames)
        if (e.name == name) return e.type;
    return std::nullopt;
}
inline constexpr std::string_view event_type_name(EventType t) {
    for (const auto& e : kEventTypeNames)
        if (e.type == t) return e.name;
    return {};
}
inline constexpr std::string_view entity_type_name(EntityType t) {
    for (const auto& e : kEntityTypeNames)
        if (e.type == t) return e.name;
    return {};
}

}  // namespace sync_wire
