/*
 * Implements the four sync routes over one mutex-guarded map of endpoints keyed by device id. Each
 * handler first resolves the bearer token through the auth API and answers 401 when no user comes
 * back. Register and heartbeat share one handler that writes the entry; unregister removes it only
 * for the caller's organisation; peers lists the caller's organisation except the asking device.
 */
#include "sync_api.hpp"

#include <nlohmann/json.hpp>

namespace dev_backend {
namespace {

// Failure bodies have the form {"success":false,"error":...}, and ordered_json keeps the keys in
// that order.
Reply error_reply(int status, const char* error) {
    nlohmann::ordered_json j{{"success", false}, {"error", error}};
    return json_reply(status, j.dump());
}

}  // namespace

// Only the exact, case-sensitive prefix "Bearer " is accepted. Everything after its 7 characters
// is passed on as the token, so "Bearer  x" yields the token " x".
std::optional<DemoUser> SyncApi::bearer(const Request& r) const {
    std::string h = r.header("Authorization");
    if (!h.starts_with("Bearer ")) return std::nullopt;
    return auth_.user_for_token(h.substr(7));
}

void SyncApi::register_routes(Router& router) {
    router.add("POST", "/api/sync/register-endpoint", [this](const Request& r) { return endpoint_call(r, false); });
    router.add("POST", "/api/sync/heartbeat", [this](const Request& r) { return endpoint_call(r, true); });
    router.add("POST", "/api/sync/unregister-endpoint", [this](const Request& r) { return unregister(r); });
    router.add("GET", "/api/sync/peers", [this](const Request& r) { return peers(r); });
}

Reply SyncApi::endpoint_call(const Request& r, bool heartbeat) {
    auto user = bearer(r);
    if (!user) return error_reply(401, "Unauthorized");
    // The parse does not throw. Malformed text gives a discarded value, which is_object rejects,
    // so bad JSON gets the same 400 as missing fields.
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_object() || !j.contains("wireDeviceId") || !j["wireDeviceId"].is_string() ||
        !j.contains("listenAddress") || !j["listenAddress"].is_string())
        return error_reply(400, "wireDeviceId and listenAddress are required");
    std::lock_guard lock(mu_);
    const std::string id = j["wireDeviceId"].get<std::string>();
    (void)heartbeat;  // a heartbeat renews the endpoint, registering it again if it was withdrawn
    // Assignment replaces any earlier entry for the id, so a repeated register or heartbeat takes
    // the caller's organisation and the new address.
    endpoints_[id] = Endpoint{user->organization_id, j["listenAddress"].get<std::string>()};
    return json_reply(200, R"({"success":true})");
}

Reply SyncApi::unregister(const Request& r) {
    auto user = bearer(r);
    if (!user) return error_reply(401, "Unauthorized");
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_object() || !j.contains("wireDeviceId") || !j["wireDeviceId"].is_string())
        return error_reply(400, "wireDeviceId is required");
    std::lock_guard lock(mu_);
    auto it = endpoints_.find(j["wireDeviceId"].get<std::string>());
    // An unknown id, or one owned by another organisation, is left alone and the reply is still
    // success, so unregistering can be repeated.
    if (it != endpoints_.end() && it->second.organization_id == user->organization_id) endpoints_.erase(it);
    return json_reply(200, R"({"success":true})");
}

Reply SyncApi::peers(const Request& r) {
    auto user = bearer(r);
    if (!user) return error_reply(401, "Unauthorized");
    std::string self;
    auto q = r.target.find("wireDeviceId=");
    // Takes the text after "wireDeviceId=" up to the next '&'. With no '&', find returns npos and
    // substr stops at the end. For "/api/sync/peers?wireDeviceId=d1&x=1", q+13 is the start of
    // "d1", so self is "d1".
    if (q != std::string::npos) self = r.target.substr(q + 13, r.target.find('&', q) - (q + 13));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    std::lock_guard lock(mu_);
    // The map is ordered by id text, so peers come out sorted by wireDeviceId.
    for (const auto& [id, ep] : endpoints_)
        if (id != self && ep.organization_id == user->organization_id)
            list.push_back({{"wireDeviceId", id}, {"listenAddress", ep.listen_address}});
    nlohmann::ordered_json out{{"success", true}, {"data", {{"peers", list}}}};
    return json_reply(200, out.dump());
}

}  // namespace dev_backend
