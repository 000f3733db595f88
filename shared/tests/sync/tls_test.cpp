// The sync backend calls (https) and the relay (wss) against the dev backend in its TLS mode, with
// the servers verified against the CA bundle that SSL_CERT_FILE names: throwaway certificates made
// at test time, a recording forwarder in front of the backend to see what crosses the wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "../../tests/support/dev_backend/dev_backend_client.hpp"
#include "../../tests/support/tls/test_certificates.hpp"
#include "support/sync_fixture.hpp"
#include "support/wire_tap.hpp"
#include "sync/backend.hpp"
#include "sync/engine.hpp"
#include "sync/relay.hpp"
#include "util/random.hpp"
#include "util/result.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable for the life of the object and puts the previous value back.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) saved_ = v;
    }
    ~ScopedEnv() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const fs::path& value) const { ::setenv(name_, value.c_str(), 1); }
    void unset() const { ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

using sync_test::eventually;

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

bool is_certificate_error(const std::string& text) {
    std::string lower = text;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return contains(lower, "certificate");
}

util::Bytes bytes(std::string_view s) { return util::Bytes(s.begin(), s.end()); }

// Devices as the backend knows them: 16-byte ids and their wire form.
const std::array<std::uint8_t, 16> kDeviceA{0xa1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a};
const std::array<std::uint8_t, 16> kDeviceB{0xb2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0b};

// The dev backend over TLS with a certificate for localhost and 127.0.0.1 from a throwaway CA,
// which SSL_CERT_FILE names while the test runs (the previous values of it and SSL_CERT_DIR are
// put back afterwards: they are process-wide and other tests share the process when the binary
// runs whole).
struct TlsBackend : ::testing::Test {
    // First members: restored after everything else has gone.
    ScopedEnv trust{"SSL_CERT_FILE"};
    ScopedEnv trust_dir{"SSL_CERT_DIR"};
    sync_test::TempDir dir;
    test_tls::TestCa ca{"Quild test CA"};
    fs::path ca_file = dir.path() / "ca.pem";
    std::optional<DevBackendProcess> backend;
    std::string token;

    void SetUp() override {
        ca.write_certificate(ca_file);
        backend.emplace(tls_args(ca, {"localhost", "127.0.0.1"}, "server"));
        trust.set(ca_file);
        trust_dir.unset();
        token = test_backend::login_token(backend->url());
    }

    // Issues a server certificate for names and gives the dev backend's --tls arguments for it.
    std::vector<std::string> tls_args(const test_tls::TestCa& issuer, const std::vector<std::string>& names,
                                      const std::string& stem) const {
        const fs::path cert = dir.path() / (stem + ".pem"), key = dir.path() / (stem + ".key");
        issuer.issue_server(names, cert, key);
        return {"--tls", cert.string(), key.string()};
    }

    static std::vector<std::string> bases(std::uint16_t port) {
        return {"https://localhost:" + std::to_string(port), "https://127.0.0.1:" + std::to_string(port)};
    }

    sync_backend::CallOptions at(const std::string& base) const {
        sync_backend::CallOptions o;
        o.base_url = base;
        o.timeout = 20s;
        return o;
    }

    // Pairs a listening and a dialling relay connection on base: (listener, dialler).
    std::pair<sync_relay::RelayConnection, sync_relay::RelayConnection> pair_on_relay(const std::string& base) const {
        auto waiter = sync_relay::relay_listen(base, token, "aa");
        EXPECT_TRUE(waiter) << waiter.error();
        if (!waiter) return {};
        std::optional<util::Result<sync_relay::RelayConnection>> dialled;
        std::thread dialler([&] { dialled = sync_relay::relay_dial(base, token, "bb", "aa"); });
        sync_relay::RelayConnection listener;
        eventually([&] {
            auto r = sync_relay::poll_pairing(*waiter);
            if (!r) ADD_FAILURE() << r.error();
            if (r && *r) listener = std::move(**r);
            return !r || listener;
        });
        dialler.join();
        EXPECT_TRUE(*dialled) << dialled->error();
        if (!*dialled || !listener) return {};
        return {std::move(listener), std::move(**dialled)};
    }

    // Every backend call and both ways of opening the relay fail with a certificate error.
    void expect_every_call_refused(const std::string& base) const {
        SCOPED_TRACE(base);
        std::vector<std::pair<std::string, std::string>> errors;
        auto note = [&](const char* call, const auto& r) {
            if (r) ADD_FAILURE() << call << " succeeded";
            else errors.emplace_back(call, r.error());
        };
        note("register_endpoint", sync_backend::register_endpoint(token, kDeviceA, "127.0.0.1:4000", at(base)));
        note("heartbeat", sync_backend::heartbeat(token, kDeviceA, "127.0.0.1:4000", at(base)));
        note("discover_peer", sync_backend::discover_peer(token, kDeviceB, at(base)));
        sync_backend::unregister_endpoint(token, kDeviceA, at(base));  // never reports
        note("relay_listen", sync_relay::relay_listen(base, token, "aa"));
        note("relay_dial", sync_relay::relay_dial(base, token, "bb", "aa"));
        for (const auto& [call, error] : errors) EXPECT_TRUE(is_certificate_error(error)) << call << ": " << error;
    }

    // No request reached the backend and no relay connection was opened.
    void expect_backend_untouched() const {
        auto log = nlohmann::json::parse(test_backend::post_json(backend->url() + "/__control", R"({"requests":true})"));
        EXPECT_EQ(log["requests"].size(), 0u) << log.dump();
        auto relay = nlohmann::json::parse(test_backend::post_json(backend->url() + "/__control/relay", "{}"));
        EXPECT_EQ(relay["waiting"], 0) << relay.dump();
        EXPECT_EQ(relay["paired"], 0) << relay.dump();
    }

    void reset_backend() const { test_backend::control(backend->url(), {{"reset", true}}); }

    // Nothing a call carries (token, device ids, request paths, relay messages) is readable in
    // what the clients sent.
    void expect_nothing_readable(const std::string& wire) const {
        for (const std::string& secret :
             {token, sync_backend::hex_encode(kDeviceA), std::string("/api/sync"), std::string("wireDeviceId"),
              std::string("relay-frame")})
            EXPECT_FALSE(contains(wire, secret)) << "sent in the clear: " << secret;
    }
};

}  // namespace

