// The compliance report's audit probe at the development address (in the default build the same
// origin as the API server): GET /api/audit/logs?limit=N answers the newest N entries (default
// 20, at most 100) of the organisation's audit log, which the audit part keeps, as
// {"success": true, "data": [...], "pagination": {"page": 1, "limit": N, "total": T}}.
#include "org_api.hpp"
#include "org_page_text.hpp"

#include "util/encoding.hpp"

#include <algorithm>

namespace dev_backend {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::int64_t kDefaultLimit = 20;
constexpr std::int64_t kMaxLimit = 100;

Reply probe(OrgApi::Call& call) {
    std::int64_t limit = kDefaultLimit;
    if (const auto text = query_param(call.request.target, "limit")) {
        const auto n = util::parse_i64(*text);
        if (!n || *n < 1) return failure(400, "limit must be a whole number from 1");
        limit = std::min(*n, kMaxLimit);
    }
    const ojson& log = call.state["auditLog"];
    ojson data = ojson::array();
    for (std::size_t i = 0; i < log.size() && i < static_cast<std::size_t>(limit); ++i) data.push_back(log[i]);
    return envelope(200, std::move(data), {{"pagination", {{"page", 1}, {"limit", limit}, {"total", log.size()}}}});
}

}  // namespace

// The log is the audit part's: nothing of its own to seed.
void seed_compliance(const std::string&, OrgState&) {}

void register_compliance(OrgApi& api, Router& router) { api.add(router, "GET", "/api/audit/logs", probe); }

}  // namespace dev_backend
