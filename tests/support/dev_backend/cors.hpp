#pragma once
// Cross-origin answers for the application's pages. The front end runs on its own origin (the
// window's quild://localhost, or a test host's http://127.0.0.1:PORT) and calls this backend's
// organisation API with Content-Type and Authorization headers, so the browser asks first with
// a preflight. Only those origins are answered; a request from any other origin gets no
// Access-Control-* headers (its preflight 403), so a browser keeps the reply from the page.
#include "http_types.hpp"

#include <string_view>

namespace dev_backend::cors {

// quild://localhost, and http:// on a loopback host (localhost, 127.x.x.x, [::1]) with any port.
bool allowed_origin(std::string_view origin);
// Whether the request is a CORS preflight (OPTIONS with Access-Control-Request-Method).
bool is_preflight(const Request& request);
// The answer to a preflight.
Reply preflight(const Request& request);
// Adds the headers that let an allowed origin read the reply.
void allow(const Request& request, Reply& reply);

}  // namespace dev_backend::cors
