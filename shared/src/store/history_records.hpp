#pragma once
// history_records: for every (entity, id, field) the value that last lost a merge of received
// events, with the losing and winning event ids. Every statement on that table is here; the
// receive pipeline writes a row whenever a field's value is overruled.
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace history_records {

struct HistoryRow {
    std::string_view entity_type;
    std::string_view entity_id;
    std::string_view field_name;
    const std::optional<std::string>& losing_value;
    std::string_view losing_event_id;
    std::string_view winning_event_id;
    std::string_view reconciled_at;
};

// Writes the row of (entity_type, entity_id, field_name), replacing the one stored before.
[[nodiscard]] util::Status write_history(util::sql::Connection& conn, const HistoryRow& row);

}  // namespace history_records
