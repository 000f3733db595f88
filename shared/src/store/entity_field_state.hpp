#pragma once
// The synchronised fields of each entity with their columns' statements, and entity_field_state: for every (entity, id, field)
// the event whose value the field holds (its "winner"). Every statement on that table is here;
// the recorder marks the fields a local write sets, the receive pipeline settles received values
// against the recorded winner.
#include "store/sync_events.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace entity_field_state {

// A synchronised field: its name in events and field states, and the column that stores it.
// `kept` marks a column declared JSON or DATETIME, written and read by the record_columns rule
// for such columns so that a value keeps the text it was given.
struct SyncedField {
    std::string_view name;
    std::string_view column;
    bool kept = false;
};

// Every synchronised field of each entity, in the order a create event records them. A create
// sets every field but the last, "deleted", which only a delete sets.
inline constexpr SyncedField kDebtorFields[] = {
    {"name", "name"}, {"surname", "surname"}, {"email", "email"}, {"phone", "phone"},
    {"data_json", "data", true}, {"deleted", "deleted"},
};
inline constexpr SyncedField kActionFields[] = {
    {"debtor_id", "debtor_id"},     {"action_type", "type"},        {"status", "status"},
    {"assigned_to", "assigned_to"}, {"due_date", "due_date", true}, {"description", "description"},
    {"data_json", "data", true},    {"deleted", "deleted"},
};
inline constexpr SyncedField kCommunicationFields[] = {
    {"debtor_id", "debtor_id"}, {"communication_type", "type"}, {"direction", "direction"},
    {"content", "content"},     {"deleted", "deleted"},
};

// The fields of an entity by its stored name ("debtor", "action", "communication"); none for others.
std::span<const SyncedField> synced_fields(std::string_view entity);

// The field names a write marks as won, as the recorder takes them (each list built once from
// the tables above).
const std::vector<std::string>& created_fields(std::string_view entity);  // every field but "deleted"
const std::vector<std::string>& action_updated_fields();                   // an action's, but debtor_id
const std::vector<std::string>& data_json_field();                         // {"data_json"}
const std::vector<std::string>& deleted_field();                           // {"deleted"}

// One synchronised field's column in its entity's table, with the two statements a received
// value needs (built once for every field).
struct FieldColumn {
    std::string_view entity;
    std::string_view field;
    std::string_view table;
    std::string_view column;
    bool kept;
    std::string select;  // the column's value by record id
    std::string update;  // sets the column of one record
};
// The column of (entity, field); null when the entity has no such synchronised field.
const FieldColumn* find_field_column(std::string_view entity, std::string_view field);
// The record's stored value of the field as text (a kept column as record_columns reads it);
// NULL, another type, no record and a failing read alike give nullopt.
std::optional<std::string> read_field_text(util::sql::Connection& conn, const FieldColumn& column,
                                           std::string_view entity_id);
// Sets the record's field to the value (NULL for nullopt).
[[nodiscard]] util::Status write_field_value(util::sql::Connection& conn, const FieldColumn& column,
                                             std::string_view entity_id, const std::optional<std::string>& value);

// The recorded winner of one field.
struct Winner {
    std::string event_id;
    sync_events::EventStamp stamp;
};
// Nothing recorded, a malformed row and a failing lookup alike give nullopt: the field counts as
// never written.
std::optional<Winner> find_winner(util::sql::Connection& conn, std::string_view entity_type,
                                  std::string_view entity_id, std::string_view field_name);

// One winner row as written.
struct WinnerRow {
    std::string_view entity_type;
    std::string_view entity_id;
    std::string_view field_name;
    std::string_view event_id;
    std::int64_t logical_clock = 0;
    std::span<const std::uint8_t> device_id;
    std::int64_t sequence = 0;
    std::string_view now;
};
// The winner upsert, prepared once by writers of many rows.
[[nodiscard]] util::Result<util::sql::Statement> prepare_write_winner(util::sql::Connection& conn);
// Writes (or replaces) the row with a statement from prepare_write_winner, and resets it.
[[nodiscard]] util::Status write_winner(util::sql::Statement& upsert, const WinnerRow& row);
[[nodiscard]] util::Status write_winner(util::sql::Connection& conn, const WinnerRow& row);

}  // namespace entity_field_state
