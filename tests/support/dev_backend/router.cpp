/*
 * Decides the reply for each request. handle answers POSTs to the control endpoint itself, without
 * CORS headers. It records every other request except control subpaths, answers CORS preflights,
 * and may let a scripted fault replace or wrap the routing. route then picks the exact (path,
 * method) handler, or else the longest matching prefix handler for the method, and otherwise
 * returns 405 or 404.
 */
#include "router.hpp"

#include "cors.hpp"

#include <algorithm>
#include <cctype>

namespace dev_backend {

// Names are compared without regard to case and the first match wins; an absent header gives an
// empty string, the same as an empty value.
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

// Only status and body are set; content type, headers, delay and delivery keep the defaults of
// Reply.
Reply json_reply(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

void Router::add(std::string method, std::string path, Handler handler) {
    // Registering the same path and method again replaces the earlier handler.
    routes_[{std::move(path), std::move(method)}] = std::move(handler);
}

void Router::add_prefix(std::string method, std::string prefix, PrefixHandler handler) {
    prefixes_[{std::move(prefix), std::move(method)}] = std::move(handler);
}

Reply Router::route(const Request& request) {
    // An exact route always wins over any prefix route.
    auto it = routes_.find({request.path, request.method});
    if (it != routes_.end()) return it->second(request);
    bool other_method = false;
    // An empty method sorts first, so lower_bound lands on the first route of this path. For
    // example, a path registered only for GET and requested with PUT gives 405 unless a prefix
    // handler matches.
    auto any = routes_.lower_bound({request.path, std::string()});
    if (any != routes_.end() && any->first.first == request.path) other_method = true;
    // The longest prefix that leaves a non-empty rest.
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& [key, handler] : prefixes_) {
        const auto& prefix = key.first;
        // The path must be strictly longer than the prefix, so "/users/" alone never reaches a
        // prefix handler and the rest is never empty.
        if (request.path.size() <= prefix.size() || !request.path.starts_with(prefix)) continue;
        if (key.second != request.method) {
            other_method = true;
            continue;
        }
        // With the prefixes "/a/" and "/a/b/", the path "/a/b/c" goes to "/a/b/" with the rest
        // "c".
        if (best == nullptr || prefix.size() > best->first.size()) best = &key;
    }
    if (best != nullptr) return prefixes_.at(*best)(request, std::string_view(request.path).substr(best->first.size()));
    if (other_method) return json_reply(405, R"({"success":false,"error":"Method not allowed"})");
    return json_reply(404, R"({"success":false,"error":"Not found"})");
}

Reply Router::handle(const Request& request) {
    // The control endpoint is handled before recording, so its own calls never appear in the
    // record.
    if (request.path == Control::kPath) {
        if (request.method != "POST") return json_reply(405, R"({"ok":false,"error":"Method not allowed"})");
        return control_.handle(request);
    }
    // Subpaths of the control endpoint are routed normally but are never recorded or faulted.
    const bool control_path = request.path.starts_with(std::string(Control::kPath) + "/");
    if (!control_path) control_.record(request);
    // A preflight is recorded but answered before any fault is taken.
    if (cors::is_preflight(request)) return cors::preflight(request);
    Reply reply;
    // A fault receives the routing as a callback, so it can run the handler and alter the reply,
    // or skip the handler.
    if (auto fault = control_path ? std::nullopt : control_.take_fault(request.path, request.method))
        reply = fault->apply([&] { return route(request); });
    else
        reply = route(request);
    cors::allow(request, reply);
    return reply;
}

}  // namespace dev_backend
