/*
 * Calls the sync backend's HTTP endpoints that register, refresh and remove this device's listen
 * address and that ask for a peer. Every call goes through request(), which picks the base URL
 * from the options or from the configuration, checks it, and sends one request with the bearer
 * token, a single timeout, a reply-size cap and the stop flag. The request bodies are small JSON
 * objects built by hand, and the device id travels as hex text. The peers reply is read strictly:
 * duplicate keys are refused, records may come as objects or as positional arrays, and type
 * mismatches get descriptive messages. Only the first peer listed is returned.
 */
#include "sync/backend.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

#include "net/backend_url.hpp"
#include "net/http_client.hpp"
#include "util/encoding.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"

namespace sync_backend {
namespace {

// 1 << 20 is 1,048,576 bytes.
constexpr std::size_t kMaxReplyBody = 1 << 20;  // replies are small JSON documents

struct Reply {
    long status = 0;
    std::string body;
};

// One request with its own client. Returns the reply or the client's error text.
util::Result<Reply> request(std::string_view path, std::string_view auth_token,
                            const std::string* body, bool keep_body, const CallOptions& opts) {
    // An empty base_url in the options falls back to the configured backend.
    std::string base = opts.base_url.empty() ? backend_url::configured_base_url() : opts.base_url;
    auto address = backend_url::check(base);
    if (!address) return std::unexpected(address.error());
    // The path is appended to the checked base unchanged, so callers pass it with a leading slash.
    std::string url = address->base + std::string(path);

    net::HttpRequest req;
    req.url = std::move(url);
    if (body) req.body = *body;
    req.headers.push_back(fmt::format("Authorization: Bearer {}", auth_token));
    // Content-Type is sent only with a body, so the GET made by discover_peer carries just the
    // Authorization header.
    if (body) req.headers.push_back("Content-Type: application/json");
    // One value bounds both the connection set-up and the whole exchange.
    req.connect_timeout = opts.timeout;
    req.total_timeout = opts.timeout;
    req.max_body = kMaxReplyBody;
    // The endpoint posts pass false because only the status matters to them; discover_peer passes
    // true to read the body.
    req.keep_body = keep_body;
    req.stop = opts.stop_flag;
    auto sent = net::send(*address, req);
    if (!sent) return std::unexpected(sent.error());
    // This is checked before stopped and complete, and discover_peer matches the start of this
    // message, so rewording it changes how that caller labels the error.
    if (sent->too_large) return std::unexpected(fmt::format("reply body exceeds the limit of {} bytes", kMaxReplyBody));
    if (sent->stopped) return std::unexpected(std::string("request cancelled: the sync engine is stopping"));
    if (!sent->complete) return std::unexpected(sent->error);
    return Reply{sent->status, std::move(sent->body)};
}

// name prefixes every error, so a 404 from heartbeat reads "heartbeat: HTTP 404"; any status
// outside 200–299 fails, and the reply body is ignored.
util::Status post_endpoint(std::string_view name, std::string_view path,
                           std::string_view auth_token, std::span<const std::uint8_t> device_id,
                           std::string_view listen_address, const CallOptions& opts) {
    std::string body = write_endpoint_body(hex_encode(device_id), listen_address);
    auto r = request(path, auth_token, &body, false, opts);
    if (!r) return std::unexpected(fmt::format("{} request: {}", name, r.error()));
    if (r->status < 200 || r->status > 299) return std::unexpected(fmt::format("{}: HTTP {}", name, r->status));
    return {};
}

// ---- strict reading of the peers reply ------------------------------------------------------

using json = nlohmann::json;

// Describes a value for error messages: 3 gives "integer `3`", true gives "boolean `true`", and a
// string is shown quoted by json_string. Binary and discarded values fall to "value".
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

// For example, true where a string is expected gives "invalid type: boolean `true`, expected a
// string".
std::string type_error(const json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", kind(v), expected);
}

// Reads the members of a record given as an object or as an array of its members in order.
// names: the record's members in order; required[i] tells whether member i must be present.
util::Result<std::vector<const json*>> record_members(const json& v, std::string_view record,
                                                      const std::vector<std::string_view>& names,
                                                      const std::vector<bool>& required) {
    // One slot per name; an optional member that is absent stays nullptr, and callers test it
    // before use.
    std::vector<const json*> out(names.size(), nullptr);
    if (v.is_array()) {
        // need counts the required members and is only used in the message for an array that is
        // too short.
        std::size_t need = 0;
        for (bool r : required) need += r ? 1 : 0;
        // Too many elements are refused: three elements for PeerEntry's two members give "invalid
        // length 3, expected struct PeerEntry with 2 elements".
        if (v.size() > names.size())
            return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", v.size(), record, names.size()));
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
        // Missing trailing members are allowed only when optional: [true] passes as a
        // PeersResponse with no data, while [] gives "invalid length 0, expected struct
        // PeersResponse with 1 elements".
        for (std::size_t i = v.size(); i < names.size(); ++i)
            if (required[i]) return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", v.size(), record, need));
        return out;
    }
    // Anything other than an array or an object, such as null, is a type error naming the record.
    if (!v.is_object()) return std::unexpected(type_error(v, record));
    // Keys that are not among names are ignored; only a missing required name fails.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto it = v.find(std::string(names[i]));
        if (it != v.end()) out[i] = &*it;
        else if (required[i]) return std::unexpected(fmt::format("missing field `{}`", names[i]));
    }
    return out;
}

// nlohmann keeps the last of duplicate keys; refuse duplicates while parsing instead.
util::Result<json> parse_no_duplicates(std::string_view text) {
    // A stack of key lists, one per open object, so the same key in a nested object does not count
    // as a duplicate of its parent's.
    std::vector<std::vector<std::string>> seen;
    std::string duplicate;
    // The callback always returns true, so nothing is dropped from the parsed document; duplicates
    // are only noted here.
    auto cb = [&](int depth, json::parse_event_t ev, json& parsed) -> bool {
        (void)depth;
        switch (ev) {
            case json::parse_event_t::object_start: seen.emplace_back(); break;
            case json::parse_event_t::object_end: if (!seen.empty()) seen.pop_back(); break;
            case json::parse_event_t::key: {
                auto k = parsed.get<std::string>();
                // Key events occur only inside an object, after its object_start has pushed a
                // list, so back() has an entry.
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
        // Checked after a full parse, so a syntax error anywhere, which throws, is reported
        // instead of an earlier duplicate.
        if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
        return j;
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) { return util::to_hex(bytes); }

// json_string quotes and escapes both values, so the body is
// {"wireDeviceId":"…","listenAddress":"…"} whatever characters they hold.
std::string write_endpoint_body(std::string_view wire_device_id, std::string_view listen_address) {
    return fmt::format("{{\"wireDeviceId\":{},\"listenAddress\":{}}}", util::json_string(wire_device_id),
                       util::json_string(listen_address));
}

std::string write_device_body(std::string_view wire_device_id) {
    return fmt::format("{{\"wireDeviceId\":{}}}", util::json_string(wire_device_id));
}

util::Status register_endpoint(std::string_view auth_token, std::span<const std::uint8_t> device_id,
                               std::string_view listen_address, const CallOptions& opts) {
    return post_endpoint("register_endpoint", "/api/sync/register-endpoint", auth_token, device_id, listen_address, opts);
}

util::Status heartbeat(std::string_view auth_token, std::span<const std::uint8_t> device_id,
                       std::string_view listen_address, const CallOptions& opts) {
    return post_endpoint("heartbeat", "/api/sync/heartbeat", auth_token, device_id, listen_address, opts);
}

// The outcome of the request is discarded, so a failed unregistration is not reported to the
// caller.
void unregister_endpoint(std::string_view auth_token, std::span<const std::uint8_t> device_id, const CallOptions& opts) {
    std::string body = write_device_body(hex_encode(device_id));
    (void)request("/api/sync/unregister-endpoint", auth_token, &body, false, opts);
}

// success is written through the out parameter as soon as it is read, so a later error in data can
// leave it set. Absent or null data gives nullopt.
util::Result<std::optional<PeerEntry>> parse_peers_reply(std::string_view body, bool& success) {
    auto doc = parse_no_duplicates(body);
    if (!doc) return std::unexpected(doc.error());
    auto top = record_members(*doc, "struct PeersResponse", {"success", "data"}, {true, false});
    if (!top) return std::unexpected(top.error());
    // success is required, so slot 0 is never nullptr here.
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
        // Every entry is checked for shape and types, even though only the first is kept.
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

util::Result<std::optional<PeerEntry>> discover_peer(std::string_view auth_token,
                                                     std::span<const std::uint8_t> device_id,
                                                     const CallOptions& opts) {
    // The device id goes into the query string as hex text.
    std::string path = "/api/sync/peers?wireDeviceId=" + hex_encode(device_id);
    auto r = request(path, auth_token, nullptr, true, opts);
    if (!r) {
        // A body over the cap is a reply we refuse to read, not a missing reply.
        if (r.error().starts_with("reply body exceeds")) return std::unexpected("discover_peer parse: " + r.error());
        return std::unexpected("discover_peer request: " + r.error());
    }
    // The status is checked before the body is parsed, so a non-2xx reply with a malformed body
    // reports only the status.
    if (r->status < 200 || r->status > 299) return std::unexpected(fmt::format("discover_peer: HTTP {}", r->status));
    bool success = false;
    auto parsed = parse_peers_reply(r->body, success);
    if (!parsed) return std::unexpected("discover_peer parse: " + parsed.error());
    // success=false is an error even when the reply lists peers.
    if (!success) return std::unexpected(std::string("discover_peer: backend returned success=false"));
    // nullopt here means the backend reported success but listed no peer.
    return *parsed;
}

}  // namespace sync_backend
