#include "router.hpp"

#include <algorithm>
#include <cctype>

namespace dev_backend {

std::string Request::header(std::string_view name) const {
    auto eq = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto& [k, v] : headers)
        if (eq(k, name)) return v;
    return {};
}

Reply json_reply(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

void Router::add(std::string method, std::string path, Handler handler) {
    routes_[{std::move(path), std::move(method)}] = std::move(handler);
}

Reply Router::handle(const Request& request) {
    if (request.path == Control::kPath) {
        if (request.method != "POST") return json_reply(405, R"({"ok":false,"error":"Method not allowed"})");
        return control_.handle(request);
    }
    control_.record(request);
    auto route = [&]() -> Reply {
        auto it = routes_.find({request.path, request.method});
        if (it != routes_.end()) return it->second(request);
        auto any = routes_.lower_bound({request.path, std::string()});
        if (any != routes_.end() && any->first.first == request.path)
            return json_reply(405, R"({"success":false,"error":"Method not allowed"})");
        return json_reply(404, R"({"success":false,"error":"Not found"})");
    };
    if (auto fault = control_.take_fault(request.path)) return fault->apply(route);
    return route();
}

}  // namespace dev_backend
