#include "auth_api.hpp"

#include "util/encoding.hpp"
#include "util/random.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

namespace dev_backend {
namespace {

bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Reply refused(int status, const char* error) {
    nlohmann::ordered_json j{{"success", false}, {"error", error}};
    return json_reply(status, j.dump());
}

}  // namespace

const std::vector<DemoUser>& demo_users() {
    static const std::vector<DemoUser> users = {
        {"c9f0f895-fb98-4b91-8a5e-0d1e2f3a4b01", "demo@quild.local", "demo-password", "Demo User", "admin",
         "8f14e45f-ceea-4e7a-9c1b-3a7d2b5e6f01"},
        {"c9f0f895-fb98-4b91-8a5e-0d1e2f3a4b02", "agent@quild.local", "agent-password", "Demo Agent", "agent",
         "8f14e45f-ceea-4e7a-9c1b-3a7d2b5e6f01"},
        {"c9f0f895-fb98-4b91-8a5e-0d1e2f3a4b03", "other@quild.local", "other-password", "Other Organisation User",
         "admin", "45c48cce-2e2d-4fbd-a1f2-6b7c8d9e0f02"},
    };
    return users;
}

void AuthApi::register_routes(Router& router) {
    router.add("POST", "/api/auth/login", [this](const Request& r) { return login(r); });
}

std::optional<DemoUser> AuthApi::user_for_token(std::string_view token) const {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
}

Reply AuthApi::login(const Request& request) {
    auto j = nlohmann::json::parse(request.body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("email") || !j["email"].is_string() ||
        !j.contains("password") || !j["password"].is_string())
        return refused(400, "Email and password are required");
    const auto email = j["email"].get<std::string>();
    const auto password = j["password"].get<std::string>();
    const DemoUser* user = nullptr;
    for (const auto& u : demo_users())
        if (u.email == email && same_text(u.password, password)) user = &u;
    if (user == nullptr) return refused(401, "Invalid email or password");

    std::string token = "dev." + util::to_hex(util::random_bytes(32));
    {
        std::lock_guard lock(mu_);
        sessions_[token] = *user;
    }
    nlohmann::ordered_json u{{"id", user->id},
                             {"email", user->email},
                             {"name", user->name},
                             {"role", user->role},
                             {"organizationId", user->organization_id}};
    nlohmann::ordered_json reply{{"success", true},
                                 {"data", {{"user", u}, {"token", token}, {"redirectUrl", "/dashboard"}}}};
    return json_reply(200, reply.dump());
}

}  // namespace dev_backend
