#pragma once
// organization_keys: the organisation's sync key, one row with id 1, written when sync is
// enabled or an enrollment package is imported. Every statement on that table is here.
#include "util/result.hpp"
#include "util/secret.hpp"
#include "util/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace db {

// True when organization_keys holds its row with id 1.
[[nodiscard]] util::Result<bool> organization_key_exists(util::sql::Connection& conn);

// Inserts the row (id 1); fails when one is stored already. Prepared afresh, never cached, so no
// bound key bytes stay behind in a kept statement.
[[nodiscard]] util::Status insert_organization_key(util::sql::Connection& conn, std::string_view organization_id,
                                                   std::span<const std::uint8_t> key, std::string_view created_at);

struct OrganizationKey {
    std::string organization_id;
    util::SecretBytes key;
};
// The stored row; nullopt when there is none. A row whose organisation id is not text or whose
// key is not a blob is an error ("organization key row has columns of the wrong type").
[[nodiscard]] util::Result<std::optional<OrganizationKey>> read_organization_key(util::sql::Connection& conn);

}  // namespace db
