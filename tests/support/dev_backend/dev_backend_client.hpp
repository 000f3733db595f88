#pragma once
// Helpers for tests that talk to a quild-dev-backend process: plain JSON POSTs (control
// endpoints; the test host's commands go the same way) and signing in a demo user to get a
// bearer token. Against a backend started with --tls, the server is verified with the CA bundle
// that SSL_CERT_FILE names, as the clients do.
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "dev_backend_process.hpp"

namespace test_backend {

// The answer body; throws when no answer came within the timeout.
inline std::string post_json(const std::string& url, const std::string& body, long timeout_seconds = 30) {
    std::string out;
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_seconds);
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0')
        curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) throw std::runtime_error("request to " + url + " failed: " + curl_easy_strerror(rc));
    return out;
}

// A session token for one of the demo users of the dev backend.
inline std::string login_token(const std::string& base, const std::string& email = "demo@quild.local",
                               const std::string& password = "demo-password") {
    auto reply = nlohmann::json::parse(
        post_json(base + "/api/auth/login", nlohmann::json{{"email", email}, {"password", password}}.dump()));
    return reply.at("data").at("token").get<std::string>();
}

inline void control(const std::string& base, const nlohmann::json& body, const std::string& path = "/__control") {
    post_json(base + path, body.dump());
}

}  // namespace test_backend
