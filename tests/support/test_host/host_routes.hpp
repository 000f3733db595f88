#pragma once
// Request routing of the test host, separate from the HTTP server so that more routes (asset
// serving, plug-in commands) can join: handle_request(method, path, body) -> response.
//
// POST /invoke with {"cmd": NAME, "args": {...}} answers {"ok": true, "value": V} or
// {"ok": false, "error": "message text"} through the same bridge core as the window: application
// commands run one at a time, as on the window's UI thread (an asynchronous command is awaited
// outside that turn); "plugin:..." names pass the permission check as calls of the main window's
// embedded page. POST /__test/save-dialog with {"path": P} or {"path": null} sets what
// plugin:dialog|save answers from then on (null until set). GET /__test/local-connectors answers
// the organisation's local connector records read from the unlocked database ({connectorCode,
// tier, status, credential (as text), configuration, organizationId}); POST
// /__test/hold-write-lock with {"ms": N} holds the database's write lock from a second
// connection for N ms, as another writer would. Every other GET is answered from the embedded
// asset table exactly as the window serves it, Content-Security-Policy included.
#include "bridge/app_config.hpp"
#include "bridge/bridge_core.hpp"
#include "core/app_state.hpp"
#include "http_server.hpp"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <string_view>

namespace test_host {

class Routes {
public:
    explicit Routes(core::App& app);
    http::Response handle_request(std::string_view method, std::string_view path, std::string_view body);

    // The body of the /invoke answer for one command call (also used by other routes).
    std::string invoke(std::string_view command, nlohmann::json args);

private:
    http::Response serve_asset(std::string_view path);

    core::App& app_;
    std::mutex ui_turn_;
    app_config::AppContext context_;
    std::unique_ptr<bridge::BridgeCore> bridge_;
    std::mutex save_mutex_;
    std::string save_answer_ = "null";  // JSON text plugin:dialog|save answers
};

}  // namespace test_host
