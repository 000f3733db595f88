/*
 * Answers the test host's HTTP requests. POST /invoke sends a parsed bridge message through the
 * bridge core to the application's command handlers and blocks until the reply arrives. The
 * /__test routes set the save dialog's answer, list the local connector rows and hold the database
 * write lock; any other GET serves a built-in asset. Command handlers run one at a time under the
 * UI turn mutex. The save-dialog answer is shared between its test route and the bridge's save
 * callback under its own mutex.
 */
#include "host_routes.hpp"

#include "core/args_json.hpp"
#include "core/invoke.hpp"
#include "store/db.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <stdexcept>
#include <memory>

namespace test_host {

namespace {

// value_json is inserted as raw JSON text, so callers pass serialized JSON such as "null".
std::string ok_body(const std::string& value_json) { return "{\"ok\":true,\"value\":" + value_json + "}"; }
std::string error_body(std::string_view message) { return "{\"ok\":false,\"error\":" + util::json_string(message) + "}"; }

// Sets only the status and body; the content type and headers keep the Response defaults.
http::Response json_response(int status, std::string body) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The organisation's local connector records, read through the unlocked connection: what a
// test needs to see that a credential was kept on this device.
std::string local_connectors(core::App& app) {
    // Taking the slot can fail, and a taken slot may hold no connection before unlocking. Both
    // cases become an error body.
    auto slot = app.state().db.lock();
    if (!slot) return error_body(slot.error());
    if (!**slot) return error_body("Database not unlocked");
    auto st = (**slot)->prepare(
        "SELECT connector_code, tier, status, credential_value, configuration, organization_id FROM local_connectors "
        "ORDER BY connector_code");
    if (!st) return error_body(st.error());
    nlohmann::json rows = nlohmann::json::array();
    for (;;) {
        auto more = st->step();
        if (!more) return error_body(more.error());
        if (!*more) break;
        // The credential column is read as a blob and copied byte for byte into a JSON string.
        const auto credential = st->column_blob(3);
        rows.push_back({{"connectorCode", st->column_text(0)},
                        {"tier", st->column_text(1)},
                        {"status", st->column_text(2)},
                        {"credential", std::string(credential.begin(), credential.end())},
                        {"configuration", st->column_text(4)},
                        {"organizationId", st->column_text(5)}});
    }
    return ok_body(rows.dump());
}

// Holds the database's write lock from a connection of its own for `ms` milliseconds, as
// another writer would; answers once the lock is held. Writes of the application meanwhile wait
// out their busy timeout and fail.
std::string hold_write_lock(core::App& app, long long ms) {
    const StorageConfig* storage = app.storage();
    if (storage == nullptr) return error_body("no storage configuration");
    util::SecretString key;
    {
        // The key is cloned inside this block, so the key slot's lock is released before the
        // second connection opens.
        auto slot = app.state().db_key.lock();
        if (!slot) return error_body(slot.error());
        if (!**slot) return error_body("Database not unlocked");
        key = (**slot)->clone();
    }
    auto conn = db::init_db(*storage, key.view());
    if (!conn) return error_body(conn.error());
    // BEGIN IMMEDIATE takes the write lock at once, so the lock is already held when this function
    // answers.
    if (auto b = conn->exec("BEGIN IMMEDIATE"); !b) return error_body(b.error());
    // The connection moves into a detached thread that sleeps for ms milliseconds and then rolls
    // back, which releases the lock. The connection lives as long as that thread.
    std::thread([c = std::move(*conn), ms]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        (void)c.exec("ROLLBACK");
    }).detach();
    return ok_body("null");
}

}  // namespace

