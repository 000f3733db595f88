#pragma once
// The sign-in request: one JSON POST to /api/auth/login on the backend base address, the strict
// reading of its reply and the failure texts the front end shows.
#include "util/result.hpp"
#include "util/secret.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace auth_http {

struct UserData {
    std::string id;
    std::string email;
    std::string name;
    std::string role;
    std::string organization_id;  // JSON `organizationId`
};

struct LoginData {
    UserData user;
    std::optional<std::string> redirect_url;  // JSON `redirectUrl`, read and not used
    util::SecretString token;
};

struct LoginResponse {
    bool success = false;
    std::optional<LoginData> data;
    std::optional<std::string> error;
};

// Reply bodies larger than this are not read.
inline constexpr std::size_t kMaxReplyBodyBytes = 1024 * 1024;

// Bounds on one sign-in: establishing the connection, and the whole request with its reply.
struct Timeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{60'000};
};

// Reads a reply body as a LoginResponse. Each record is an object (members in any order, unknown
// members skipped, a named member twice fails) or an array of exactly its member count in declared
// order. Optional members may be absent or null. Failure: "error decoding response body: {fault}",
// the fault naming its line and column.
[[nodiscard]] util::Result<LoginResponse> decode_login_response(std::string_view body);

// Signs in: POST {base_url}/api/auth/login with {"email":..,"password":..}. Returns the session
// when the reply says success with data, else the message text:
//   the backend address check's text (see backend_url::check),
//   "Network error: {error}"            no reply (status line and headers) arrived,
//   "Login failed: {status} - {body}"   status outside 200..299,
//   the client's text                   the body could not be read (also: over kMaxReplyBodyBytes),
//   "error decoding response body: .."  not a LoginResponse,
//   the reply's `error`, or "Login failed"  success false,
//   "No data in response"               success true without data.
// Setting `cancel` ends a request still under way within about a second ("Network error: sign-in
// cancelled: the application is closing" while no reply has come).
[[nodiscard]] util::Result<LoginData> login(std::string_view base_url, std::string_view email,
                                            const util::SecretString& password,
                                            const Timeouts& timeouts = {},
                                            const std::atomic<bool>* cancel = nullptr);

// "{code} {standard reason phrase}", or "{code} <unknown status code>".
std::string status_text(long code);

// A reply body as UTF-8 text: a byte-order mark wins, else the charset parameter of the
// Content-Type (UTF-8 when absent or not recognised); undecodable bytes become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace auth_http
