// The platform owner's support service, which the front end reaches at its development address
// (in the default build this same origin): POST /api/support/tickets, GET
// /api/support/tickets/my and GET /api/support/tickets/{id}. A ticket belongs to the user whose
// token created it; numbers count per organisation from 42.
#include "org_api.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace dev_backend {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::array kCategories = {"BILLING", "TECHNICAL", "ACCOUNT_ACCESS", "FEATURE_REQUEST", "BUG", "OTHER"};
constexpr int kFirstNewNumber = 42;

bool blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// The demo user's requests: one waiting for the client with a public and an internal reply (the
// internal one without a sender name), one resolved without replies or assignee, and one with a
// priority outside the four the pages colour.
ojson demo_tickets() {
    return ojson::parse(R"([
      {"id":"tkt-2","ticketNumber":1234567,"subject":"Typo on the sign-in page","message":"\"Pasword\" is misspelt.",
       "category":"BUG","priority":"LOW","status":"RESOLVED","createdAt":"2024-12-20T08:00:00.000Z",
       "updatedAt":"2024-12-21T16:45:00.000Z"},
      {"id":"tkt-1","ticketNumber":7,"subject":"Export of payment plans",
       "message":"Could the CSV export\ninclude   the plan's instalments?","category":"FEATURE_REQUEST",
       "priority":"HIGH","status":"WAITING_FOR_CLIENT","createdAt":"2025-01-03T09:15:00.000Z",
       "updatedAt":"2025-01-04T11:00:00.000Z","assignedTo":"Marta Kowalska","replies":[
         {"id":"rep-1","message":"Thanks, we are looking into it.\nWhich   format do you need?",
          "sentByName":"Marta Kowalska","sentBy":"support-1","isInternal":false,"createdAt":"2025-01-03T10:00:00.000Z"},
         {"id":"rep-2","message":"Check with the product team first.","sentByName":"","sentBy":"support-2",
          "isInternal":true,"createdAt":"2025-01-04T11:00:00.000Z"}]},
      {"id":"tkt-3","ticketNumber":123456,"subject":"Locked out after password reset","message":"Locked out.",
       "category":"ACCOUNT_ACCESS","priority":"CRITICAL","status":"IN_PROGRESS","createdAt":"2025-01-05T07:30:00.000Z",
       "updatedAt":"2025-01-05T08:00:00.000Z","assignedTo":"","replies":[]}
    ])");
}

ojson& tickets_of(OrgApi::Call& call) {
    auto& all = call.state["supportTickets"];
    if (!all.contains(call.user.id)) all[call.user.id] = ojson::array();
    return all[call.user.id];
}

Reply create(OrgApi::Call& call) {
    const nlohmann::json j = call.body();
    if (!j.is_object()) return failure(400, "The body must be a JSON object");
    auto text = [&](const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; };
    const std::string subject = text("subject"), message = text("message"), category = text("category");
    if (blank(subject) || blank(message)) return failure(400, "Subject and message are required");
    if (std::find(kCategories.begin(), kCategories.end(), category) == kCategories.end())
        return failure(400, "Unknown category: " + category);
    const std::string now = iso_now();
    const int number = call.state["supportNextNumber"].get<int>();
    call.state["supportNextNumber"] = number + 1;
    ojson ticket{{"id", "tkt-" + std::to_string(number)},
                 {"ticketNumber", number},
                 {"subject", subject},
                 {"message", message},
                 {"category", category},
                 {"priority", "MEDIUM"},
                 {"status", "OPEN"},
                 {"createdAt", now},
                 {"updatedAt", now},
                 {"assignedTo", ""},
                 {"openedByEmail", text("openedByEmail")},
                 {"replies", ojson::array()}};
    tickets_of(call).push_back(ticket);
    return envelope(201, ticket);
}

// The user's tickets, newest first, without the message, assignee and replies.
Reply mine(OrgApi::Call& call) {
    ojson data = ojson::array();
    const auto& list = tickets_of(call);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        ojson summary = *it;
        for (const char* key : {"message", "assignedTo", "replies"}) summary.erase(key);
        data.push_back(std::move(summary));
    }
    return envelope(200, std::move(data));
}

Reply one(OrgApi::Call& call, const std::string& id) {
    for (const auto& t : tickets_of(call))
        if (t["id"] == id) return envelope(200, t);
    return failure(404, "Ticket not found");
}

}  // namespace

void seed_support(const std::string& organization_id, OrgState& state) {
    state["supportTickets"] = ojson::object();
    state["supportNextNumber"] = kFirstNewNumber;
    const DemoUser& demo = demo_users().front();
    if (organization_id == demo.organization_id) state["supportTickets"][demo.id] = demo_tickets();
}

void register_support(OrgApi& api, Router& router) {
    api.add(router, "POST", "/api/support/tickets", create);
    api.add(router, "GET", "/api/support/tickets/my", mine);
    api.add_with_id(router, "GET", "/api/support/tickets/", one);
}

}  // namespace dev_backend
