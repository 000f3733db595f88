/*
 * Checks for, inserts and reads the single organisation key row, whose id is fixed at 1 in the
 * statements. Existence is a COUNT over that id. The insert binds the organisation id, key bytes
 * and creation time to a freshly prepared statement. The read checks the column types, copies the
 * blob into SecretBytes and zeroes the intermediate vector; errors from preparing or stepping are
 * returned, not hidden.
 */
#include "store/organization_keys.hpp"

#include <utility>
#include <vector>

namespace db {

namespace {

constexpr std::string_view kCount = "SELECT COUNT(*) FROM organization_keys WHERE id = 1";
constexpr std::string_view kSelect = "SELECT organization_id, key_material FROM organization_keys WHERE id = 1";
// The id is written into the SQL as 1, so a second insert meets the stored row rather than adding
// another.
constexpr std::string_view kInsert =
    "INSERT INTO organization_keys (id, organization_id, key_material, created_at) VALUES (1, ?1, ?2, ?3)";

}  // namespace

util::Result<bool> organization_key_exists(util::sql::Connection& conn) {
    auto n = conn.query_int64(kCount);
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

util::Status insert_organization_key(util::sql::Connection& conn, std::string_view organization_id,
                                     std::span<const std::uint8_t> key, std::string_view created_at) {
    auto st = conn.prepare(kInsert);
    if (!st) return std::unexpected(st.error());
    if (auto b = util::sql::bind_all(*st, organization_id, key, created_at); !b) return b;
    return st->run();
}

util::Result<std::optional<OrganizationKey>> read_organization_key(util::sql::Connection& conn) {
    auto st = conn.prepare(kSelect);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // No row is a success carrying an empty optional, kept distinct from a failing step.
    if (!*row) return std::optional<OrganizationKey>();
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_BLOB)
        return std::unexpected(std::string("organization key row has columns of the wrong type"));
    OrganizationKey out;
    out.organization_id = st->column_text(0);
    // column_blob yields an ordinary vector. After SecretBytes is built from it, the vector is
    // wiped so no plain copy of the key is left behind.
    std::vector<std::uint8_t> blob = st->column_blob(1);
    out.key = util::SecretBytes(blob);
    util::secure_zero(blob.data(), blob.size());
    return out;
}

}  // namespace db
