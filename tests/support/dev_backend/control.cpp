/*
 * Runs the test control endpoint and the scripted faults it arms. handle parses a JSON body and
 * can list the request log, clear faults and log, or arm or clear a Fault for one path. At request
 * time take_fault hands out the armed fault and uses it up, and Fault::apply turns it into the
 * Reply to send. faults_ and log_ are shared by every caller and each member function that touches
 * them holds mu_. record keeps only the newest kLogLimit requests.
 */
#include "control.hpp"

#include "util/encoding.hpp"

#include <nlohmann/json.hpp>

namespace dev_backend {
namespace {

// record drops the oldest entries beyond this many, so a long test sees only the newest 200
// requests.
constexpr std::size_t kLogLimit = 200;

// Control errors are always status 400 with `ok` false, the control endpoint's shape rather than
// the API's `success` envelope.
Reply control_error(const std::string& text) {
    nlohmann::ordered_json j{{"ok", false}, {"error", text}};
    return json_reply(400, j.dump());
}

// "clear" is deliberately absent: handle deals with it before parse_fault runs, so a name outside
// this table is reported as unknown.
std::optional<Fault::Mode> mode_named(const std::string& name) {
    using M = Fault::Mode;
    static const std::map<std::string, M> modes = {
        {"pass", M::Pass},           {"reply", M::Reply},         {"refuse", M::Refuse},
        {"malformed", M::Malformed}, {"oversized", M::Oversized}, {"truncated", M::Truncated},
        {"close", M::Close},
    };
    auto it = modes.find(name);
    if (it == modes.end()) return std::nullopt;
    return it->second;
}

// Reads an integer member in [lo, hi]; absent leaves `out` as it is.
bool read_int(const nlohmann::json& j, const char* key, long long lo, long long hi, long long& out, std::string& err) {
    if (!j.contains(key)) return true;
    const auto& v = j[key];
    // The type is checked first so that get<long long>() never sees a string. A fractional value
    // such as 2.5 is rejected because it is not an integer number. On failure `out` is left
    // unchanged and `err` names the key and its range.
    if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi) {
        err = std::string("`") + key + "` must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    out = v.get<long long>();
    return true;
}

// `mode` is required and every other member is optional. The first invalid member stops parsing,
// sets `err` and yields no fault.
std::optional<Fault> parse_fault(const nlohmann::json& j, std::string& err) {
    Fault f;
    if (!j.contains("mode") || !j["mode"].is_string()) {
        err = "`mode` must be one of pass, reply, refuse, malformed, oversized, truncated, close, clear";
        return std::nullopt;
    }
    auto mode = mode_named(j["mode"].get<std::string>());
    if (!mode) {
        err = "unknown mode: " + j["mode"].get<std::string>();
        return std::nullopt;
    }
    f.mode = *mode;
    // `bytes` starts from Fault's default so an absent member keeps 2 MiB. `times` starts at -1
    // because read_int accepts only 1 and above, so a value still at -1 means the member was
    // absent.
    long long status = 200, bytes = static_cast<long long>(f.bytes), delay = 0, times = -1;
    // `bytes` may be at most 64 << 20 = 67,108,864. `delayMs` may be at most 3,600,000, which is
    // one hour.
    if (!read_int(j, "status", 100, 999, status, err) || !read_int(j, "bytes", 1, 64LL << 20, bytes, err) ||
        !read_int(j, "delayMs", 0, 3'600'000, delay, err) || !read_int(j, "times", 1, 1'000'000, times, err))
        return std::nullopt;
    f.status = static_cast<int>(status);
    f.bytes = static_cast<std::size_t>(bytes);
    f.delay = std::chrono::milliseconds(delay);
    // Without `times` the field stays unset, and take_fault then never uses the fault up.
    if (times > 0) f.times = static_cast<int>(times);
    // A non-string body is stored as its JSON text, so {"body": {"a": 1}} gives the body {"a":1}.
    if (j.contains("body")) f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
    // This is read after `body`, so when both members are given the decoded bytes replace `body`.
    if (j.contains("bodyBase64")) {
        if (!j["bodyBase64"].is_string()) { err = "`bodyBase64` must be a string"; return std::nullopt; }
        auto raw = util::base64_decode(j["bodyBase64"].get<std::string>());
        if (!raw) { err = "`bodyBase64`: " + raw.error(); return std::nullopt; }
        f.body.assign(raw->begin(), raw->end());
    }
    if (j.contains("contentType")) {
        if (!j["contentType"].is_string()) { err = "`contentType` must be a string"; return std::nullopt; }
        f.content_type = j["contentType"].get<std::string>();
    }
    if (j.contains("method")) {
        if (!j["method"].is_string()) { err = "`method` must be a string"; return std::nullopt; }
        f.method = j["method"].get<std::string>();
    }
    if (j.contains("reason")) {
        if (!j["reason"].is_string()) { err = "`reason` must be a string"; return std::nullopt; }
        f.reason = j["reason"].get<std::string>();
    }
    if (j.contains("error")) {
        if (!j["error"].is_string()) { err = "`error` must be a string"; return std::nullopt; }
        f.error = j["error"].get<std::string>();
    }
    return f;
}

}  // namespace

// Status and content type are set before the switch. Pass then overwrites the whole reply with the
// route's own, so they do not apply to it. Delay and reason are set after the switch, so they
// apply to every mode, Pass included.
Reply Fault::apply(const std::function<Reply()>& route) const {
    Reply r;
    r.status = status;
    r.content_type = content_type;
    switch (mode) {
        case Mode::Pass:
            r = route();
            break;
        case Mode::Reply:
            r.body = body;
            break;
        case Mode::Refuse: {
            nlohmann::ordered_json j{{"success", false}};
            if (error) j["error"] = *error;
            r.body = j.dump();
            break;
        }
        case Mode::Malformed:
            // With no body given, the default is JSON that stops partway through an object.
            r.body = body.empty() ? R"({"success": true, "data": {"user": )" : body;
            break;
        case Mode::Oversized: {
            // A well-formed reply that is simply too large.
            const std::string head = R"({"success":false,"error":")", tail = "\"}";
            // head is 26 characters and tail is 2. With bytes = 100, fill is 72 and the body is
            // exactly 100 bytes. When bytes is 28 or less, fill is 0 and the body is 28 bytes.
            std::size_t fill = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
            r.body = head + std::string(fill, 'x') + tail;
            break;
        }
        case Mode::Truncated:
            // The default is 4096 spaces followed by a 17-character object. Under the half-body
            // delivery that Reply describes, the part that is sent is whitespace only.
            r.body = body.empty() ? std::string(4096, ' ') + R"({"success":false})" : body;
            r.delivery = Reply::Delivery::Truncate;
            break;
        case Mode::Close:
            // No body is set because a closed connection sends nothing.
            r.delivery = Reply::Delivery::Close;
            break;
    }
    r.delay = delay;
    // The reason is copied only when it is set, so an empty reason stays empty instead of becoming
    // the standard phrase.
    if (reason) r.reason = reason;
    return r;
}

