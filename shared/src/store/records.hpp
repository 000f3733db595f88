#pragma once
// The case records that cross between the front end and the data store: five input records the
// commands hand to the record operations, and six result records the operations return.
// Plain values; their JSON readers and writers live with the commands. Fields are in declaration
// order, which is also the member order of the written JSON.
//
// JSON data is held as nlohmann::json: its objects are std::map-backed, so members stay in
// ascending byte order of their keys, as the stored and written texts require.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// ---- inputs ----

struct DebtorInput {
    std::string name;
    std::string surname;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    nlohmann::json data;  // required; JSON null is a value and is kept as null
};

struct DocumentInput {
    std::string entity_id;
    std::string entity_type;
    std::string file_name;
    std::vector<std::uint8_t> file_content;
    std::string file_type;
    std::string category;
    std::optional<std::string> description;
    std::optional<std::string> uploaded_by;
    std::optional<bool> is_primary;
};

struct DebtInput {
    std::string debtor_id;
    double amount = 0.0;
    std::optional<std::string> currency;
    std::optional<std::string> status;
    std::optional<std::string> due_date;
    std::optional<std::string> description;
    std::optional<nlohmann::json> data;  // a JSON null counts as absent
};

struct CommunicationInput {
    std::string debtor_id;
    std::string type;
    std::string direction;
    std::optional<std::string> content;
    std::optional<std::int64_t> duration;
    std::optional<nlohmann::json> data;  // a JSON null counts as absent
};

struct ActionInput {
    std::string debtor_id;
    std::string type;
    std::optional<std::string> status;
    std::optional<std::string> assigned_to;
    std::optional<std::string> due_date;
    std::optional<std::string> description;
    std::optional<nlohmann::json> data;  // a JSON null counts as absent
};

// ---- results ----

struct Debtor {
    std::string id;
    std::string organization_id;
    std::string name;
    std::string surname;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    nlohmann::json data;
    std::string created_at;
    std::string updated_at;
};

struct Document {
    std::string id;
    std::string entity_id;
    std::string entity_type;
    std::string file_name;
    std::string file_path;
    std::string file_type;
    std::int64_t file_size = 0;
    std::string category;
    std::optional<std::string> description;
    std::optional<std::string> uploaded_by;
    bool is_primary = false;
    std::string created_at;
};

struct Debt {
    std::string id;
    std::string debtor_id;
    double amount = 0.0;
    std::string currency;
    std::string status;
    std::optional<std::string> due_date;
    std::optional<std::string> description;
    nlohmann::json data;
    std::string created_at;
    std::string updated_at;
};

struct Communication {
    std::string id;
    std::string debtor_id;
    std::string type;
    std::string direction;
    std::optional<std::string> content;
    std::optional<std::int64_t> duration;
    std::optional<std::string> created_by;
    nlohmann::json data;
    std::string created_at;
};

struct Action {
    std::string id;
    std::string debtor_id;
    std::string type;
    std::string status;
    std::optional<std::string> assigned_to;
    std::optional<std::string> due_date;
    std::optional<std::string> description;
    nlohmann::json data;
    std::string created_at;
    std::string updated_at;
};

struct DashboardStats {
    std::int64_t total_debtors = 0;
    double total_debt = 0.0;
    std::int64_t total_actions = 0;
};
