// The sign-in runs on a worker thread that the application keeps. Closing the application while a
// sign-in waits on a server that takes the request and never answers ends that request and waits
// for the worker: the sign-in answers before the application object is gone and nothing runs on
// after it. (Also built and run under ASan+UBSan, where a worker outliving the application would
// show as a use after free.)
#include "core/app_state.hpp"
#include "core/invoke.hpp"
#include "test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A loopback server that accepts every connection, reads nothing and answers nothing; the
// connections stay open until it is destroyed.
class SilentServer {
public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                accepted_.push_back(fd);
                ++connections_;
            }
        });
    }
    ~SilentServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : accepted_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool wait_for_connection(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (connections_ == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return connections_ > 0;
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::vector<int> accepted_;  // touched by the accepting thread only, until it is joined
    std::thread thread_;
};

}  // namespace

TEST(SignInWorker, ClosingTheApplicationEndsASignInThatWaitsOnASilentServer) {
    SilentServer server;
    ASSERT_NE(server.url(), "http://127.0.0.1:0");
    setenv("QUILD_BACKEND_URL", server.url().c_str(), 1);
    test_support::TempDir dir;
    auto app = test_support::make_app(dir.path());

    std::promise<core::Reply> answer;
    std::future<core::Reply> answered = answer.get_future();
    core::Invocation call;
    call.command = "login";
    call.args = json{{"email", "demo@quild.local"}, {"password", "demo-password"}};
    call.app = app.get();
    call.respond = [&answer](core::Reply r) { answer.set_value(std::move(r)); };
    ASSERT_TRUE(core::invoke_handler(std::move(call)));
    ASSERT_TRUE(server.wait_for_connection(60s)) << "the sign-in request never reached the server";

    // The request is under way and would wait out its 60 s time-out. Closing ends it.
    const auto closing = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s);
    ASSERT_EQ(answered.wait_for(0s), std::future_status::ready) << "the sign-in had not answered when the application was gone";
    core::Reply reply = answered.get();
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Network error: ")) << reply.error();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data-home" / "settings.dat")) << "nothing was stored";
    unsetenv("QUILD_BACKEND_URL");
}
