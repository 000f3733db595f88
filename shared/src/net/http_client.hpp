#pragma once
// The application's one HTTP client (libcurl), used by the sign-in request and the sync backend
// client: one request to the organisation's backend under the address rule of backend_url (no
// redirects, no proxy towards loopback, certificate and host checks), bounded waits, a cap on the
// reply body and an optional stop flag. It reports what happened; each caller words the failures
// its own users see.
#include "net/backend_url.hpp"
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct HttpRequest {
    std::string url;
    std::optional<std::string_view> body;  // POST with this body when set, GET otherwise
    std::vector<std::string> headers;      // "Name: value", sent in this order
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds total_timeout{0};
    std::size_t max_body = 0;                  // a longer reply body ends the transfer (too_large)
    bool keep_body = true;                     // false: the reply body is read and dropped
    const std::atomic<bool>* stop = nullptr;   // once set, the transfer ends within its next progress call
};

struct HttpReply {
    long status = 0;
    std::string content_type;   // of the final reply
    std::string body;           // wiped when the reply is destroyed (it may hold a token)
    bool headers_complete = false;  // the final status line and all its headers arrived
    bool complete = false;          // the transfer ended without error
    bool too_large = false;         // the body passed max_body
    bool stopped = false;           // the stop flag ended the transfer
    std::string error;              // the client's text when the transfer did not complete

    HttpReply() = default;
    HttpReply(HttpReply&&) = default;
    HttpReply& operator=(HttpReply&&) = default;
    ~HttpReply();
};

// Sends the request. Fails only when none could be made: "could not create the HTTP client",
// "could not build the request headers", or the client's text for the address rule.
[[nodiscard]] util::Result<HttpReply> send(const backend_url::Address& address,
                                           const HttpRequest& request);

// Header text helpers: ASCII lower case, and the text without surrounding blanks and line ends.
std::string ascii_lower(std::string_view s);
std::string_view trim_header_space(std::string_view s);

}  // namespace net
