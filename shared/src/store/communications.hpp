#pragma once
// The log of contacts with a debtor (calls, e-mails, SMS, notes), scoped by organisation through
// the debtor and deleted softly. Insert and delete run in one transaction with their change
// event and audit row.
#include "store/records.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace communications {

using util::Result;

[[nodiscard]] Result<std::vector<Communication>> get_communications(util::sql::Connection& conn,
                                                                    std::string_view organization_id,
                                                                    std::string_view debtor_id);
// One communication row as inserted: the statement of every communication insert, the received
// ones of the sync pipeline included. Writes that row alone.
struct CommunicationRow {
    std::string_view id;
    std::string_view debtor_id;
    std::string_view type;
    std::string_view direction;
    std::optional<std::string_view> content;
    std::optional<std::int64_t> duration;
    std::string_view created_by;
    std::string_view data_text;
    std::string_view created_at;
    std::optional<std::string_view> connector_code;
    std::optional<std::string_view> send_attempt_id;
};
[[nodiscard]] util::Status insert_communication_row(util::sql::Connection& conn, const CommunicationRow& row);
// True when a communication row with this id is stored (deleted or not); a failing lookup counts as none.
bool communication_exists(util::sql::Connection& conn, std::string_view id);

// author_id becomes created_by.
[[nodiscard]] Result<Communication> insert_communication(util::sql::Connection& conn, std::string_view organization_id,
                                                         const CommunicationInput& input, std::string_view author_id);
// The row write inside an open transaction; connector_code and send_attempt_id land in their
// columns (NULL when absent).
[[nodiscard]] Result<Communication> insert_communication_in_tx(util::sql::Connection& tx, std::string_view organization_id,
                                                               const CommunicationInput& input, std::string_view author_id,
                                                               const std::optional<std::string>& connector_code,
                                                               const std::optional<std::string>& send_attempt_id);
[[nodiscard]] Result<bool> delete_communication(util::sql::Connection& conn, std::string_view organization_id,
                                                std::string_view id);

}  // namespace communications
