// Users and agents of an organisation: GET /users (?role=AGENT), POST /users, PUT and DELETE
// /users/{id}, POST /users/invite-agent.
#include "org_api.hpp"

#include "util/encoding.hpp"
#include "util/random.hpp"

namespace dev_backend {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Builds a user record whose members keep this order because ordered_json keeps insertion order. A
// null phone leaves the member out, while lastLogin is always present and becomes JSON null when
// no time is given.
ojson user(const std::string& id, const std::string& email, const std::string& name, const std::string& role,
           bool active, const char* phone, const char* last_login, const std::string& created_at) {
    ojson u{{"id", id}, {"email", email}, {"name", name}, {"role", role}, {"isActive", active}};
    if (phone != nullptr) u["phone"] = phone;
    u["lastLogin"] = last_login != nullptr ? ojson(last_login) : ojson(nullptr);
    u["createdAt"] = created_at;
    return u;
}

// Makes a random id in the form of a version-4 UUID by setting the version bits in byte 6 and the
// variant bits in byte 8.
std::string new_id() {
    auto b = util::random_bytes(16);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    const std::string h = util::to_hex(b);
    // With two hex digits per byte, the 32 digits are split into groups of 8, 4, 4, 4 and 12.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// The returned pointer points into the array and is valid only until the array is next changed.
ojson* find_user(ojson& users, const std::string& id) {
    for (auto& u : users)
        if (u["id"] == id) return &u;
    return nullptr;
}

// The comparison is exact, so addresses that differ only in case count as different.
bool email_taken(const ojson& users, const std::string& email) {
    for (const auto& u : users)
        if (u["email"] == email) return true;
    return false;
}

// An empty string passes; only presence and type are checked.
bool text_member(const json& body, const char* key) { return body.contains(key) && body[key].is_string(); }

// GET /users and GET /users?role=R: the organisation's users in order of creation.
Reply list(OrgApi::Call& call) {
    // The target still carries the query string; the path does not.
    const std::string& target = call.request.target;
    std::string role;
    if (auto q = target.find('?'); q != std::string::npos) {
        const std::string query = target.substr(q + 1);
        // Pairs are split on '&' and a later "role=" overwrites an earlier one:
        // "?role=ADMIN&role=AGENT" filters for AGENT. The value is not percent-decoded.
        for (std::size_t at = 0; at <= query.size();) {
            auto end = query.find('&', at);
            if (end == std::string::npos) end = query.size();
            const std::string pair = query.substr(at, end - at);
            if (pair.starts_with("role=")) role = pair.substr(5);
            at = end + 1;
        }
    }
    ojson data = ojson::array();
    for (const auto& u : call.state["users"])
        if (role.empty() || u["role"] == role) data.push_back(u);
    const auto count = data.size();
    return envelope(200, std::move(data), {{"count", count}});
}

// POST /users with name, email, password, phone, role, isActive.
Reply create(OrgApi::Call& call) {
    const json body = call.body();
    // The password must be text but is not stored in the record.
    if (!body.is_object() || !text_member(body, "name") || !text_member(body, "email") || !text_member(body, "password"))
        return failure(400, "name, email and password are required");
    if (email_taken(call.state["users"], body["email"].get<std::string>())) return failure(409, "Email already in use");
    // role defaults to AGENT and isActive to true; the id and creation time are generated here.
    ojson u = user(new_id(), body["email"], body["name"], body.value("role", std::string("AGENT")),
                   body.value("isActive", true), nullptr, nullptr, iso_now());
    // A phone that is not text is ignored.
    if (text_member(body, "phone")) u["phone"] = body["phone"];
    call.state["users"].push_back(u);
    return envelope(201, u);
}

// PUT /users/{id}: sets the members given (name, email, phone, isActive, role).
Reply update(OrgApi::Call& call, const std::string& id) {
    // An unknown id gives 404 before the body is examined.
    ojson* u = find_user(call.state["users"], id);
    if (u == nullptr) return failure(404, "User not found");
    const json body = call.body();
    if (!body.is_object()) return failure(400, "the body must be a JSON object");
    // Members are written as they are checked, so a 400 for a later member leaves earlier members
    // changed.
    for (const char* key : {"name", "email", "role"})
        if (body.contains(key)) {
            if (!body[key].is_string()) return failure(400, std::string(key) + " must be text");
            (*u)[key] = body[key];
        }
    if (body.contains("phone")) {
        // A null phone removes the member, matching records created without one.
        if (body["phone"].is_null()) u->erase("phone");
        else if (body["phone"].is_string()) (*u)["phone"] = body["phone"];
        else return failure(400, "phone must be text or null");
    }
    if (body.contains("isActive")) {
        if (!body["isActive"].is_boolean()) return failure(400, "isActive must be a boolean");
        (*u)["isActive"] = body["isActive"];
    }
    return envelope(200, *u);
}

// DELETE /users/{id}.
Reply remove(OrgApi::Call& call, const std::string& id) {
    auto& users = call.state["users"];
    for (auto it = users.begin(); it != users.end(); ++it)
        if ((*it)["id"] == id) {
            // Returning right after erase avoids using the iterator it invalidated.
            users.erase(it);
            return envelope(200, nullptr);
        }
    return failure(404, "User not found");
}

// POST /users/invite-agent with email, optional name and tempPassword (at least 8 characters).
Reply invite(OrgApi::Call& call) {
    const json body = call.body();
    if (!body.is_object() || !text_member(body, "email") || body["email"].get<std::string>().empty())
        return failure(400, "Email is required");
    // The length is counted in bytes; the temporary password is not stored.
    if (!text_member(body, "tempPassword") || body["tempPassword"].get<std::string>().size() < 8)
        return failure(400, "Temporary password must be at least 8 characters");
    if (body.contains("name") && !body["name"].is_string()) return failure(400, "name must be text");
    if (email_taken(call.state["users"], body["email"].get<std::string>())) return failure(409, "Email already in use");
    // An invited user is always an active AGENT; the name defaults to empty text.
    ojson u = user(new_id(), body["email"], body.value("name", std::string()), "AGENT", true, nullptr, nullptr, iso_now());
    call.state["users"].push_back(u);
    return envelope(201, u);
}

}  // namespace

// Replaces the organisation's users: first the demo accounts of this organisation, where admins
// get no phone. The organisation of the first demo account then also gets three fixed records: one
// inactive and never signed in, and one MANAGER with an empty name.
void seed_users(const std::string& organization_id, OrgState& state) {
    ojson users = ojson::array();
    // The demo accounts of the sign-in API come first, under their own ids.
    for (const auto& d : demo_users())
        if (d.organization_id == organization_id)
            users.push_back(user(d.id, d.email, d.name, d.role == "admin" ? "ADMIN" : "AGENT", true,
                                 d.role == "admin" ? nullptr : "+1 555 0100", "2026-04-28T08:15:00.000Z",
                                 "2025-11-03T09:00:00.000Z"));
    if (organization_id == demo_users().front().organization_id) {
        users.push_back(user("3d1c6a52-8f0e-4b7a-9c3d-5e2f1a0b7c11", "joanne.park@quild.local", "Joanne Park", "AGENT",
                             true, "+44 20 7946 0018", "2026-04-30T16:42:00.000Z", "2026-01-12T10:30:00.000Z"));
        users.push_back(user("3d1c6a52-8f0e-4b7a-9c3d-5e2f1a0b7c12", "annex.desk@quild.local", "Luis Ortega", "AGENT",
                             false, nullptr, nullptr, "2026-02-02T14:05:00.000Z"));
        users.push_back(user("3d1c6a52-8f0e-4b7a-9c3d-5e2f1a0b7c13", "new.hire@quild.local", "", "MANAGER", true,
                             nullptr, nullptr, "2026-04-20T11:00:00.000Z"));
    }
    state["users"] = std::move(users);
}

// Because exact routes win, POST /users/invite-agent reaches invite, while PUT or DELETE on that
// path reaches the id handlers with the id "invite-agent".
void register_users(OrgApi& api, Router& router) {
    api.add(router, "GET", "/users", list);
    api.add(router, "POST", "/users", create);
    api.add(router, "POST", "/users/invite-agent", invite);
    api.add_with_id(router, "PUT", "/users/", update);
    api.add_with_id(router, "DELETE", "/users/", remove);
}

}  // namespace dev_backend
