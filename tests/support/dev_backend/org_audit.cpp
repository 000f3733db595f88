// The organisation's audit: the paged, searchable log (GET /audit/logs?page&limit&search), the
// network connections of the traffic audit (GET /audit/network-connections, no envelope) and the
// log as CSV (GET /api/audit/export/csv?search), which the front end opens in a new window
// without a token and which therefore lists the demo organisation's log.
#include "org_api.hpp"
#include "org_page_text.hpp"

#include "util/encoding.hpp"

#include <algorithm>
#include <array>

namespace dev_backend {
namespace {

using ojson = nlohmann::ordered_json;

constexpr int kDefaultLimit = 20;
constexpr int kMaxLimit = 100;
constexpr std::int64_t kNewest = 1736089620000;  // 2025-01-05T15:07:00Z

struct SeedUser {
    const char* name;
    const char* email;
};

// 45 entries (three pages of 20): every eleventh without user, every thirteenth without entity
// and IP address, details of every shape, the action codes of the page's colour table and one
// outside it, and texts that need encoding in a search ("R&D report", "Zoë Ångström").
ojson demo_log() {
    static constexpr std::array actions = {"CREATE", "UPDATE", "DELETE", "LOGIN", "LOGOUT", "EXPORT", "UPLOAD",
                                           "PERMISSION_CHANGE", "INSERT_DEBT"};
    static constexpr std::array users = {SeedUser{"Demo User", "demo@quild.local"},
                                         SeedUser{"Demo Agent", "agent@quild.local"},
                                         SeedUser{"Zoë Ångström", "zoe@quild.local"}};
    static constexpr std::array entities = {"debtor", "debt", "user", "document", "R&D report"};
    ojson log = ojson::array();
    for (int i = 0; i < 45; ++i) {
        ojson e{{"id", "log-" + std::to_string(1000 + i)}, {"action", actions[i % actions.size()]}};
        if (i % 11 != 10) {
            e["userName"] = users[i % users.size()].name;
            e["userEmail"] = users[i % users.size()].email;
        }
        if (i % 13 != 12) {
            e["entityType"] = entities[i % entities.size()];
            e["entityId"] = "ent-" + std::to_string(500 + i);
            e["ipAddress"] = "192.168.1." + std::to_string(10 + i % 7);
        }
        e["createdAt"] = iso_millis(kNewest - static_cast<std::int64_t>(i) * 97 * 60'000);
        switch (i % 5) {
            case 0: e["details"] = ojson::parse(R"({"field":"status","from":"ACTIVE","to":"PAID","amounts":[120.5,80]})"); break;
            case 1: e["details"] = ojson::object(); break;
            case 2: e["details"] = ojson::array(); break;
            case 3: e["details"] = ojson::array({"first", "second"}); break;
            default: break;
        }
        log.push_back(std::move(e));
    }
    return log;
}

std::string member(const ojson& e, const char* key) { return e.contains(key) ? e[key].get<std::string>() : ""; }

bool matches(const ojson& e, const std::string& search) {
    if (search.empty()) return true;
    for (const char* key : {"userName", "userEmail", "entityType", "entityId", "action"})
        if (contains_nocase(member(e, key), search)) return true;
    return false;
}

// A whole number parameter of at least `lo` (capped at `hi`); `fallback` when absent; none when
// malformed.
std::optional<int> int_param(const Request& r, const char* name, int fallback, int lo, int hi) {
    auto text = query_param(r.target, name);
    if (!text) return fallback;
    auto n = util::parse_i64(*text);
    if (!n || *n < lo) return std::nullopt;
    return static_cast<int>(std::min<std::int64_t>(*n, hi));
}

Reply logs(OrgApi::Call& call) {
    const auto page = int_param(call.request, "page", 1, 1, 1'000'000);
    const auto limit = int_param(call.request, "limit", kDefaultLimit, 1, kMaxLimit);
    if (!page || !limit) return failure(400, "page and limit must be whole numbers from 1");
    const std::string search = query_param(call.request.target, "search").value_or("");
    std::vector<const ojson*> found;
    for (const auto& e : call.state["auditLog"])
        if (matches(e, search)) found.push_back(&e);
    const int total = static_cast<int>(found.size());
    const int pages = (total + *limit - 1) / *limit;
    ojson data = ojson::array();
    const auto first = static_cast<std::size_t>(*page - 1) * static_cast<std::size_t>(*limit);
    for (std::size_t i = first; i < found.size() && i < first + static_cast<std::size_t>(*limit); ++i)
        data.push_back(*found[i]);
    return envelope(200, std::move(data),
                    {{"count", total},
                     {"totalPages", pages},
                     {"pagination", {{"page", *page}, {"limit", *limit}, {"total", total}, {"totalPages", pages}}}});
}

// Full entries, one with the remote and local address only, one named by `name`, a status
// outside the three the page tells apart, and a process name that a CSV file must quote.
Reply connections(OrgApi::Call&) {
    static const ojson list = ojson::parse(R"([
      {"address":"127.0.0.1:5433","localAddress":"127.0.0.1:50512","type":"incoming","status":"connected",
       "pid":4312,"processName":"node.exe","timestamp":"2025-01-05T15:00:00.000Z"},
      {"remoteAddress":"10.20.0.15:443","localAddress":"","type":"outgoing","status":"connected",
       "pid":4312,"processName":"node.exe","timestamp":"2025-01-05T15:00:01.000Z"},
      {"address":"172.16.4.2:5432","type":"outgoing","status":"disconnected","pid":5120,"name":"node worker",
       "timestamp":"2025-01-05T14:58:30.000Z"},
      {"remoteAddress":"127.0.0.1:9229","localAddress":"127.0.0.1:9229"},
      {"address":"10.0.0.7:8080","type":"outgoing","status":"connecting","pid":6001,
       "processName":"node \"api\", cluster worker","timestamp":"2025-01-05T15:00:02.000Z"}
    ])");
    return json_reply(200, ojson{{"connections", list}}.dump());
}

Reply export_csv(const Request& r, OrgState& state) {
    static constexpr std::array columns = {"id", "action", "userName", "userEmail", "entityType", "entityId",
                                           "ipAddress", "createdAt"};
    const std::string search = query_param(r.target, "search").value_or("");
    auto line = [](auto value_of) {
        std::string out;
        for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? "," : "") + value_of(columns[i]);
        return out + "\r\n";
    };
    std::string csv = line([](const char* c) { return std::string(c); });
    for (const auto& e : state["auditLog"])
        if (matches(e, search)) csv += line([&](const char* c) { return csv_value(member(e, c)); });
    Reply reply = json_reply(200, std::move(csv));
    reply.content_type = "text/csv; charset=utf-8";
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"audit-logs.csv\"");
    return reply;
}

}  // namespace

void seed_audit(const std::string& organization_id, OrgState& state) {
    if (organization_id == demo_users().front().organization_id) {
        state["auditLog"] = demo_log();
    } else {
        state["auditLog"] = ojson::array({{{"id", "log-9000"},
                                           {"action", "LOGIN"},
                                           {"userName", "Other Organisation User"},
                                           {"userEmail", "other@quild.local"},
                                           {"entityType", "user"},
                                           {"entityId", "u-3"},
                                           {"ipAddress", "10.1.1.1"},
                                           {"createdAt", iso_millis(kNewest)}}});
    }
}

void register_audit(OrgApi& api, Router& router) {
    api.add(router, "GET", "/audit/logs", logs);
    api.add(router, "GET", "/audit/network-connections", connections);
    router.add("GET", "/api/audit/export/csv", [&api](const Request& r) {
        return api.with_organization(demo_users().front().organization_id,
                                     [&](OrgState& state) { return export_csv(r, state); });
    });
}

}  // namespace dev_backend