TEST_F(TlsBackend, BackendCallsSucceedOverHttpsAndTravelEncrypted) {
    sync_test::WireTap tap(static_cast<std::uint16_t>(backend->port()));
    for (const auto& base : bases(tap.port())) {
        SCOPED_TRACE(base);
        ASSERT_TRUE(sync_backend::register_endpoint(token, kDeviceA, "127.0.0.1:4000", at(base)));
        ASSERT_TRUE(sync_backend::heartbeat(token, kDeviceA, "127.0.0.1:4001", at(base)));
        auto peer = sync_backend::discover_peer(token, kDeviceB, at(base));
        ASSERT_TRUE(peer) << peer.error();
        ASSERT_TRUE(*peer);
        EXPECT_EQ(**peer, (sync_backend::PeerEntry{sync_backend::hex_encode(kDeviceA), "127.0.0.1:4001"}));
        sync_backend::unregister_endpoint(token, kDeviceA, at(base));
        auto none = sync_backend::discover_peer(token, kDeviceB, at(base));
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(*none) << "unregister did not reach the backend";
    }
    EXPECT_GE(tap.connections(), 10);  // one connection per call
    expect_nothing_readable(tap.client_bytes());
}

TEST_F(TlsBackend, RelayPairsAndForwardsOverWss) {
    sync_test::WireTap tap(static_cast<std::uint16_t>(backend->port()));
    for (const auto& base : bases(tap.port())) {
        SCOPED_TRACE(base);
        EXPECT_TRUE(sync_relay::relay_url(base).starts_with("wss://"));
        auto [listener, dialler] = pair_on_relay(base);
        ASSERT_TRUE(listener && dialler);
        ASSERT_TRUE(sync_relay::relay_send(dialler, bytes("relay-frame one")));
        auto got = sync_relay::relay_recv(listener);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, bytes("relay-frame one"));
        ASSERT_TRUE(sync_relay::relay_send(listener, bytes("relay-frame two")));
        ASSERT_TRUE(sync_relay::relay_set_timeout(dialler, 10s));
        got = sync_relay::relay_recv(dialler);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, bytes("relay-frame two"));
    }
    expect_nothing_readable(tap.client_bytes());
}

