#pragma once
// A small HTTP/1.1 server on POSIX sockets for loopback test hosts: one thread per connection,
// keep-alive, Content-Length bodies (chunked request bodies are refused), "Expect: 100-continue"
// honoured. It only parses and writes HTTP; what a request means is the handler's business.
#include <cstddef>

#include "util/result.hpp"
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string path() const { return target.substr(0, target.find('?')); }
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
};

using Handler = std::function<Response(const Request&)>;

struct ServerOptions {
    std::uint16_t port = 0;                  // 0 = any free port
    std::size_t max_body = 160u << 20;       // larger bodies get 413
    std::size_t max_header = 64u << 10;
};

class Server {
public:
    Server(ServerOptions options, Handler handler) : options_(options), handler_(std::move(handler)) {}
    ~Server();
    // Binds 127.0.0.1 and listens; returns the bound port.
    [[nodiscard]] util::Result<std::uint16_t> listen();
    // Accepts connections until stop() is called (from any thread or a signal handler).
    void run();
    void stop();

private:
    void serve_connection(int fd);
    ServerOptions options_;
    Handler handler_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
};

std::string_view reason_phrase(int status);

}  // namespace http
