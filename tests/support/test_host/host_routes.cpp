#include "host_routes.hpp"

#include "core/args_json.hpp"
#include "core/invoke.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <memory>

namespace test_host {

namespace {

std::string ok_body(const std::string& value_json) { return "{\"ok\":true,\"value\":" + value_json + "}"; }
std::string error_body(std::string_view message) { return "{\"ok\":false,\"error\":" + util::json_string(message) + "}"; }

http::Response json_response(int status, std::string body) {
    http::Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace

std::string Routes::invoke(std::string_view command, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<core::Reply>>();
    auto answer = promise->get_future();
    core::Invocation inv{std::string(command), std::move(args), &app_,
                         [promise](core::Reply r) { promise->set_value(std::move(r)); }};
    bool handled;
    {
        std::lock_guard turn(ui_turn_);
        handled = core::invoke_handler(std::move(inv));
    }
    if (!handled) return error_body(core::not_found_message(command));
    core::Reply reply = answer.get();
    return reply ? ok_body(*reply) : error_body(reply.error());
}

http::Response Routes::handle_request(std::string_view method, std::string_view path, std::string_view body) {
    if (path == "/invoke") {
        if (method != "POST") return json_response(405, error_body("use POST for /invoke"));
        auto parsed = args_json::parse(body);
        if (!parsed || !parsed->is_object()) return json_response(400, error_body("request body is not a JSON object"));
        auto& request = *parsed;
        auto cmd = request.find("cmd");
        if (cmd == request.end() || !cmd->is_string()) return json_response(400, error_body("request body has no \"cmd\" text"));
        nlohmann::json args = nlohmann::json::object();
        if (auto a = request.find("args"); a != request.end() && !a->is_null()) args = std::move(*a);
        return json_response(200, invoke(cmd->get<std::string>(), std::move(args)));
    }
    http::Response r;
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "not found";
    return r;
}

}  // namespace test_host
