#pragma once
// The sign-in API: POST /api/auth/login with {"email", "password"}, answered for the demo users
// (README.md) with a fresh session token. Tokens are kept so later endpoints can check bearers.
#include "router.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dev_backend {

struct DemoUser {
    std::string id;
    std::string email;
    std::string password;
    std::string name;
    std::string role;
    std::string organization_id;
};

const std::vector<DemoUser>& demo_users();

class AuthApi {
public:
    void register_routes(Router& router);
    // The user a session token was issued to, if this process issued it.
    std::optional<DemoUser> user_for_token(std::string_view token) const;

private:
    Reply login(const Request& request);

    mutable std::mutex mu_;
    std::map<std::string, DemoUser, std::less<>> sessions_;  // token -> user
};

}  // namespace dev_backend
