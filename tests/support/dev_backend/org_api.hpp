#pragma once
// The organisation API server that the front end's organisation pages call, on the same port
// as the sign-in and sync APIs. Each demo organisation has its own in-memory state, seeded at
// start and on {"reset": true} to /__control/org; every endpoint needs a bearer token that the
// sign-in API issued and works on the state of that token's organisation.
//
// The endpoints come in parts, one source file each (org_users.cpp, org_permissions.cpp,
// org_connectors.cpp, ...): a part seeds its members of an organisation's state and registers
// its routes. A new part is one more file and one more line in kParts (org_api.cpp).
#include "auth_api.hpp"
#include "router.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace dev_backend {

using OrgState = nlohmann::ordered_json;

class OrgApi;

struct OrgPart {
    // Adds this part's members to a fresh organisation state (organisation id given).
    void (*seed)(const std::string& organization_id, OrgState& state);
    void (*register_routes)(OrgApi& api, Router& router);
};

class OrgApi {
public:
    explicit OrgApi(const AuthApi& auth);
    void register_routes(Router& router);

    // What an endpoint handler gets: the signed-in caller and its organisation's state, locked
    // for the duration of the call.
    struct Call {
        const Request& request;
        const DemoUser& user;
        OrgState& state;
        // The request body as JSON (discarded value when it is not JSON).
        nlohmann::json body() const;
    };
    using Handler = std::function<Reply(Call&)>;
    using IdHandler = std::function<Reply(Call&, const std::string& id)>;
    // Routes that answer 401 without a valid bearer token.
    void add(Router& router, std::string method, std::string path, Handler handler);
    void add_with_id(Router& router, std::string method, std::string prefix, IdHandler handler);

    // Runs `fn` on one organisation's state, locked, for the few addresses that the front end
    // opens without a token (404 for an organisation without state).
    Reply with_organization(const std::string& organization_id, const std::function<Reply(OrgState&)>& fn);

    // Switches of /__control/org that parts read (false until set; cleared by a reset).
    bool flag(const std::string& name);

private:
    Reply run(const Request& request, const std::function<Reply(Call&)>& fn);
    Reply control(const Request& request);
    void seed_all();

    const AuthApi& auth_;
    std::mutex mu_;
    std::map<std::string, OrgState> orgs_;  // by organisation id
    std::map<std::string, bool> flags_;
};

// Reply helpers shared by the parts.
Reply envelope(int status, nlohmann::ordered_json data, nlohmann::ordered_json extra = nlohmann::ordered_json::object());
Reply failure(int status, const std::string& error);
// Current time as ISO 8601 UTC with milliseconds ("2026-05-01T09:30:00.000Z").
std::string iso_now();

}  // namespace dev_backend
