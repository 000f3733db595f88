// The organisation's calendar: GET /calendar/events (by range), POST /calendar/events, PUT and
// DELETE /calendar/events/{id}, and POST /calendar/generate, which turns the seeded debtors'
// due dates into payment-due events. Seeds lie in the current UTC month and the next one.
#include "org_api.hpp"
#include "org_page_text.hpp"

#include "util/time.hpp"

#include <algorithm>
#include <cstdio>

namespace dev_backend {
namespace {

using ojson = nlohmann::ordered_json;

// "YYYY-MM-DD" of a day of the month `offset` months after the current UTC month.
std::string day_text(int offset, unsigned day) {
    // Reads today's UTC date, turns it into a running month count (year * 12 + month - 1), adds
    // `offset` and splits the count back into year and month. For example, December 2024 with
    // offset 1 gives 2024 * 12 + 11 + 1 = 24300, so 2025 and month 24300 % 12 + 1 = 1, which
    // prints as "2025-01-DD". The day is printed exactly as it is passed in.
    std::int64_t y;
    unsigned m, d;
    util::civil_from_days(util::utc_now().seconds / 86'400, y, m, d);
    const std::int64_t months = y * 12 + (m - 1) + offset;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(months / 12),
                  static_cast<unsigned>(months % 12 + 1), day);
    return buf;
}

// Builds the stored shape of an event. The id stays null until add_event assigns one. The
// "debtorId" key is present only when a debtor is given, so events without a debtor do not have
// the key at all.
ojson event(std::string title, std::string description, std::string start, std::string end, bool all_day,
            std::string type, std::string debtor) {
    ojson j{{"id", nullptr},
            {"title", std::move(title)},
            {"description", std::move(description)},
            {"startDate", std::move(start)},
            {"endDate", std::move(end)},
            {"allDay", all_day},
            {"eventType", std::move(type)}};
    if (!debtor.empty()) j["debtorId"] = std::move(debtor);
    return j;
}

// Takes the next number from the organisation's "calendarNextId" counter, which seed_calendar must
// set first, and stores the event as "evt-N". The counter only ever grows, so an id is not handed
// out again after its event is deleted.
void add_event(OrgState& state, ojson e) {
    const auto n = state["calendarNextId"].get<std::int64_t>();
    state["calendarNextId"] = n + 1;
    e["id"] = "evt-" + std::to_string(n);
    state["calendarEvents"].push_back(std::move(e));
}

// One entry for "Generate Events": the debtor's id, the name used in the event title, and the day
// of the month that payment falls due.
struct SeedDebtor {
    const char* id;
    const char* name;
    unsigned due_day;
};
// The debtors whose due dates "Generate Events" turns into payment-due events.
constexpr SeedDebtor kDebtors[] = {{"deb-1001", "Anna Berg", 25}, {"deb-1002", "Tomasz Nowak", 27}};

// A create or update body as stored; an error text when it cannot be one.
std::optional<ojson> event_from_body(const nlohmann::json& j, std::string& error) {
    // Validates a create or update body and reports the first problem it finds. Type errors in the
    // text fields are found before bad dates. A field that is absent stays empty. startDate is
    // always parsed; endDate is parsed only when it is not empty. eventType falls back to "MANUAL"
    // and allDay to false.
    if (!j.is_object()) {
        error = "The body must be a JSON object";
        return std::nullopt;
    }
    std::string texts[5];
    const char* keys[5] = {"title", "description", "startDate", "endDate", "eventType"};
    for (int i = 0; i < 5; ++i) {
        if (!j.contains(keys[i])) continue;
        if (!j[keys[i]].is_string()) {
            error = std::string(keys[i]) + " must be a text";
            return std::nullopt;
        }
        texts[i] = j[keys[i]].get<std::string>();
    }
    std::string debtor;
    if (j.contains("debtorId")) {
        if (!j["debtorId"].is_string()) {
            error = "debtorId must be a text";
            return std::nullopt;
        }
        debtor = j["debtorId"].get<std::string>();
    }
    if (!parse_instant(texts[2]) || (!texts[3].empty() && !parse_instant(texts[3]))) {
        error = "startDate and endDate must be dates or date-times";
        return std::nullopt;
    }
    if (j.contains("allDay") && !j["allDay"].is_boolean()) {
        error = "allDay must be true or false";
        return std::nullopt;
    }
    return event(texts[0], texts[1], texts[2], texts[3], j.value("allDay", false),
                 texts[4].empty() ? "MANUAL" : texts[4], debtor);
}

// Filters only when both startDate and endDate are given; with one or neither, every event is
// returned. An event is kept when it overlaps the range. For example, with a range from the 10th
// to the 12th, an event that ends exactly on the 10th is still kept, because only end < from or
// start > to excludes it.
Reply list(OrgApi::Call& call) {
    const auto start_text = query_param(call.request.target, "startDate");
    const auto end_text = query_param(call.request.target, "endDate");
    std::optional<std::int64_t> from, to;
    if (start_text && end_text) {
        from = parse_instant(*start_text);
        to = parse_instant(*end_text);
        if (!from || !to) return failure(400, "startDate and endDate must be ISO 8601 date-times");
    }
    ojson data = ojson::array();
    for (const auto& e : call.state["calendarEvents"]) {
        if (from) {
            // A stored start that cannot be parsed counts as 0. An empty or unreadable end falls
            // back to the start, so the event is treated as a single instant.
            const auto start = parse_instant(e["startDate"].get<std::string>()).value_or(0);
            const auto end = parse_instant(e["endDate"].get<std::string>()).value_or(start);
            if (end < *from || start > *to) continue;
        }
        data.push_back(e);
    }
    // The count is taken here because `data` is moved into the envelope on the next line.
    const auto count = data.size();
    return envelope(200, std::move(data), {{"count", count}});
}

Reply create(OrgApi::Call& call) {
    std::string error;
    auto e = event_from_body(call.body(), error);
    if (!e) return failure(400, error);
    // The reply reads back the last stored element rather than `e`, so that it carries the id
    // add_event has just assigned.
    add_event(call.state, *e);
    return envelope(201, call.state["calendarEvents"].back());
}

// Returns a pointer into the organisation's event array. It stays valid only until that array is
// changed.
ojson* find(OrgApi::Call& call, const std::string& id) {
    for (auto& e : call.state["calendarEvents"])
        if (e["id"] == id) return &e;
    return nullptr;
}

// Replaces the event as a whole; it does not merge. Fields left out of the body become empty or
// take their defaults, and only the id from the path is kept. The unknown-id check comes first, so
// a missing id gives 404 even when the body is also invalid.
Reply replace(OrgApi::Call& call, const std::string& id) {
    ojson* stored = find(call, id);
    if (stored == nullptr) return failure(404, "Event not found");
    std::string error;
    auto e = event_from_body(call.body(), error);
    if (!e) return failure(400, error);
    (*e)["id"] = id;
    *stored = std::move(*e);
    return envelope(200, *stored);
}

Reply erase_event(OrgApi::Call& call, const std::string& id) {
    // The existence check makes a missing id give 404. After it, every event carrying that id is
    // removed.
    if (find(call, id) == nullptr) return failure(404, "Event not found");
    auto& list = call.state["calendarEvents"];
    list.erase(std::remove_if(list.begin(), list.end(), [&](const ojson& e) { return e["id"] == id; }), list.end());
    return envelope(200, {{"id", id}});
}

// Skips a debtor when an event with the same title and start date already exists, whatever its
// type. A second call in the same month therefore reports {"generated": 0}. For example, Anna
// Berg's due day 25 gives an all-day event from the 25th to the 26th of the current month.
Reply generate(OrgApi::Call& call) {
    int generated = 0;
    for (const auto& d : kDebtors) {
        const std::string title = std::string("Payment due: ") + d.name;
        const std::string start = day_text(0, d.due_day);
        // The list is read again for each debtor, so the check also sees the event added for the
        // previous debtor.
        const auto& list = call.state["calendarEvents"];
        if (std::any_of(list.begin(), list.end(), [&](const ojson& e) { return e["title"] == title && e["startDate"] == start; }))
            continue;
        add_event(call.state, event(title, "Generated from debtor data", start, day_text(0, d.due_day + 1), true,
                                    "PAYMENT_DUE", d.id));
        ++generated;
    }
    return envelope(200, {{"generated", generated}}, {{"count", generated}});
}

}  // namespace

// Overwrites both keys, so seeding again drops all earlier events and restarts ids at evt-1. An
// organisation other than the first demo user's gets one event. The demo organisation gets five
// (evt-1 to evt-5); the last one falls in the next month, on day 5, so it does not match the
// day-25 event that generate makes for the same debtor.
void seed_calendar(const std::string& organization_id, OrgState& state) {
    state["calendarEvents"] = ojson::array();
    state["calendarNextId"] = 1;
    if (organization_id != demo_users().front().organization_id) {
        add_event(state, event("Other organisation's event", "", day_text(0, 10), day_text(0, 11), true, "MANUAL", ""));
        return;
    }
    add_event(state, event("Payment due: Lena Fischer", "Second instalment", day_text(0, 10), day_text(0, 11), true,
                           "PAYMENT_DUE", "deb-1003"));
    add_event(state, event("Follow-up call: Tomasz Nowak", "Ask about the payment plan",
                           day_text(0, 12) + "T14:00:00.000Z", day_text(0, 12) + "T14:30:00.000Z", false, "FOLLOW_UP",
                           "deb-1002"));
    add_event(state, event("Team review", "", day_text(0, 17) + "T09:00:00.000Z", day_text(0, 17) + "T10:00:00.000Z",
                           false, "MANUAL", ""));
    add_event(state, event("Court hearing", "Case 42/2025", day_text(0, 20) + "T08:00:00.000Z",
                           day_text(0, 20) + "T09:00:00.000Z", false, "HEARING", ""));
    add_event(state, event("Payment due: Anna Berg", "", day_text(1, 5), day_text(1, 6), true, "PAYMENT_DUE", "deb-1001"));
}

void register_calendar(OrgApi& api, Router& router) {
    api.add(router, "GET", "/calendar/events", list);
    api.add(router, "POST", "/calendar/events", create);
    api.add_with_id(router, "PUT", "/calendar/events/", replace);
    api.add_with_id(router, "DELETE", "/calendar/events/", erase_event);
    api.add(router, "POST", "/calendar/generate", generate);
}

}  // namespace dev_backend
