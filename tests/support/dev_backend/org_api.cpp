/*
 * Holds per-organisation JSON state and the shared plumbing of the organisation endpoints. The
 * constructor seeds one state per distinct organisation of the demo users by running every part's
 * seed. register_routes adds the /__control/org switchboard and each part's routes.
 * Token-protected routes go through run, which resolves the bearer token to a user, takes mu_ and
 * hands the handler a Call bound to that user's organisation state. Handlers therefore run under
 * mu_ and read switches through flag without locking again.
 */
#include "org_api.hpp"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace dev_backend {

void seed_users(const std::string& organization_id, OrgState& state);
void register_users(OrgApi& api, Router& router);
void seed_permissions(const std::string& organization_id, OrgState& state);
void register_permissions(OrgApi& api, Router& router);
void seed_connectors(const std::string& organization_id, OrgState& state);
void register_connectors(OrgApi& api, Router& router);
void seed_audit(const std::string& organization_id, OrgState& state);
void register_audit(OrgApi& api, Router& router);
void seed_calendar(const std::string& organization_id, OrgState& state);
void register_calendar(OrgApi& api, Router& router);
void seed_support(const std::string& organization_id, OrgState& state);
void register_support(OrgApi& api, Router& router);
void seed_compliance(const std::string& organization_id, OrgState& state);
void register_compliance(OrgApi& api, Router& router);

namespace {

// Parts seed and register in this order, so a later part's seed sees the members that earlier
// parts added.
const OrgPart kParts[] = {
    {seed_users, register_users},
    {seed_permissions, register_permissions},
    {seed_connectors, register_connectors},
    {seed_audit, register_audit},
    {seed_calendar, register_calendar},
    {seed_support, register_support},
    {seed_compliance, register_compliance},
};

}  // namespace

// `extra` members are written after `success` and `data`, so a key of the same name in `extra`
// overwrites them.
Reply envelope(int status, nlohmann::ordered_json data, nlohmann::ordered_json extra) {
    nlohmann::ordered_json j{{"success", true}, {"data", std::move(data)}};
    for (auto& [k, v] : extra.items()) j[k] = v;
    // The replace handler turns invalid UTF-8 in state strings into replacement characters instead
    // of letting dump throw.
    return json_reply(status, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Reply failure(int status, const std::string& error) {
    nlohmann::ordered_json j{{"success", false}, {"error", error}};
    return json_reply(status, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string iso_now() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    // Whole seconds come from the seconds cast and milliseconds from the remainder: an instant
    // 1,736,089,620,123 ms after the epoch gives 2025-01-05T15:07:00.123Z.
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", time_point_cast<seconds>(now),
                       now.time_since_epoch().count() % 1000);
}

nlohmann::json OrgApi::Call::body() const { return nlohmann::json::parse(request.body, nullptr, false); }

OrgApi::OrgApi(const AuthApi& auth) : auth_(auth) { seed_all(); }

// Several demo users can share an organisation, and the contains check seeds each organisation id
// only once.
void OrgApi::seed_all() {
    orgs_.clear();
    for (const auto& u : demo_users()) {
        if (orgs_.contains(u.organization_id)) continue;
        OrgState state = OrgState::object();
        for (const auto& part : kParts) part.seed(u.organization_id, state);
        orgs_.emplace(u.organization_id, std::move(state));
    }
}

void OrgApi::register_routes(Router& router) {
    router.add("POST", "/__control/org", [this](const Request& r) { return control(r); });
    for (const auto& part : kParts) part.register_routes(*this, router);
}

Reply OrgApi::run(const Request& request, const std::function<Reply(Call&)>& fn) {
    const std::string authorization = request.header("Authorization");
    const std::string_view bearer = "Bearer ";
    std::optional<DemoUser> user;
    // Only an exact "Bearer " prefix is accepted. Any other scheme or a missing header leaves
    // `user` empty and gives 401.
    if (authorization.starts_with(bearer)) user = auth_.user_for_token(std::string_view(authorization).substr(bearer.size()));
    if (!user) return failure(401, "Unauthorized");
    // The lock is taken only after the token check, and the handler runs while it is held, so flag
    // must not lock again.
    std::lock_guard lock(mu_);
    Call call{request, *user, orgs_.at(user->organization_id)};
    return fn(call);
}

void OrgApi::add(Router& router, std::string method, std::string path, Handler handler) {
    router.add(std::move(method), std::move(path),
               [this, handler = std::move(handler)](const Request& r) { return run(r, handler); });
}

void OrgApi::add_with_id(Router& router, std::string method, std::string prefix, IdHandler handler) {
    router.add_prefix(std::move(method), std::move(prefix),
                      [this, handler = std::move(handler)](const Request& r, std::string_view rest) {
                          const std::string id(rest);
                          // The id is copied from the path's remainder before run, and the inner
                          // handler captures the copy by reference.
                          return run(r, [&](Call& call) { return handler(call, id); });
                      });
}

Reply OrgApi::with_organization(const std::string& organization_id, const std::function<Reply(OrgState&)>& fn) {
    std::lock_guard lock(mu_);
    auto it = orgs_.find(organization_id);
    if (it == orgs_.end()) return failure(404, "Not found");
    return fn(it->second);
}

bool OrgApi::flag(const std::string& name) {
    // Called from handlers, which already hold mu_.
    auto it = flags_.find(name);
    // A name that was never set reads as false.
    return it != flags_.end() && it->second;
}

// {"reset": true} seeds every organisation afresh and clears the switches; {"state": true}
// answers every organisation's state (by id); any other boolean member sets that switch
// (see README.md for the ones the parts read).
Reply OrgApi::control(const Request& request) {
    auto j = nlohmann::json::parse(request.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return json_reply(400, R"({"ok":false,"error":"the body must be a JSON object"})");
    std::lock_guard lock(mu_);
    nlohmann::ordered_json out{{"ok", true}};
    // j is a plain json object, so members are visited in sorted key order. In {"alpha": true,
    // "reset": true}, alpha is set and then cleared by the reset, while a switch sorting after
    // "reset" survives it. {"reset": false} changes nothing.
    for (const auto& [key, value] : j.items()) {
        if (!value.is_boolean()) return json_reply(400, R"({"ok":false,"error":"every member must be a boolean"})");
        if (key == "reset") {
            if (value.get<bool>()) {
                seed_all();
                flags_.clear();
            }
        } else if (key != "state") {
            flags_[key] = value.get<bool>();
        }
    }
    // `state` is read after the loop, so {"reset": true, "state": true} returns the freshly seeded
    // states.
    if (j.value("state", false)) {
        out["state"] = nlohmann::ordered_json::object();
        for (const auto& [id, state] : orgs_) out["state"][id] = state;
    }
    return json_reply(200, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace dev_backend
