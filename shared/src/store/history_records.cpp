/*
 * Writes, for each (entity_type, entity_id, field_name), the value that lost a merge together with
 * the losing and winning event ids and the reconciliation time, through one cached upsert.
 */
#include "store/history_records.hpp"

namespace history_records {

namespace {

// On conflict every non-key column is overwritten, so only the latest loss per field survives.
constexpr std::string_view kUpsert =
    "INSERT INTO history_records ( entity_type, entity_id, field_name, losing_value, losing_event_id, "
    "winning_event_id, reconciled_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(entity_type, entity_id, "
    "field_name) DO UPDATE SET losing_value = excluded.losing_value, losing_event_id = excluded.losing_event_id, "
    "winning_event_id = excluded.winning_event_id, reconciled_at = excluded.reconciled_at";

}  // namespace

util::Status write_history(util::sql::Connection& conn, const HistoryRow& row) {
    return util::sql::run_cached(conn, kUpsert, row.entity_type, row.entity_id, row.field_name, row.losing_value,
                                 row.losing_event_id, row.winning_event_id, row.reconciled_at);
}

}  // namespace history_records