// Throws when the generated context cannot be built. The bridge gets two callbacks: one runs a
// command through the core handlers, and the other answers the save dialog with the text last set
// by the test route. Without a data directory, an empty path is passed.
Routes::Routes(core::App& app) : app_(app) {
    auto context = app_config::build_context();
    if (!context) throw std::runtime_error("the generated application context failed during creation: " + context.error());
    context_ = std::move(*context);
    auto data_dir = app_.data_dir();
    bridge_ = std::make_unique<bridge::BridgeCore>(
        context_.permissions,
        [this](const std::string& name, const nlohmann::json& args, bridge::Reply reply) {
            core::Invocation inv{name, args, &app_, [reply](core::Reply r) { reply(std::move(r)); }};
            // The lock is held while invoke_handler runs, so commands arriving through the bridge
            // never overlap.
            std::lock_guard turn(ui_turn_);
            return core::invoke_handler(std::move(inv));
        },
        [this](const nlohmann::json&, bridge::Reply reply) {
            std::string answer;
            {
                std::lock_guard lock(save_mutex_);
                // The answer is copied under the lock and replied outside it, so reply never runs
                // while the save mutex is held.
                answer = save_answer_;
            }
            reply(std::move(answer));
        },
        data_dir ? *data_dir : std::filesystem::path());
}

std::string Routes::invoke(std::string_view command, nlohmann::json args) {
    // The shared_ptr keeps the promise alive for the bridge's callback. answer.get() blocks this
    // request's thread until the bridge sets the result.
    auto promise = std::make_shared<std::promise<core::Reply>>();
    auto answer = promise->get_future();
    // The embedded front end in the main window.
    const permissions::Caller caller{"main", "main", true, ""};
    bridge_->handle(caller, std::string(command), args, [promise](bridge::Result r) { promise->set_value(std::move(r)); });
    core::Reply reply = answer.get();
    // The reply's value is inserted as JSON text, unchanged.
    return reply ? ok_body(*reply) : error_body(reply.error());
}

http::Response Routes::serve_asset(std::string_view path) {
    // A failure from assets::serve becomes a 404 with the error text as a plain-text body.
    auto served = assets::serve(*context_.assets, context_.config.csp, path);
    http::Response r;
    if (!served) {
        r.status = 404;
        r.content_type = "text/plain; charset=utf-8";
        r.body = served.error();
        return r;
    }
    r.content_type = served->content_type;
    r.body = std::move(served->bytes);
    // Only assets for which serve returns a policy get the Content-Security-Policy header.
    if (served->csp) r.headers.emplace_back("Content-Security-Policy", *served->csp);
    return r;
}

http::Response Routes::handle_request(std::string_view method, std::string_view path, std::string_view body) {
    if (path == "/invoke") {
        // Protocol errors still answer with the JSON ok/error body: 405 for a wrong method and 400
        // for a malformed message. A handled call answers 200 whatever the command's outcome.
        if (method != "POST") return json_response(405, error_body("use POST for /invoke"));
        auto call = bridge::parse_message(body);
        if (!call) return json_response(400, error_body(call.error()));
        return json_response(200, invoke(call->cmd, std::move(call->args)));
    }
    if (path == "/__test/save-dialog") {
        if (method != "POST") return json_response(405, error_body("use POST for /__test/save-dialog"));
        auto parsed = nlohmann::json::parse(body, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("path") || !(parsed["path"].is_string() || parsed["path"].is_null()))
            return json_response(400, error_body("expected {\"path\": text or null}"));
        std::lock_guard lock(save_mutex_);
        // dump keeps the value as JSON text: a path becomes a quoted string and null stays null,
        // which the save callback replies as is.
        save_answer_ = parsed["path"].dump();
        return json_response(200, ok_body("null"));
    }
    // Answers for any method, always with status 200, even when the body reports an error.
    if (path == "/__test/local-connectors") return json_response(200, local_connectors(app_));
    if (path == "/__test/hold-write-lock") {
        if (method != "POST") return json_response(405, error_body("use POST for /__test/hold-write-lock"));
        auto parsed = nlohmann::json::parse(body, nullptr, false);
        // ms must be an integer from 1 to 120000. For example, {"ms": 500} holds the lock for half
        // a second, and {"ms": 0} gets 400.
        if (!parsed.is_object() || !parsed.contains("ms") || !parsed["ms"].is_number_integer() || parsed["ms"] < 1 ||
            parsed["ms"] > 120000)
            return json_response(400, error_body("expected {\"ms\": 1 to 120000}"));
        return json_response(200, hold_write_lock(app_, parsed["ms"].get<long long>()));
    }
    // Any other GET path is looked up as an asset. Other methods on unknown paths get a plain-text
    // 404.
    if (method == "GET") return serve_asset(path);
    http::Response r;
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "not found";
    return r;
}

}  // namespace test_host
