/*
 * Forwards loopback connections and records client bytes: the constructor binds a listener on a
 * kernel-chosen port and starts a thread running run, which polls the listener and every link and
 * copies bytes both ways. Client bytes are appended to sent_ under mutex_, which client_bytes
 * copies out. The destructor sets stop_, joins the thread and closes the listener.
 */
#include "wire_tap.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace sync_test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Loops because send may write fewer bytes than asked; MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE.
bool send_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

WireTap::WireTap(std::uint16_t target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("wire tap: cannot listen on loopback");
    }
    // port_ is set before the thread starts, so port() is valid as soon as the constructor
    // returns.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

WireTap::~WireTap() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string WireTap::client_bytes() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

void WireTap::run() {
    struct Link {
        int client;
        int server;
    };
    std::vector<Link> links;
    auto drop = [](Link& l) {
        ::close(l.client);
        ::close(l.server);
        l.client = l.server = -1;
    };
    while (!stop_) {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (const auto& l : links) {
            fds.push_back({l.client, POLLIN, 0});
            fds.push_back({l.server, POLLIN, 0});
        }
        // The 50 ms timeout bounds how long stop_ can go unnoticed; a round with no events, or a
        // poll error, starts the next round.
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in target = loopback(target_port_);
                // If the target refuses the connection, the client socket is closed at once, and
                // the connection is not counted.
                if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
                    links.push_back({client, server});
                    ++connections_;
                } else {
                    ::close(client);
                    if (server >= 0) ::close(server);
                }
            }
        }
        char buf[16384];
        // Entries after the listener come in (client, server) pairs in links order as it was when
        // fds was built; a link accepted in this round is not polled until the next one.
        for (std::size_t i = 0; i + 1 < fds.size(); i += 2) {
            Link& l = links[i / 2];
            for (bool from_client : {true, false}) {
                // Skips a link already dropped in this round; hang-up and error are included so
                // recv sees the end and the link gets dropped.
                if (l.client < 0 || !(fds[1 + i + (from_client ? 0 : 1)].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                int from = from_client ? l.client : l.server;
                ssize_t n = ::recv(from, buf, sizeof buf, 0);
                if (n > 0 && from_client) {
                    std::lock_guard lock(mutex_);
                    sent_.append(buf, static_cast<std::size_t>(n));
                }
                // recv returning 0 (orderly close) or failing, or a failed forward, closes both
                // sockets of the link.
                if (n <= 0 || !send_all(from_client ? l.server : l.client, buf, static_cast<std::size_t>(n))) drop(l);
            }
        }
        // Links are removed only after the loop, so indices into fds stay aligned with links while
        // it runs.
        std::erase_if(links, [](const Link& l) { return l.client < 0; });
    }
    for (auto& l : links) drop(l);
}

}  // namespace sync_test
