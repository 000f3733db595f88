/*
 * Decides which browser origins may read this backend's replies. preflight answers an allowed
 * origin's OPTIONS request with a 204 that lists methods and headers. allow adds the echoed origin
 * to an ordinary reply. Both rely on allowed_origin, and is_preflight picks which of the two
 * applies.
 */
#include "cors.hpp"

#include <regex>

namespace dev_backend::cors {

bool allowed_origin(std::string_view origin) {
    if (origin == "quild://localhost") return true;
    static const std::regex loopback(R"(^http://(localhost|127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\])(:\d{1,5})?$)");
    return std::regex_match(origin.begin(), origin.end(), loopback);
}

bool is_preflight(const Request& request) {
    return request.method == "OPTIONS" && !request.header("Access-Control-Request-Method").empty();
}

Reply preflight(const Request& request) {
    const std::string origin = request.header("Origin");
    if (!allowed_origin(origin)) return json_reply(403, R"({"success":false,"error":"Origin not allowed"})");
    Reply r;
    r.status = 204;
    // The content type is cleared so the bodiless 204 goes out without a Content-Type.
    r.content_type.clear();
    r.headers = {{"Access-Control-Allow-Origin", origin},
                 {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE"},
                 {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
                 {"Access-Control-Max-Age", "600"},
                 {"Vary", "Origin"}};
    return r;
}

void allow(const Request& request, Reply& reply) {
    const std::string origin = request.header("Origin");
    // A missing or disallowed origin leaves the reply untouched, so the browser withholds it from
    // the page.
    if (origin.empty() || !allowed_origin(origin)) return;
    reply.headers.emplace_back("Access-Control-Allow-Origin", origin);
    reply.headers.emplace_back("Vary", "Origin");
}

}  // namespace dev_backend::cors
