/*
 * Validates the backend base address and sets up libcurl handles to match it. check parses the
 * text with libcurl's URL API, allows http and ws only when is_loopback_host accepts the host, and
 * returns an Address whose loopback flag apply_curl_policy later uses to bypass proxies. join
 * builds request URLs from Address::base, and configured_base_url supplies the text to check.
 */
#include "net/backend_url.hpp"

#include "util/result.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace backend_url {
namespace {

// The unsigned char cast keeps tolower defined for bytes above 0x7F.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An empty variable counts as unset, so it falls back like a missing one.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
    void operator()(char* p) const { curl_free(p); }
};

// Copies a URL part out of libcurl, releasing the raw text with curl_free; a part libcurl cannot
// give yields nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(raw);
}

}  // namespace

std::string configured_base_url() {
    return env_text("QUILD_BACKEND_URL").value_or(std::string(kDefaultBaseUrl));
}

bool is_loopback_host(std::string_view host) {
    std::string h = lower(host);
    if (h == "localhost") return true;
    // Brackets are removed so that "[::1]", as a URL spells it, parses as an IPv6 address.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

util::Result<Address> check(std::string_view url) {
    const std::string text(url);
    auto invalid = [&] { return std::unexpected("Invalid backend address: " + text); };
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return invalid();
    // CURLU_NON_SUPPORT_SCHEME lets the parser accept schemes such as ws and wss, leaving the
    // scheme decision to the checks below.
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return invalid();
    auto scheme = url_part(u.get(), CURLUPART_SCHEME);
    auto host = url_part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return invalid();
    Address a;
    a.scheme = lower(*scheme);
    a.host = *host;
    if (a.scheme == "https" || a.scheme == "wss") {
        a.secure = true;
    } else if (a.scheme != "http" && a.scheme != "ws") {
        return invalid();
    }
    a.loopback = is_loopback_host(a.host);
    if (!a.secure && !a.loopback)
        return std::unexpected("Insecure backend address: " + text +
                               " (plain http is allowed for loopback hosts only)");
    a.base = text;
    while (!a.base.empty() && a.base.back() == '/') a.base.pop_back();
    return a;
}

std::string join(std::string_view base, std::string_view path) {
    std::string out(base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (!path.starts_with('/')) out += '/';
    out += path;
    return out;
}

util::Status apply_curl_policy(CURL* h, const Address& address) {
    static std::once_flag once;
    // curl_global_init must not run concurrently with other libcurl calls; call_once runs it once,
    // whichever thread sends first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto fail = [](CURLcode c) { return std::unexpected(std::string(curl_easy_strerror(c))); };
    CURLcode c = CURLE_OK;
    // Options are set in turn, and the first failure is returned as libcurl's text for its code.
    if ((c = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK) return fail(c);
    if ((c = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https")) != CURLE_OK) return fail(c);
    if ((c = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L)) != CURLE_OK) return fail(c);
    if ((c = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L)) != CURLE_OK) return fail(c);
    // The value 2 makes libcurl check that the certificate names the host.
    if ((c = curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L)) != CURLE_OK) return fail(c);
    // libcurl itself reads neither variable (its bundle and directory are fixed at build time).
    if (auto file = env_text("SSL_CERT_FILE")) {
        if ((c = curl_easy_setopt(h, CURLOPT_CAINFO, file->c_str())) != CURLE_OK) return fail(c);
    }
    if (auto dir = env_text("SSL_CERT_DIR")) {
        if ((c = curl_easy_setopt(h, CURLOPT_CAPATH, dir->c_str())) != CURLE_OK) return fail(c);
    }
    // A proxy has no business relaying requests meant for this machine.
    if (address.loopback) {
        // An empty proxy string turns proxy use off for this handle, including proxies named in
        // environment variables.
        if ((c = curl_easy_setopt(h, CURLOPT_PROXY, "")) != CURLE_OK) return fail(c);
    }
    return {};
}

}  // namespace backend_url
