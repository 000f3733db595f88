#pragma once
// Request routing of the test host, separate from the HTTP server so that more routes (asset
// serving, plug-in commands) can join: handle_request(method, path, body) -> response.
//
// POST /invoke with {"cmd": NAME, "args": {...}} answers {"ok": true, "value": V} or
// {"ok": false, "error": "message text"}. Application commands run one at a time, as on the
// window's UI thread; an asynchronous command is awaited outside that turn.
#include "core/app_state.hpp"
#include "http_server.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <string_view>

namespace test_host {

class Routes {
public:
    explicit Routes(core::App& app) : app_(app) {}
    http::Response handle_request(std::string_view method, std::string_view path, std::string_view body);

    // The body of the /invoke answer for one command call (also used by other routes).
    std::string invoke(std::string_view command, nlohmann::json args);

private:
    core::App& app_;
    std::mutex ui_turn_;
};

}  // namespace test_host
