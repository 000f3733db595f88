#pragma once
// The base address of the organisation's backend (sign-in, sync backend, relay) and the rule every
// request built on it follows: plain http:// and ws:// only towards loopback hosts, https:// and
// wss:// with certificate verification everywhere else.
#include <curl/curl.h>

#include "util/result.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace backend_url {

inline constexpr std::string_view kDefaultBaseUrl = "http://127.0.0.1:3000";

// QUILD_BACKEND_URL when set and not empty, else the default.
std::string configured_base_url();

// True for 127.0.0.0/8 (dotted quad), ::1 (with or without brackets) and "localhost".
bool is_loopback_host(std::string_view host);

struct Address {
    std::string base;    // the address without trailing '/'
    std::string scheme;  // lower case: http, https, ws or wss
    std::string host;    // as the URL spells it (IPv6 in brackets)
    bool secure = false; // https or wss
    bool loopback = false;
};

// Checks a base address before a request is built on it. Errors:
// "Insecure backend address: {url} (plain http is allowed for loopback hosts only)" for http/ws
// towards another host, "Invalid backend address: {url}" for text that is no http(s)/ws(s) URL.
[[nodiscard]] util::Result<Address> check(std::string_view url);

// base + path, with exactly one '/' between them.
std::string join(std::string_view base, std::string_view path);

// Sets the transport policy on a libcurl handle for a request to `address`: only http and https,
// no redirects, certificate and host-name verification on, no proxy towards loopback hosts,
// CURLOPT_NOSIGNAL. The trusted CAs follow OpenSSL's standard variables, read for every request,
// as the relay's TLS client does: SSL_CERT_FILE replaces the system's CA bundle and SSL_CERT_DIR
// its directory of hashed certificates. Also runs curl_global_init once per process.
[[nodiscard]] util::Status apply_curl_policy(CURL* handle, const Address& address);

}  // namespace backend_url
