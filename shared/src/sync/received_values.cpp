#include "sync/received_values.hpp"

#include "store/debts.hpp"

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

// Walks a JSON text (already checked to be JSON within the depth limit) without building it, and
// marks a number that is the "amount" member of an object in the array under the root object's
// "debts" and lies outside debts::valid_amount.
class DebtAmounts final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool refused = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t& k) override {
        if (depth_ == 1) in_debts_key_ = k == "debts";
        if (depth_ == 3) amount_key_ = k == "amount";
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && in_debts_key_) debts_depth_ = 2;
        return open();
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool open() {
        ++depth_;
        if (depth_ == 3) amount_key_ = false;  // a new element of the mirror: no member yet
        return true;
    }
    bool close() {
        if (depth_ == debts_depth_) debts_depth_ = 0;
        --depth_;
        return true;
    }
    // A number at depth 3 is a member (or element) of one element of the array at depth 2.
    bool number(double v) {
        if (depth_ == 3 && debts_depth_ == 2 && amount_key_ && !debts::valid_amount(v)) {
            refused = true;
            return false;
        }
        return true;
    }

    std::size_t depth_ = 0;
    std::size_t debts_depth_ = 0;  // 2 while inside the root object's "debts" array
    bool in_debts_key_ = false;    // the root member being read is "debts"
    bool amount_key_ = false;      // the member being read at depth 3 is "amount"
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

Check data_json(std::string_view text) {
    if (text.size() > kMaxDataBytes) return fail(fmt::format("data_json is {} bytes (max {})", text.size(), kMaxDataBytes));
    if (!util::is_json_within(text, kMaxDataDepth))
        return fail(fmt::format("data_json is not JSON nested at most {} deep", kMaxDataDepth));
    return {};
}

Check debtor_data_json(std::string_view text) {
    if (auto c = data_json(text); !c) return c;
    DebtAmounts amounts;
    nlohmann::json::sax_parse(text.begin(), text.end(), &amounts);
    if (amounts.refused) return fail("data_json: a debt amount is not a finite number of at most 1e15 in magnitude");
    return {};
}

Check debtor_created(const sync_parse::DebtorCreatedPayload& p) {
    if (p.data_json) return debtor_data_json(*p.data_json);
    return {};
}

Check action_created(const sync_parse::ActionCreatedPayload& p) {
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
    if (c.field_name == "data_json" && c.field_value)
        return entity == "debtor" ? debtor_data_json(*c.field_value) : data_json(*c.field_value);
    return {};
}

}  // namespace received_values
