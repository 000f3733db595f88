#pragma once
// The JSON forms of the case records: one reader per input record (object or positional array
// form, with the fixed messages "missing field `x`", "invalid type: {found}, expected {what}",
// "invalid value: integer `n`, expected {what}", "invalid length n, expected {what}") and one
// writer per result record (members in declaration order, compact, exact number text).
#include "store/records.hpp"
#include "util/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace json_forms {

// Names of the number types in the readers' messages.
inline constexpr std::string_view kF64 = "f64";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU16 = "u16";

// "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& v);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// Single values, by the field-type rules.
[[nodiscard]] util::Result<std::string> read_text(const nlohmann::json& v);
[[nodiscard]] util::Result<std::optional<std::string>> read_optional_text(const nlohmann::json& v);
[[nodiscard]] util::Result<bool> read_bool(const nlohmann::json& v);
[[nodiscard]] util::Result<std::optional<bool>> read_optional_bool(const nlohmann::json& v);
[[nodiscard]] util::Result<double> read_f64(const nlohmann::json& v);
[[nodiscard]] util::Result<std::optional<std::int64_t>> read_optional_i64(const nlohmann::json& v);
[[nodiscard]] util::Result<std::uint16_t> read_u16(const nlohmann::json& v);
[[nodiscard]] util::Result<std::vector<std::uint8_t>> read_bytes(const nlohmann::json& v);

// Input records.
[[nodiscard]] util::Result<DebtorInput> read_debtor_input(const nlohmann::json& v);
[[nodiscard]] util::Result<DocumentInput> read_document_input(const nlohmann::json& v);
[[nodiscard]] util::Result<DebtInput> read_debt_input(const nlohmann::json& v);
[[nodiscard]] util::Result<CommunicationInput> read_communication_input(const nlohmann::json& v);
[[nodiscard]] util::Result<ActionInput> read_action_input(const nlohmann::json& v);
// A JSON array of DebtorInput; the first element that fails decides the message.
[[nodiscard]] util::Result<std::vector<DebtorInput>> read_debtor_inputs(const nlohmann::json& v);

// Result records, appended to out.
void append(std::string& out, const Debtor& r);
void append(std::string& out, const Document& r);
void append(std::string& out, const Debt& r);
void append(std::string& out, const Communication& r);
void append(std::string& out, const Action& r);
void append(std::string& out, const DashboardStats& r);

template <class R>
std::string to_json(const R& r) {
    std::string out;
    append(out, r);
    return out;
}

// A list of records as a JSON array ("[]" when empty).
template <class R>
std::string to_json(std::span<const R> list) {
    std::string out = "[";
    bool first = true;
    for (const auto& r : list) {
        if (!first) out += ',';
        first = false;
        append(out, r);
    }
    out += ']';
    return out;
}
template <class R>
std::string to_json(const std::vector<R>& list) {
    return to_json(std::span<const R>(list));
}

}  // namespace json_forms
