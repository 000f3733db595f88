#include "sync/received_values.hpp"

#include <fmt/format.h>

namespace received_values {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Fields whose column a reader takes as required text, and enumerated fields with their lists.
struct FieldRule {
    std::string_view entity;
    std::string_view field;
    bool required;
    std::span<const std::string_view> allowed;  // empty: any text
};
constexpr FieldRule kRules[] = {
    {"debtor", "name", true, {}},
    {"debtor", "surname", true, {}},
    {"debtor", "data_json", true, {}},
    {"action", "debtor_id", true, {}},
    {"action", "action_type", true, kActionTypes},
    {"action", "status", true, kActionStatuses},
    {"action", "data_json", true, {}},
    {"communication", "debtor_id", true, {}},
    {"communication", "communication_type", true, kCommunicationTypes},
    {"communication", "direction", true, kDirections},
};

}  // namespace

bool is_listed(std::string_view v, std::span<const std::string_view> allowed) {
    for (auto a : allowed)
        if (a == v) return true;
    return false;
}

Check clock(std::uint64_t logical_clock) {
    if (logical_clock >= kClockLimit) return fail(fmt::format("logical clock {} is at or above 2^62", logical_clock));
    return {};
}

bool stored_as_number(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, end = text.size();
    while (i < end && blank(text[i])) ++i;
    while (end > i && blank(text[end - 1])) --end;
    if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < end && digit(text[i])) ++i, ++digits;
    if (i < end && text[i] == '.') {
        ++i;
        while (i < end && digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < end && digit(text[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == end;
}

Check data_json(std::string_view text) {
    if (text.size() > kMaxDataBytes) return fail(fmt::format("data_json is {} bytes (max {})", text.size(), kMaxDataBytes));
    if (!util::is_json_within(text, kMaxDataDepth))
        return fail(fmt::format("data_json is not JSON nested at most {} deep", kMaxDataDepth));
    if (stored_as_number(text)) return fail("data_json is a number, which the data column would keep as no text");
    return {};
}

Check due_date(std::string_view text) {
    if (stored_as_number(text)) return fail("due_date is a number, which the column would keep as no text");
    return {};
}

Check debtor_created(const sync_parse::DebtorCreatedPayload& p) {
    if (p.data_json) return data_json(*p.data_json);
    return {};
}

Check action_created(const sync_parse::ActionCreatedPayload& p) {
    if (p.due_date)
        if (auto c = due_date(*p.due_date); !c) return c;
    if (p.data_json) return data_json(*p.data_json);
    return {};
}

Check change(std::string_view entity, const sync_parse::ChangeRecord& c) {
    for (const auto& rule : kRules) {
        if (rule.entity != entity || rule.field != c.field_name) continue;
        if (!c.field_value) {
            if (rule.required) return fail(fmt::format("{}.{} set to no value", entity, c.field_name));
            return {};
        }
        if (!rule.allowed.empty() && !is_listed(*c.field_value, rule.allowed))
            return fail(fmt::format("{}.{}: invalid value", entity, c.field_name));
        break;
    }
    if (c.field_name == "data_json" && c.field_value) return data_json(*c.field_value);
    if (entity == "action" && c.field_name == "due_date" && c.field_value) return due_date(*c.field_value);
    return {};
}

}  // namespace received_values
