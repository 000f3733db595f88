#include "sync/backend.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "net/backend_url.hpp"
#include "util/encoding.hpp"
#include "util/json_text.hpp"

namespace sync_backend {
namespace {

constexpr std::size_t kMaxReplyBody = 1 << 20;  // replies are small JSON documents

struct Reply {
    long status = 0;
    std::string body;
};

struct Transfer {
    std::string body;
    bool keep_body = false;
    bool too_large = false;
    const std::atomic<bool>* stop_flag = nullptr;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (!t->keep_body) return len;
    if (t->body.size() + len > kMaxReplyBody) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, len);
    return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return (t->stop_flag && t->stop_flag->load()) ? 1 : 0;
}

// One request with its own client. Returns the reply or the client's error text.
std::expected<Reply, std::string> request(const char* method, std::string_view path, std::string_view auth_token,
                                          const std::string* body, bool keep_body, const CallOptions& opts) {
    std::string base = opts.base_url.empty() ? backend_url::configured_base_url() : opts.base_url;
    auto address = backend_url::check(base);
    if (!address) return std::unexpected(address.error());
    std::string url = address->base + std::string(path);

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected(std::string("failed to create HTTP client"));
    if (auto p = backend_url::apply_curl_policy(curl.get(), *address); !p) return std::unexpected(p.error());

    Transfer t;
    t.keep_body = keep_body;
    t.stop_flag = opts.stop_flag;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string auth = fmt::format("Authorization: Bearer {}", auth_token);
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    (void)method;

    CURLcode rc = curl_easy_perform(h);
    if (t.too_large) return std::unexpected(fmt::format("reply body exceeds the limit of {} bytes", kMaxReplyBody));
    if (rc == CURLE_ABORTED_BY_CALLBACK && t.stop_flag && t.stop_flag->load())
        return std::unexpected(std::string("request cancelled: the sync engine is stopping"));
    if (rc != CURLE_OK) return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    Reply r;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    r.body = std::move(t.body);
    return r;
}

std::expected<void, std::string> post_endpoint(std::string_view name, std::string_view path,
                                               std::string_view auth_token, std::span<const std::uint8_t> device_id,
                                               std::string_view listen_address, const CallOptions& opts) {
    std::string body = write_endpoint_body(hex_encode(device_id), listen_address);
    auto r = request("POST", path, auth_token, &body, false, opts);
    if (!r) return std::unexpected(fmt::format("{} request: {}", name, r.error()));
    if (r->status < 200 || r->status > 299) return std::unexpected(fmt::format("{}: HTTP {}", name, r->status));
    return {};
}

// ---- strict reading of the peers reply ------------------------------------------------------

using json = nlohmann::json;

std::string kind(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::string: return fmt::format("string {}", util::json_string(v.get<std::string>()));
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case json::value_t::number_float: return fmt::format("floating point `{}`", util::format_double(v.get<double>()));
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string type_error(const json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", kind(v), expected);
}

// Reads the members of a record given as an object or as an array of its members in order.
// names: the record's members in order; required[i] tells whether member i must be present.
std::expected<std::vector<const json*>, std::string> record_members(const json& v, std::string_view record,
                                                                    const std::vector<std::string_view>& names,
                                                                    const std::vector<bool>& required) {
    std::vector<const json*> out(names.size(), nullptr);
    if (v.is_array()) {
        std::size_t need = 0;
        for (bool r : required) need += r ? 1 : 0;
        if (v.size() > names.size())
            return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", v.size(), record, names.size()));
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
        for (std::size_t i = v.size(); i < names.size(); ++i)
            if (required[i]) return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", v.size(), record, need));
        return out;
    }
    if (!v.is_object()) return std::unexpected(type_error(v, record));
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto it = v.find(std::string(names[i]));
        if (it != v.end()) out[i] = &*it;
        else if (required[i]) return std::unexpected(fmt::format("missing field `{}`", names[i]));
    }
    return out;
}

// nlohmann keeps the last of duplicate keys; refuse duplicates while parsing instead.
std::expected<json, std::string> parse_no_duplicates(std::string_view text) {
    std::vector<std::vector<std::string>> seen;
    std::string duplicate;
    auto cb = [&](int depth, json::parse_event_t ev, json& parsed) -> bool {
        (void)depth;
        switch (ev) {
            case json::parse_event_t::object_start: seen.emplace_back(); break;
            case json::parse_event_t::object_end: if (!seen.empty()) seen.pop_back(); break;
            case json::parse_event_t::key: {
                auto k = parsed.get<std::string>();
                auto& keys = seen.back();
                for (const auto& s : keys)
                    if (s == k && duplicate.empty()) duplicate = k;
                keys.push_back(std::move(k));
                break;
            }
            default: break;
        }
        return true;
    };
    try {
        json j = json::parse(text.begin(), text.end(), cb);
        if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
        return j;
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) { return util::to_hex(bytes); }

std::string write_endpoint_body(std::string_view wire_device_id, std::string_view listen_address) {
    return fmt::format("{{\"wireDeviceId\":{},\"listenAddress\":{}}}", util::json_string(wire_device_id),
                       util::json_string(listen_address));
}

std::string write_device_body(std::string_view wire_device_id) {
    return fmt::format("{{\"wireDeviceId\":{}}}", util::json_string(wire_device_id));
}

std::expected<void, std::string> register_endpoint(std::string_view auth_token, std::span<const std::uint8_t> device_id,
                                                   std::string_view listen_address, const CallOptions& opts) {
    return post_endpoint("register_endpoint", "/api/sync/register-endpoint", auth_token, device_id, listen_address, opts);
}

std::expected<void, std::string> heartbeat(std::string_view auth_token, std::span<const std::uint8_t> device_id,
                                           std::string_view listen_address, const CallOptions& opts) {
    return post_endpoint("heartbeat", "/api/sync/heartbeat", auth_token, device_id, listen_address, opts);
}

void unregister_endpoint(std::string_view auth_token, std::span<const std::uint8_t> device_id, const CallOptions& opts) {
    std::string body = write_device_body(hex_encode(device_id));
    (void)request("POST", "/api/sync/unregister-endpoint", auth_token, &body, false, opts);
}

std::expected<std::optional<PeerEntry>, std::string> parse_peers_reply(std::string_view body, bool& success) {
    auto doc = parse_no_duplicates(body);
    if (!doc) return std::unexpected(doc.error());
    auto top = record_members(*doc, "struct PeersResponse", {"success", "data"}, {true, false});
    if (!top) return std::unexpected(top.error());
    const json& s = *(*top)[0];
    if (!s.is_boolean()) return std::unexpected(type_error(s, "a boolean"));
    success = s.get<bool>();
    const json* data = (*top)[1];
    std::optional<PeerEntry> first;
    if (data && !data->is_null()) {
        auto d = record_members(*data, "struct PeersResponseData", {"peers"}, {true});
        if (!d) return std::unexpected(d.error());
        const json& peers = *(*d)[0];
        if (!peers.is_array()) return std::unexpected(type_error(peers, "a sequence"));
        for (const auto& p : peers) {
            auto m = record_members(p, "struct PeerEntry", {"wireDeviceId", "listenAddress"}, {true, true});
            if (!m) return std::unexpected(m.error());
            const json& w = *(*m)[0];
            const json& a = *(*m)[1];
            if (!w.is_string()) return std::unexpected(type_error(w, "a string"));
            if (!a.is_string()) return std::unexpected(type_error(a, "a string"));
            if (!first) first = PeerEntry{w.get<std::string>(), a.get<std::string>()};
        }
    }
    return first;
}

std::expected<std::optional<PeerEntry>, std::string> discover_peer(std::string_view auth_token,
                                                                  std::span<const std::uint8_t> device_id,
                                                                  const CallOptions& opts) {
    std::string path = "/api/sync/peers?wireDeviceId=" + hex_encode(device_id);
    auto r = request("GET", path, auth_token, nullptr, true, opts);
    if (!r) {
        // A body over the cap is a reply we refuse to read, not a missing reply.
        if (r.error().starts_with("reply body exceeds")) return std::unexpected("discover_peer parse: " + r.error());
        return std::unexpected("discover_peer request: " + r.error());
    }
    if (r->status < 200 || r->status > 299) return std::unexpected(fmt::format("discover_peer: HTTP {}", r->status));
    bool success = false;
    auto parsed = parse_peers_reply(r->body, success);
    if (!parsed) return std::unexpected("discover_peer parse: " + parsed.error());
    if (!success) return std::unexpected(std::string("discover_peer: backend returned success=false"));
    return *parsed;
}

}  // namespace sync_backend
