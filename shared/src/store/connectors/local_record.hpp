#pragma once
// This organisation's stored access to outside services: one row per (organisation, connector
// code). Writing a credential and disabling a connector are synchronised writes (CONNECTOR_ENABLED,
// CONNECTOR_DISABLED events), not audited.
#include "store/sync_events.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace connectors::local_record {

struct LocalConnectorRecord {
    std::string connector_code;
    std::string tier;
    std::string status;
    std::vector<std::uint8_t> credential_value;
    std::string configuration;
};

[[nodiscard]] util::Status write_local_connector_credential(util::sql::Connection& conn,
                                                            std::string_view organization_id,
                                                            std::string_view source_device,
                                                            const LocalConnectorRecord& record);
[[nodiscard]] util::Status disable_local_connector(util::sql::Connection& conn,
                                                   std::string_view organization_id,
                                                   std::string_view source_device,
                                                   std::string_view connector_code);
// The row write inside write_local_connector_credential's transaction: update the existing row
// (keeping id and created_at) or insert a new one.
[[nodiscard]] util::Status upsert_local_connector(util::sql::Connection& tx,
                                                  std::string_view organization_id,
                                                  std::string_view source_device,
                                                  const LocalConnectorRecord& record);

// ---- received connector events ------------------------------------------------------------

// A stored row as a received event sees it: its id and the stamp of the event last applied to it.
struct ReceivedRow {
    std::string id;
    sync_events::EventStamp stamp;
};
// The row of (organisation, connector code), if any.
[[nodiscard]] util::Result<std::optional<ReceivedRow>> find_received_row(util::sql::Connection& conn,
                                                                         std::string_view organization_id,
                                                                         std::string_view connector_code);

// What a received CONNECTOR_ENABLED sets.
struct ReceivedEnabled {
    std::string_view tier;
    std::span<const std::uint8_t> credential_value;
    std::string_view configuration;
};
// A received connector event's write; the row takes the event's stamp.
struct ReceivedWrite {
    std::string_view organization_id;
    std::string_view connector_code;
    std::string_view source_device;  // the sending device, hex
    std::string_view time;           // the event's time, RFC 3339
    const sync_events::EventStamp& stamp;
    const ReceivedEnabled* enabled = nullptr;  // null: the event disables the connector
};
// Overwrites the row row_id names, or inserts a new row when there is none.
[[nodiscard]] util::Status write_received_connector(util::sql::Connection& conn,
                                                    const std::optional<std::string>& row_id,
                                                    const ReceivedWrite& write);

}  // namespace connectors::local_record