void Control::record(const Request& request) {
    std::lock_guard lock(mu_);
    log_.push_back(request);
    while (log_.size() > kLogLimit) log_.pop_front();
}

// The fault is copied before its counter is decremented. With times = 2, the first and second
// calls each return it; the second brings the counter to 0 and erases the entry, so the third call
// returns nothing.
std::optional<Fault> Control::take_fault(const std::string& path, const std::string& method) {
    std::lock_guard lock(mu_);
    auto it = faults_.find(path);
    if (it == faults_.end()) return std::nullopt;
    // A fault armed for one method leaves the path's other requests alone and is not used up by them.
    if (it->second.method && *it->second.method != method) return std::nullopt;
    Fault f = it->second;
    if (it->second.times && --*it->second.times <= 0) faults_.erase(it);
    return f;
}

// The body is parsed without exceptions. The lock is held for the whole request, so listing, reset
// and arming happen as one step.
Reply Control::handle(const Request& request) {
    auto j = nlohmann::json::parse(request.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return control_error("the body must be a JSON object");
    std::lock_guard lock(mu_);
    nlohmann::ordered_json out{{"ok", true}};
    // Only a literal true asks for the log. The listing is built before `reset` is applied, so one
    // body can fetch the log and clear it.
    if (j.contains("requests") && j["requests"] == true) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& r : log_) {
            nlohmann::ordered_json headers = nlohmann::ordered_json::array();
            for (const auto& [k, v] : r.headers) headers.push_back({k, v});
            list.push_back({{"method", r.method}, {"path", r.path}, {"target", r.target}, {"headers", headers},
                            {"body", r.body}});
        }
        out["requests"] = std::move(list);
    }
    if (j.contains("reset") && j["reset"] == true) {
        faults_.clear();
        log_.clear();
    }
    if (j.contains("path")) {
        // A missing leading slash is rejected before anything is armed or erased. A reset in the
        // same body has already taken effect by then.
        if (!j["path"].is_string() || !j["path"].get<std::string>().starts_with('/'))
            return control_error("`path` must be a string starting with '/'");
        const std::string path = j["path"].get<std::string>();
        if (j.contains("mode") && j["mode"] == "clear") {
            faults_.erase(path);
        } else {
            std::string err;
            auto f = parse_fault(j, err);
            if (!f) return control_error(err);
            // Arming replaces any fault already on this path, including its remaining count.
            faults_[path] = std::move(*f);
        }
    }
    // The replace handler stops a logged body that is not valid UTF-8 from making dump throw.
    return json_reply(200, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace dev_backend
