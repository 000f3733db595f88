// quild-test-host --data-dir DIR [--port N] [--backend URL]
// Serves the application's commands over loopback HTTP for tests: POST /invoke runs one command
// through the same dispatcher as the window. Prints "listening http://127.0.0.1:PORT" once ready.
#include "core/app_state.hpp"
#include "host_routes.hpp"
#include "http_server.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

http::Server* g_server = nullptr;

void on_signal(int) {
    if (g_server) g_server->stop();
}

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "quild-test-host: " << problem << "\n"
              << "usage: quild-test-host --data-dir DIR [--port N] [--backend URL]\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> data_dir;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--data-dir") {
            data_dir = std::filesystem::absolute(value());
        } else if (a == "--port") {
            std::string v = value();
            char* end = nullptr;
            port = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || port < 0 || port > 65535) usage("invalid port " + v);
        } else if (a == "--backend") {
            // The backend address for sign-in and sync; wins over the environment.
            ::setenv("QUILD_BACKEND_URL", value().c_str(), 1);
        } else {
            usage("unknown argument " + a);
        }
    }
    if (!data_dir) usage("--data-dir is required");

    core::AppOptions options;
    options.data_dir = *data_dir;
    core::App app(options);
    if (auto s = core::setup_app_storage(app); !s) {
        std::cerr << "Failed to setup app: error encountered during setup hook: " << s.error() << "\n";
        return 101;
    }

    test_host::Routes routes(app);
    http::ServerOptions server_options;
    server_options.port = static_cast<std::uint16_t>(port);
    http::Server server(server_options, [&](const http::Request& req) { return routes.handle_request(req.method, req.path(), req.body); });
    auto bound = server.listen();
    if (!bound) {
        std::cerr << "quild-test-host: " << bound.error() << "\n";
        return 1;
    }
    g_server = &server;
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::cout << "listening http://127.0.0.1:" << *bound << std::endl;
    server.run();
    // Connections may still be served on detached threads: leave without running destructors
    // under them. Every command saves the settings it changed itself.
    std::fflush(stdout);
    std::_Exit(0);
}
