// quild-dev-backend [--port N] [--tls CERT KEY] [--state DIR]
// A loopback stand-in for the organisation's backend (sign-in API, sync backend and relay,
// organisation API server), for development and tests. Listens on
// 127.0.0.1 only and prints "listening http://127.0.0.1:PORT" (https with --tls) once ready.
// With --state the secret under which it issues sign-in tokens is kept in DIR, so tokens stay
// valid when it is started again; without it, they end with the process.
#include "auth_api.hpp"
#include "org_api.hpp"
#include "relay_hub.hpp"
#include "router.hpp"
#include "server.hpp"
#include "sync_api.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "quild-dev-backend: %s\nusage: quild-dev-backend [--port N] [--tls CERT KEY] [--state DIR]\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    unsigned long port = 3000;
    std::optional<dev_backend::TlsFiles> tls;
    std::optional<std::filesystem::path> state;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtoul(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || port > 65535) return usage("--port needs a number from 0 to 65535");
        } else if (a == "--tls" && i + 2 < argc) {
            tls = dev_backend::TlsFiles{argv[i + 1], argv[i + 2]};
            i += 2;
        } else if (a == "--state" && i + 1 < argc && *argv[i + 1] != '\0') {
            state = argv[++i];
        } else {
            return usage(("unexpected argument: " + std::string(a)).c_str());
        }
    }
    try {
        dev_backend::Router router;
        dev_backend::AuthApi auth(state);
        auth.register_routes(router);
        dev_backend::SyncApi sync(auth);
        sync.register_routes(router);
        dev_backend::OrgApi org(auth);
        org.register_routes(router);
        dev_backend::RelayHub relay(auth);
        relay.register_routes(router);
        dev_backend::Server server(router, tls);
        server.set_relay(&relay);
        const auto bound = server.listen(static_cast<std::uint16_t>(port));
        std::printf("listening %s://127.0.0.1:%u\n", tls ? "https" : "http", static_cast<unsigned>(bound));
        std::fflush(stdout);
        server.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quild-dev-backend: %s\n", e.what());
        return 1;
    }
    return 0;
}