TEST_F(TlsBackend, BothClientsTakeTheirTrustFromTheSameVariables) {
    // OpenSSL's standard variables: SSL_CERT_FILE replaces the system's bundle and SSL_CERT_DIR
    // its directory, each on its own. Both clients must accept the server in every set-up.
    test_tls::TestCa stranger("Unrelated CA");
    const fs::path unrelated = dir.path() / "unrelated.pem", hashed = dir.path() / "certs";
    stranger.write_certificate(unrelated);
    fs::create_directory(hashed);
    ca.add_to_hashed_directory(hashed);
    struct Case {
        const char* name;
        std::optional<fs::path> file, directory;  // none: the variable is unset
    };
    const std::string base = bases(static_cast<std::uint16_t>(backend->port())).front();
    for (const auto& c : {Case{"CA in the bundle file", ca_file, {}},
                          Case{"CA in the directory, another bundle file", unrelated, hashed},
                          Case{"CA in the directory, system bundle file", {}, hashed}}) {
        SCOPED_TRACE(c.name);
        if (c.file) trust.set(*c.file);
        else trust.unset();
        if (c.directory) trust_dir.set(*c.directory);
        else trust_dir.unset();
        auto r = sync_backend::register_endpoint(token, kDeviceA, "127.0.0.1:4000", at(base));
        EXPECT_TRUE(r) << r.error();
        auto [listener, dialler] = pair_on_relay(base);
        EXPECT_TRUE(listener && dialler);
    }
}

TEST_F(TlsBackend, UntrustedServerIsRefusedBeforeAnythingIsSent) {
    test_tls::TestCa stranger("Unrelated CA");
    const fs::path unrelated = dir.path() / "unrelated.pem", empty = dir.path() / "empty.pem";
    stranger.write_certificate(unrelated);
    { std::ofstream create(empty); }
    sync_test::WireTap tap(static_cast<std::uint16_t>(backend->port()));
    struct Case {
        const char* name;
        std::optional<fs::path> bundle;  // none: SSL_CERT_FILE unset, the system's bundle
    };
    for (const auto& c : {Case{"unrelated CA", unrelated}, Case{"empty bundle", empty}, Case{"system bundle", {}}}) {
        SCOPED_TRACE(c.name);
        reset_backend();
        if (c.bundle) trust.set(*c.bundle);
        else trust.unset();
        for (const auto& base : bases(tap.port())) expect_every_call_refused(base);
        trust.set(ca_file);  // to read the backend's logs
        expect_backend_untouched();
    }
    expect_nothing_readable(tap.client_bytes());
}

TEST_F(TlsBackend, CertificateForAnotherHostIsRefused) {
    // Issued by the trusted CA, but for other names than the ones the clients connect to.
    struct Case {
        std::vector<std::string> names;
        std::string base;  // {} stands for the port
    };
    for (const auto& c : {Case{{"backend.example.org"}, "https://localhost:{}"},
                          Case{{"backend.example.org", "127.0.0.2"}, "https://127.0.0.1:{}"},
                          Case{{"127.0.0.1"}, "https://localhost:{}"},
                          Case{{"localhost"}, "https://127.0.0.1:{}"}}) {
        DevBackendProcess other(tls_args(ca, c.names, "other"));
        sync_test::WireTap tap(static_cast<std::uint16_t>(other.port()));
        std::string base = c.base;
        base.replace(base.find("{}"), 2, std::to_string(tap.port()));
        SCOPED_TRACE(c.names.front() + " at " + base);
        expect_every_call_refused(base);
        expect_nothing_readable(tap.client_bytes());
    }
}

TEST_F(TlsBackend, EnginesConvergeThroughTheWssRelay) {
    sync_test::Device a, b;
    sync_test::create_debtor(a, "Ada", "Lovelace");
    sync_test::create_debtor(b, "Alan", "Turing");
    util::SecretBytes org_key{util::random_bytes(32)};
    const std::string base = "https://localhost:" + std::to_string(backend->port());
    // The listening engine announces an address where nothing answers, so the dialler, having
    // found it through the backend, meets it on the relay.
    auto listening = sync_engine::start_sync_engine(std::move(a.engine), a.org, org_key, a.id,
                                                    {token, "127.0.0.1:1", {}, 0}, {}, base);
    ASSERT_TRUE(listening) << listening.error();
    auto dialling = sync_engine::start_dialling_engine(std::move(b.engine), b.org, org_key, b.id, token, {}, {}, base);
    EXPECT_TRUE(eventually([&] { return sync_test::synced_state(a.app) == sync_test::synced_state(b.app); }))
        << "devices did not converge through the wss relay";
}
