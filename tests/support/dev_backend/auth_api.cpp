/*
 * Signs in the fixed demo users and checks their session tokens without a session table. login
 * matches the posted email and password against demo_users, builds "dev.<id>.<nonce>" and appends
 * an HMAC-SHA256 of that text under a 32-byte secret; user_for_token recomputes that MAC and looks
 * the id up in the same list. The secret is random per instance, or read from or made in
 * "<dir>/token-secret" so tokens outlive a restart. Failures answer with JSON carrying success
 * false and an error text.
 */
#include "auth_api.hpp"

#include "util/atomic_file.hpp"
#include "util/encoding.hpp"
#include "util/random.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dev_backend {
namespace {

// The comparison takes the same time wherever the first difference lies; only a length mismatch
// returns early.
bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Reply refused(int status, const char* error) {
    nlohmann::ordered_json j{{"success", false}, {"error", error}};
    return json_reply(status, j.dump());
}

// user_for_token rejects any token not starting with this prefix.
constexpr std::string_view kTokenPrefix = "dev.";

// "<dir>/token-secret": the secret as 64 hex digits and a line end. A second process starting
// at the same moment either finds the file whole or puts its own there first (link_target never
// replaces a file); whichever file has the name is the secret both use.
std::array<std::uint8_t, 32> state_secret(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path file = dir / "token-secret";
    auto fail = [&](const std::string& why) { return std::runtime_error(file.string() + ": " + why); };
    std::error_code ec;
    // owner_all (0700) is set only when this call created the directory; an existing one keeps its
    // mode.
    if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
    if (ec) throw std::runtime_error(dir.string() + ": " + ec.message());
    // Two attempts: the first may find no file and lose the race to link one, and the second then
    // reads the winner's file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (std::ifstream in{file, std::ios::binary}) {
            std::ostringstream text;
            text << in.rdbuf();
            std::string hex = text.str();
            // One trailing newline is dropped; the rest must decode to exactly 32 bytes, so 64 hex
            // digits.
            if (hex.ends_with('\n')) hex.pop_back();
            auto bytes = util::from_hex(hex);
            std::array<std::uint8_t, 32> secret{};
            if (!bytes || bytes->size() != secret.size()) throw fail("not a token secret (64 hex digits)");
            std::memcpy(secret.data(), bytes->data(), secret.size());
            return secret;
        }
        // Opening failed, yet something has the name, even a dangling link, so this is a read
        // error, not a missing file.
        if (fs::exists(fs::symlink_status(file, ec))) throw fail("cannot be read");
        const auto secret = util::random_array<32>();
        const std::string text = util::to_hex(secret) + "\n";
        auto out = util::AtomicFile::create(file);
        if (!out) throw fail(std::strerror(out.error()));
        if (auto w = out->write_and_sync({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); !w)
            throw fail(std::strerror(w.error()));
        // Any link error other than EEXIST is thrown; EEXIST loops to read the other file.
        if (auto l = out->link_target(); l) return secret;
        else if (l.error() != EEXIST) throw fail(std::strerror(l.error()));
        // Another process made it meanwhile: read that one.
    }
    // Reached only when both attempts found no readable file after losing the link race.
    throw fail("cannot be read");
}

}  // namespace

AuthApi::AuthApi(const std::optional<std::filesystem::path>& state_dir)
    : secret_(state_dir ? state_secret(*state_dir) : util::random_array<32>()) {}

// HMAC-SHA256 gives 32 bytes, so the MAC is 64 hex digits.
std::string AuthApi::mac(std::string_view text) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), out, &size);
    return util::to_hex({out, size});
}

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

// A token is "dev.<user id>.<32 hex digits of nonce>.<MAC of what precedes it>".
std::optional<DemoUser> AuthApi::user_for_token(std::string_view token) const {
    // The MAC follows the last dot. A last dot inside the prefix, as in "dev.abc" where it is at
    // index 3, means nothing was signed.
    const std::size_t dot = token.rfind('.');
    if (!token.starts_with(kTokenPrefix) || dot == std::string_view::npos || dot < kTokenPrefix.size()) return std::nullopt;
    // The MAC covers everything before the last dot, prefix included, just as login signs it.
    const std::string expected = mac(token.substr(0, dot));
    const std::string_view given = token.substr(dot + 1);
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0)
        return std::nullopt;
    const std::string_view body = token.substr(kTokenPrefix.size(), dot - kTokenPrefix.size());
    // The user id runs to the first dot of the body; the nonce after it needs no check beyond the
    // MAC.
    const std::string_view user_id = body.substr(0, body.find('.'));
    for (const auto& u : demo_users())
        if (u.id == user_id) return u;
    return std::nullopt;
}

Reply AuthApi::login(const Request& request) {
    // Parsing without exceptions turns bad JSON into a discarded value, answered with 400.
    auto j = nlohmann::json::parse(request.body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("email") || !j["email"].is_string() ||
        !j.contains("password") || !j["password"].is_string())
        return refused(400, "Email and password are required");
    const auto email = j["email"].get<std::string>();
    const auto password = j["password"].get<std::string>();
    const DemoUser* user = nullptr;
    // Passwords are compared in constant time and emails by plain equality; the loop visits every
    // user.
    for (const auto& u : demo_users())
        if (u.email == email && same_text(u.password, password)) user = &u;
    if (user == nullptr) return refused(401, "Invalid email or password");

    // 16 random bytes give a 32-digit nonce, so two logins of one user get different tokens.
    std::string token = std::string(kTokenPrefix) + user->id + "." + util::to_hex(util::random_bytes(16));
    token += "." + mac(token);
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
