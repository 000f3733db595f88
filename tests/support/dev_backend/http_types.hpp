#pragma once
// What the dev backend's handlers see of a request and give back as a reply. The HTTP layer
// (server.cpp) converts to and from the wire; nothing else needs Beast.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dev_backend {

struct Request {
    std::string method;  // "POST"
    std::string target;  // "/api/auth/login?x=1"
    std::string path;    // "/api/auth/login"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First header of that name (case-insensitive), or "".
    std::string header(std::string_view name) const;
};

struct Reply {
    enum class Delivery {
        Send,      // the whole reply
        Truncate,  // status line, headers with the full Content-Length, half the body, then close
        Close,     // close the connection without any reply
    };
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    Delivery delivery = Delivery::Send;
    std::chrono::milliseconds delay{0};  // wait this long before delivering
    // The status line's reason phrase; unset: the standard one for the status. May be empty
    // (a status line without a reason, as HTTP/2 gives none).
    std::optional<std::string> reason;
    std::vector<std::pair<std::string, std::string>> headers;  // added to the reply
};

Reply json_reply(int status, std::string body);

}  // namespace dev_backend
