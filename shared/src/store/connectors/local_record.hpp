#pragma once
// This organisation's stored access to outside services: one row per (organisation, connector
// code). Writing a credential and disabling a connector are synchronised writes (CONNECTOR_ENABLED,
// CONNECTOR_DISABLED events), not audited.
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <cstdint>
#include <expected>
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

}  // namespace connectors::local_record
