#include "core/auth_login.hpp"

#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "net/backend_url.hpp"
#include "store/db.hpp"
#include "util/encoding.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"

#include <atomic>

namespace core {

util::Result<util::SecretString> sign_in(const App& app, std::string_view base_url, std::string_view email,
                                         const util::SecretString& password,
                                         const auth_http::Timeouts& timeouts,
                                         const std::atomic<bool>* cancelled) {
    auto session = auth_http::login(base_url, email, password, timeouts, cancelled);
    if (!session) return std::unexpected(std::move(session.error()));

    auto doc = settings::open(app);
    if (!doc) return std::unexpected(std::move(doc.error()));
    // Encrypt first: if that fails nothing has been changed yet.
    auto stored_token = settings::protect_auth_token(app, session->token.view());
    if (!stored_token) return std::unexpected(std::move(stored_token.error()));

    const auth_http::UserData& user = session->user;
    (*doc)->set("auth_token", std::move(*stored_token));
    (*doc)->set("organization_id", user.organization_id);
    (*doc)->set("user_name", user.name);
    (*doc)->set("user_email", user.email);
    (*doc)->set("user_id", user.id);
    if (auto saved = (*doc)->save(); !saved) return std::unexpected(std::move(saved.error()));

    // The salt is made once per settings document and kept whatever its stored form. While a
    // database file exists no salt is ever made: that database's key came from a salt the
    // settings file has lost (a damaged file is kept as a copy), and a new one would make the
    // right password useless for good. Unlock then says so.
    if (!(*doc)->get("salt") && !database_file_present(app)) {
        const db::Salt salt = db::generate_salt();
        (*doc)->set("salt", util::to_hex(salt));
        if (auto saved = (*doc)->save(); !saved) return std::unexpected(std::move(saved.error()));
    }
    return std::move(session->token);
}

void register_auth_commands(CommandTable& table) {
    table.add_async("login", [](CommandCall& call, Responder respond) {
        auto email = call.args.text("email");
        if (!email) return respond(std::unexpected(std::move(email.error())));
        auto password_text = call.args.text("password");
        if (!password_text) return respond(std::unexpected(std::move(password_text.error())));
        util::SecretString password(std::move(*password_text));
        App* app = &call.app;
        // The address is read now; the request runs on a thread the application keeps (it ends
        // the request and waits for the thread when it shuts down) and answers from there.
        app->run_in_background([app, base_url = backend_url::configured_base_url(), email = std::move(*email),
                                password = std::move(password),
                                respond = std::move(respond)](const std::atomic<bool>& cancelled) mutable {
            Reply reply;
            {
                auto token = sign_in(*app, base_url, email, password, {}, &cancelled);
                if (token) reply = util::json_string(token->view());
                else reply = std::unexpected(std::move(token.error()));
            }
            password.wipe();
            respond(std::move(reply));
        });
    });
}

}  // namespace core
