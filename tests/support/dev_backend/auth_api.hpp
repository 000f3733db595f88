#pragma once
// The sign-in API: POST /api/auth/login with {"email", "password"}, answered for the demo users
// (README.md) with a fresh session token. A token names its user and carries a MAC under this
// process's token secret, so later endpoints check bearers without a session table; a secret kept
// in a state directory keeps tokens valid when the program is started again.
#include "router.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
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
    // Without a state directory the secret lives in memory only: tokens end with the process.
    // With one, the secret is read from "<dir>/token-secret" or made there (mode 0600) when it is
    // missing. Throws std::runtime_error when the file cannot be read or made.
    explicit AuthApi(const std::optional<std::filesystem::path>& state_dir = std::nullopt);
    void register_routes(Router& router);
    // The user a session token was issued to, if it was issued under this secret (by this
    // process, or by an earlier one with the same state directory).
    std::optional<DemoUser> user_for_token(std::string_view token) const;

private:
    Reply login(const Request& request);

    std::string mac(std::string_view text) const;

    std::array<std::uint8_t, 32> secret_{};
};

}  // namespace dev_backend
