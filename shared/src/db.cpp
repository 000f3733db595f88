/*
 * Implements the db namespace with fixed results. The two path helpers join StorageConfig fields
 * into locations, and progress_line does nothing. Every other function returns false, an empty
 * Salt or an error Result with a fixed message, without reading its arguments. A caller that
 * checks one of those Results therefore sees an error on every call.
 */
#include "db.hpp"

namespace db {

// Stubs until the implementation lands.
void progress_line(std::string_view, std::string_view) {}
Result<util::SecretString> derive_db_key(std::string_view, std::span<const std::uint8_t>) {
    return std::unexpected(std::string("not implemented"));
}
bool is_valid_key_text(std::string_view) { return false; }
Result<Connection> init_db(const StorageConfig&, std::string_view) {
    return std::unexpected(std::string("not implemented"));
}
// Unlike its neighbours, this error text is a password message, so a caller that shows it reports
// a wrong password for any connection.
Status verify_db_key(Connection&) { return std::unexpected(std::string("Incorrect password")); }
Result<bool> organization_key_exists(Connection&) { return std::unexpected(std::string("not implemented")); }
bool database_exists(const StorageConfig&) { return false; }
Salt generate_salt() { return {}; }
// The data file sits in a fixed "data" folder under base_dir: base_dir "/srv/q" and db_file_name
// "app.db" give "/srv/q/data/app.db".
std::filesystem::path db_file_path(const StorageConfig& c) { return c.base_dir / "data" / c.db_file_name; }
// Debtor files go under base_dir, then the configured files_dir, then a fixed "debtors" folder;
// with files_dir "files" the same base gives "/srv/q/files/debtors".
std::filesystem::path debtors_dir(const StorageConfig& c) { return c.base_dir / c.files_dir / "debtors"; }
Result<std::filesystem::path> ensure_data_dir(const StorageConfig&) {
    return std::unexpected(std::string("not implemented"));
}
Result<std::filesystem::path> ensure_debtor_dir(const StorageConfig&, std::string_view) {
    return std::unexpected(std::string("not implemented"));
}
Status run_migrations(Connection&) { return std::unexpected(std::string("not implemented")); }
Result<bool> column_exists(Connection&, std::string_view) { return std::unexpected(std::string("not implemented")); }
Result<std::int64_t> count_connectors_without_event(Connection&) {
    return std::unexpected(std::string("not implemented"));
}
Result<std::int64_t> count_connectors_status_mismatch(Connection&) {
    return std::unexpected(std::string("not implemented"));
}
Status run_migrations_up_to(Connection&, int) { return std::unexpected(std::string("not implemented")); }
Status insert_audit_log(Connection&, std::string_view, std::optional<std::string_view>, std::int64_t,
                        std::string_view) {
    return std::unexpected(std::string("not implemented"));
}

}  // namespace db
