// Staff roles and their permission keys: GET /permissions/roles, and PUT
// /permissions/roles/{role} with {"role", "permissions"}, which replaces that role's keys.
#include "org_api.hpp"

namespace dev_backend {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The ADMIN role is seeded with all 18 keys. Requests are not checked against this list.
const char* const kAllKeys[] = {
    "VIEW_DEBTORS",    "CREATE_DEBTOR",   "UPDATE_DEBTOR",    "DELETE_DEBTOR",     "VIEW_AGENTS",    "CREATE_AGENT",
    "UPDATE_AGENT",    "DELETE_AGENT",    "VIEW_AUDIT",       "EXPORT_AUDIT",      "VIEW_COMPLIANCE", "VIEW_DATA_FLOW",
    "MANAGE_CONNECTORS", "VIEW_CONNECTORS", "MANAGE_SETTINGS", "VIEW_SETTINGS",    "MANAGE_CALENDAR", "VIEW_CALENDAR",
};

Reply list(OrgApi::Call& call) {
    // The count goes next to the role list as a separate envelope field.
    const auto count = call.state["roles"].size();
    return envelope(200, call.state["roles"], {{"count", count}});
}

// The role's whole key list is replaced, not merged; the keys are not checked against kAllKeys,
// and duplicates are kept. "role" in the body is optional but, when present, must match the path.
// Body errors give 400 before an unknown role gives 404.
Reply replace(OrgApi::Call& call, const std::string& role) {
    const json body = call.body();
    if (!body.is_object() || !body.contains("permissions") || !body["permissions"].is_array())
        return failure(400, "permissions must be a list of permission keys");
    for (const auto& p : body["permissions"])
        if (!p.is_string()) return failure(400, "permissions must be a list of permission keys");
    if (body.contains("role") && body["role"] != role) return failure(400, "role does not match the path");
    for (auto& r : call.state["roles"])
        if (r["role"] == role) {
            r["permissions"] = body["permissions"];
            return envelope(200, r);
        }
    return failure(404, "Role not found");
}

}  // namespace

// The same three roles are seeded for every organisation, replacing any earlier ones.
void seed_permissions(const std::string&, OrgState& state) {
    ojson all = ojson::array();
    for (const char* k : kAllKeys) all.push_back(k);
    state["roles"] = ojson::array({
        {{"role", "ADMIN"}, {"permissions", all}},
        {{"role", "AGENT"},
         {"permissions", {"VIEW_DEBTORS", "CREATE_DEBTOR", "UPDATE_DEBTOR", "VIEW_CALENDAR", "MANAGE_CALENDAR",
                          "VIEW_CONNECTORS"}}},
        {{"role", "SALES_TEAM_LEAD"}, {"permissions", {"VIEW_DEBTORS", "VIEW_AGENTS", "VIEW_REPORTS"}}},
    });
}

void register_permissions(OrgApi& api, Router& router) {
    api.add(router, "GET", "/permissions/roles", list);
    api.add_with_id(router, "PUT", "/permissions/roles/", replace);
}

}  // namespace dev_backend
