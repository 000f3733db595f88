#pragma once
// Sign-in: the command `login`. Sends the credentials to the backend's sign-in API
// (auth_http), keeps the session token (protected) and the user's identity in the settings
// store, makes the salt of the database key on the first successful sign-in (never while a
// database file exists: its salt is only missing because the settings file lost it), and
// answers with the token. It runs on a worker thread that the application keeps (it ends and
// joins it when it shuts down), so the caller keeps serving other commands; it touches neither
// the database nor AppState.
#include "core/app_state.hpp"
#include "net/auth_http.hpp"
#include "util/result.hpp"
#include "util/secret.hpp"

#include <atomic>
#include <expected>
#include <string>
#include <string_view>

namespace core {

class CommandTable;

// Registers `login` (email, password) as an asynchronous command.
void register_auth_commands(CommandTable& table);

// The sign-in itself, on the calling thread, against `base_url` (checked by the backend address
// rule). Returns the session token or the first failure's message text. Setting `cancelled`
// ends a request still under way ("Network error: ...").
[[nodiscard]] util::Result<util::SecretString> sign_in(const App& app, std::string_view base_url,
                                                       std::string_view email,
                                                       const util::SecretString& password,
                                                       const auth_http::Timeouts& timeouts = {},
                                                       const std::atomic<bool>* cancelled = nullptr);

}  // namespace core
