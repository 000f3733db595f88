// The seven commands of the settings store: each is one accessor call.
#include "core/commands.hpp"
#include "core/invoke.hpp"
#include "core/settings_store.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"

namespace core {

namespace {

// Settings text is quoted and escaped as one JSON string; a store error becomes the reply's error.
Reply text_reply(util::Result<std::string> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return util::json_string(*r);
}

}  // namespace

void register_store_commands(CommandTable& t) {
    t.add("get_salt", [](CommandCall& c) -> Reply {
        auto salt = settings::get_salt(c.app);
        if (!salt) return std::unexpected(std::move(salt.error()));
        // The salt is written as a JSON array of decimal numbers via std::to_string; for example,
        // the values 1 and 255 give [1,255], and an empty salt gives [].
        std::string out = "[";
        for (std::size_t i = 0; i < salt->size(); ++i) {
            if (i) out += ',';
            out += std::to_string((*salt)[i]);
        }
        out += ']';
        return out;
    });
    t.add("get_auth_token", [](CommandCall& c) -> Reply {
        auto token = settings::get_auth_token(c.app);
        if (!token) return std::unexpected(std::move(token.error()));
        // The token is held in a wrapper, and only its view is formatted into the JSON string.
        return util::json_string(token->view());
    });
    t.add("get_organization_id", [](CommandCall& c) { return text_reply(settings::get_organization_id(c.app)); });
    t.add("get_user_name", [](CommandCall& c) { return text_reply(settings::get_user_name(c.app)); });
    t.add("get_user_email", [](CommandCall& c) { return text_reply(settings::read_user_email(c.app)); });
    t.add("get_setup_completed", [](CommandCall& c) -> Reply {
        auto v = settings::read_setup_completed(c.app);
        if (!v) return std::unexpected(std::move(v.error()));
        return json_bool(*v);
    });
    t.add("set_setup_completed", [](CommandCall& c) -> Reply {
        auto completed = c.args.boolean("completed");
        if (!completed) return std::unexpected(std::move(completed.error()));
        // A failed write is the reply's error; success carries no value, so the reply is the JSON
        // null text.
        if (auto w = settings::write_setup_completed(c.app, *completed); !w) return std::unexpected(std::move(w.error()));
        return std::string(kJsonNull);
    });
}

}  // namespace core
