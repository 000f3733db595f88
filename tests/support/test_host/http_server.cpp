#include "http_server.hpp"

#include "util/result.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

namespace http {

namespace {

// Header names go through this so that lookups such as "content-length" match whatever case the
// client sent.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

// send may write only part of the data, so this loops. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. It returns false on an error or a zero-byte write.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Content-Length always comes from the body size. The body is sent only if the whole head went
// out.
void send_response(int fd, const Response& r, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason_phrase(r.status)) + "\r\n";
    if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    if (send_all(fd, head)) send_all(fd, r.body);
}

Response plain(int status, std::string text) {
    Response r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(text);
    return r;
}

}  // namespace

std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        default: return "Unknown";
    }
}

Server::~Server() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int fd : wake_pipe_)
        if (fd >= 0) ::close(fd);
}

util::Result<std::uint16_t> Server::listen() {
    // O_NONBLOCK makes stop()'s write fail rather than block if the pipe is full.
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return std::unexpected("bind 127.0.0.1:" + std::to_string(options_.port) + ": " + std::strerror(errno));
    }
    if (::listen(listen_fd_, 64) != 0) return std::unexpected(std::string("listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

void Server::stop() {
    char c = 1;
    // write() may be called from a signal handler; a short or failed write is ignored.
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &c, 1);  // async-signal-safe
}

void Server::run() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        // A wake byte ends the loop even when a connection is also waiting. The byte is never
        // read, so a later run() returns at once.
        if (rc < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Detached threads keep using `this` after run() returns.
        std::thread([this, fd] {
            serve_connection(fd);
            ::close(fd);
        }).detach();
    }
}

void Server::serve_connection(int fd) {
    std::string buf;
    char chunk[64 * 1024];
    // Each call appends one recv() worth of data and returns false on EOF or error, which ends the
    // connection.
    auto fill = [&]() -> bool {
        for (;;) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    };
    for (;;) {
        std::size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            // The limit is checked before each read, so the buffer can exceed max_header by up to
            // one 64 KiB chunk before the 431.
            if (buf.size() > options_.max_header) {
                send_response(fd, plain(431, "request header too large"), false);
                return;
            }
            if (!fill()) return;
        }
        Request req;
        std::string_view head(buf.data(), end);
        std::size_t line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        auto sp1 = request_line.find(' ');
        // The method ends at the first space and the version starts after the last. "GET /a b
        // HTTP/1.1" gives the target "/a b"; a line with a single space gets a 400.
        auto sp2 = request_line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) {
            send_response(fd, plain(400, "malformed request line"), false);
            return;
        }
        req.method = std::string(request_line.substr(0, sp1));
        req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::string version(request_line.substr(sp2 + 1));
        std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string_view::npos) e = head.size();
            std::string_view line = head.substr(pos, e - pos);
            auto colon = line.find(':');
            // Lines without a colon are skipped, and a repeated header keeps its last value.
            if (colon != std::string_view::npos) req.headers[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
            pos = e + 2;
        }
        // Drops the head and the four-byte blank line, so the buffer now starts with the body.
        buf.erase(0, end + 4);

        // A Connection value holding both "close" and "keep-alive" keeps the connection open,
        // because keep-alive is checked last.
        bool keep_alive = version == "HTTP/1.1";
        if (auto c = req.headers.find("connection"); c != req.headers.end()) {
            auto v = lower(c->second);
            if (v.find("close") != std::string::npos) keep_alive = false;
            if (v.find("keep-alive") != std::string::npos) keep_alive = true;
        }
        // Any Transfer-Encoding header is refused, whatever its value.
        if (req.headers.contains("transfer-encoding")) {
            send_response(fd, plain(501, "chunked request bodies are not supported"), false);
            return;
        }
        std::size_t length = 0;
        if (auto c = req.headers.find("content-length"); c != req.headers.end()) {
            try {
                // stoull stops at the first non-digit, so "12abc" reads as 12. Only a value with
                // no leading number, or one out of range, throws.
                length = std::stoull(c->second);
            } catch (...) {
                send_response(fd, plain(400, "bad Content-Length"), false);
                return;
            }
        }
        if (length > options_.max_body) {
            send_response(fd, plain(413, "request body over " + std::to_string(options_.max_body) + " bytes"), false);
            return;
        }
        // The interim 100 goes out only after the size check, so a body that is too large is never
        // invited.
        if (auto e = req.headers.find("expect"); e != req.headers.end() && lower(e->second) == "100-continue") {
            if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
        }
        // Bytes beyond `length` stay in the buffer as the start of the next pipelined request.
        while (buf.size() < length) {
            if (!fill()) return;
        }
        req.body = buf.substr(0, length);
        buf.erase(0, length);

        Response resp;
        try {
            // A handler exception becomes a 500 carrying its message, and the connection stays
            // open when keep-alive holds.
            resp = handler_(req);
        } catch (const std::exception& e) {
            resp = plain(500, e.what());
        }
        send_response(fd, resp, keep_alive);
        if (!keep_alive) return;
    }
}

}  // namespace http
