/*
 * Converts JSON argument values into typed inputs, and typed records back into JSON text. Scalar
 * readers check the JSON type and range, then produce "invalid type: …, expected …" or "invalid
 * value: integer …, expected …"; describe names the value found. Each record reader is a table of
 * Field entries (member name, required flag, and a lambda that runs a scalar reader and assigns
 * into the record), which read_record applies to either the object or the array form. The append
 * overloads write each record as a JSON object in a fixed key order, with null for absent
 * optionals.
 */
#include "core/json_forms.hpp"

#include "core/args_json.hpp"
#include "util/json_text.hpp"
#include "util/result.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace json_forms {

using nlohmann::json;

namespace {

using util::Status;

// Unsigned values are read as uint64_t so numbers above INT64_MAX, e.g. 18446744073709551615,
// print correctly instead of wrapping negative.
std::string integer_text(const json& v) {
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    return std::to_string(v.get<std::int64_t>());
}

// For 300 read as a byte this gives "invalid value: integer `300`, expected " followed by kU8's
// text.
std::string invalid_value(const json& integer, std::string_view expected) {
    return fmt::format("invalid value: integer `{}`, expected {}", integer_text(integer), expected);
}

template <class T>
Status assign(T& dst, util::Result<T> src) {
    if (!src) return std::unexpected(std::move(src.error()));
    dst = std::move(*src);
    return {};
}

template <class R>
struct Field {
    std::string_view name;
    bool required;
    Status (*read)(const json&, R&);
};

// Object form: members in key order (the order the parsed object holds them), unknown keys
// skipped, first bad member wins, then the required fields in declaration order. Array form:
// positional, every field's element present.
template <class R, std::size_t N>
util::Result<R> read_record(const json& v, std::string_view struct_name, const std::array<Field<R>, N>& fields) {
    // A binary value is expanded into an ordinary array and the whole read is retried on that
    // copy.
    if (v.is_binary()) {  // a compact byte array read as the array it stands for
        json expanded = v;
        args_json::expand_binary(expanded);
        return read_record(expanded, struct_name, fields);
    }
    // Value-initialised so that optional fields never mentioned keep their defaults.
    R r{};
    if (v.is_object()) {
        std::array<bool, N> seen{};
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string& key = it.key();
            for (std::size_t i = 0; i < N; ++i) {
                // A linear scan over the table; keys that match no field are ignored. Because a
                // bad member fails at once, {"surname": 5} for DebtorInput reports the type error
                // on surname rather than the missing name.
                if (fields[i].name != key) continue;
                if (auto s = fields[i].read(it.value(), r); !s) return std::unexpected(std::move(s.error()));
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].required && !seen[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
        }
        return r;
    }
    // Positional form: element i feeds field i, and elements are read before length is checked. So
    // 4 elements read fields 0 to 3, then fail with "invalid length 4, expected struct DebtorInput
    // with 5 elements", unless an earlier element fails first.
    if (v.is_array()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= v.size()) {
                return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), struct_name, N));
            }
            if (auto s = fields[i].read(v[i], r); !s) return std::unexpected(std::move(s.error()));
        }
        // Too many elements fail only after every field has been read, e.g. 6 for DebtorInput.
        if (v.size() > N) return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
        return r;
    }
    // Any other type fails, e.g. a string "x" gives: invalid type: string "x", expected struct
    // DebtorInput.
    return std::unexpected(invalid_type(v, fmt::format("struct {}", struct_name)));
}

util::Result<json> read_any(const json& v) {
    // Copies the value and expands any binary parts; this never fails, which the dereference in
    // read_optional_any relies on.
    json copy = v;
    args_json::expand_binary(copy);
    return copy;
}
util::Result<std::optional<json>> read_optional_any(const json& v) {
    if (v.is_null()) return std::optional<json>();
    return std::optional<json>(*read_any(v));
}

// Table order is also the position order of the array form, so reordering entries changes which
// element fills which field.
const std::array<Field<DebtorInput>, 5> kDebtorInput{{
    {"name", true, [](const json& v, DebtorInput& r) { return assign(r.name, read_text(v)); }},
    {"surname", true, [](const json& v, DebtorInput& r) { return assign(r.surname, read_text(v)); }},
    {"email", false, [](const json& v, DebtorInput& r) { return assign(r.email, read_optional_text(v)); }},
    {"phone", false, [](const json& v, DebtorInput& r) { return assign(r.phone, read_optional_text(v)); }},
    {"data", true, [](const json& v, DebtorInput& r) { return assign(r.data, read_any(v)); }},
}};

const std::array<Field<DocumentInput>, 9> kDocumentInput{{
    {"entity_id", true, [](const json& v, DocumentInput& r) { return assign(r.entity_id, read_text(v)); }},
    {"entity_type", true, [](const json& v, DocumentInput& r) { return assign(r.entity_type, read_text(v)); }},
    {"file_name", true, [](const json& v, DocumentInput& r) { return assign(r.file_name, read_text(v)); }},
    {"file_content", true, [](const json& v, DocumentInput& r) { return assign(r.file_content, read_bytes(v)); }},
    {"file_type", true, [](const json& v, DocumentInput& r) { return assign(r.file_type, read_text(v)); }},
    {"category", true, [](const json& v, DocumentInput& r) { return assign(r.category, read_text(v)); }},
    {"description", false, [](const json& v, DocumentInput& r) { return assign(r.description, read_optional_text(v)); }},
    {"uploaded_by", false, [](const json& v, DocumentInput& r) { return assign(r.uploaded_by, read_optional_text(v)); }},
    {"is_primary", false, [](const json& v, DocumentInput& r) { return assign(r.is_primary, read_optional_bool(v)); }},
}};

const std::array<Field<DebtInput>, 7> kDebtInput{{
    {"debtor_id", true, [](const json& v, DebtInput& r) { return assign(r.debtor_id, read_text(v)); }},
    {"amount", true, [](const json& v, DebtInput& r) { return assign(r.amount, read_f64(v)); }},
    {"currency", false, [](const json& v, DebtInput& r) { return assign(r.currency, read_optional_text(v)); }},
    {"status", false, [](const json& v, DebtInput& r) { return assign(r.status, read_optional_text(v)); }},
    {"due_date", false, [](const json& v, DebtInput& r) { return assign(r.due_date, read_optional_text(v)); }},
    {"description", false, [](const json& v, DebtInput& r) { return assign(r.description, read_optional_text(v)); }},
    {"data", false, [](const json& v, DebtInput& r) { return assign(r.data, read_optional_any(v)); }},
}};

const std::array<Field<CommunicationInput>, 6> kCommunicationInput{{
    {"debtor_id", true, [](const json& v, CommunicationInput& r) { return assign(r.debtor_id, read_text(v)); }},
    {"type", true, [](const json& v, CommunicationInput& r) { return assign(r.type, read_text(v)); }},
    {"direction", true, [](const json& v, CommunicationInput& r) { return assign(r.direction, read_text(v)); }},
    {"content", false, [](const json& v, CommunicationInput& r) { return assign(r.content, read_optional_text(v)); }},
    {"duration", false, [](const json& v, CommunicationInput& r) { return assign(r.duration, read_optional_i64(v)); }},
    {"data", false, [](const json& v, CommunicationInput& r) { return assign(r.data, read_optional_any(v)); }},
}};

const std::array<Field<ActionInput>, 7> kActionInput{{
    {"debtor_id", true, [](const json& v, ActionInput& r) { return assign(r.debtor_id, read_text(v)); }},
    {"type", true, [](const json& v, ActionInput& r) { return assign(r.type, read_text(v)); }},
    {"status", false, [](const json& v, ActionInput& r) { return assign(r.status, read_optional_text(v)); }},
    {"assigned_to", false, [](const json& v, ActionInput& r) { return assign(r.assigned_to, read_optional_text(v)); }},
    {"due_date", false, [](const json& v, ActionInput& r) { return assign(r.due_date, read_optional_text(v)); }},
    {"description", false, [](const json& v, ActionInput& r) { return assign(r.description, read_optional_text(v)); }},
    {"data", false, [](const json& v, ActionInput& r) { return assign(r.data, read_optional_any(v)); }},
}};

// Writer pieces.
void key(std::string& out, std::string_view k, bool first = false) {
    // A comma goes before every key except the one marked first; keys are written unescaped, so
    // they must contain no quote or backslash.
    if (!first) out += ',';
    out += '"';
    out += k;  // keys are fixed ASCII names
    out += "\":";
}
void text(std::string& out, std::string_view v) { util::append_json_string(out, v); }
void opt_text(std::string& out, const std::optional<std::string>& v) {
    // An absent optional is written as JSON null, so every key is always present in the output.
    if (v) util::append_json_string(out, *v);
    else out += "null";
}
void i64(std::string& out, std::int64_t v) { out += std::to_string(v); }
void opt_i64(std::string& out, const std::optional<std::int64_t>& v) {
    if (v) i64(out, *v);
    else out += "null";
}
// Uses the same double formatting as describe, so written numbers match those in error texts.
void f64(std::string& out, double v) { out += util::format_double(v); }
void boolean(std::string& out, bool v) { out += v ? "true" : "false"; }
// Free-form data is written in util's canonical JSON form.
void value(std::string& out, const json& v) { util::append_canonical_json(out, v); }

}  // namespace

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", integer_text(v));
        case json::value_t::number_float: return fmt::format("floating point `{}`", util::format_double(v.get<double>()));
        // Strings are shown JSON-quoted, e.g. string "abc"; arrays and binary both read as
        // "sequence".
        case json::value_t::string: return "string " + util::json_string(v.get_ref<const std::string&>());
        case json::value_t::array:
        case json::value_t::binary: return "sequence";
        case json::value_t::object: return "map";
        default: return "unknown value";
    }
}

std::string invalid_type(const json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

util::Result<std::string> read_text(const json& v) {
    // null is rejected here too: "invalid type: null, expected a string".
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

util::Result<std::optional<std::string>> read_optional_text(const json& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return std::optional<std::string>(v.get<std::string>());
}

util::Result<bool> read_bool(const json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

util::Result<std::optional<bool>> read_optional_bool(const json& v) {
    if (v.is_null()) return std::optional<bool>();
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return std::optional<bool>(v.get<bool>());
}

util::Result<double> read_f64(const json& v) {
    // Integers are accepted and converted to double; those beyond 2^53 lose precision in the
    // conversion.
    if (v.is_number_float()) return v.get<double>();
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    return std::unexpected(invalid_type(v, kF64));
}

util::Result<std::optional<std::int64_t>> read_optional_i64(const json& v) {
    if (v.is_null()) return std::optional<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Unsigned values above INT64_MAX, e.g. 9223372036854775808, get "invalid value"; floats,
        // even whole ones like 3.0, fall through to "invalid type".
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::unexpected(invalid_value(v, kI64));
        return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    }
    if (v.is_number_integer()) return std::optional<std::int64_t>(v.get<std::int64_t>());
    return std::unexpected(invalid_type(v, kI64));
}

namespace {
template <std::uint64_t Max>
util::Result<std::uint64_t> read_unsigned(const json& v, std::string_view name) {
    // Both integer kinds are checked because the parser stores non-negative numbers as unsigned
    // and negative ones as signed; -1 reaches the signed branch and fails with "invalid value:
    // integer `-1`".
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > Max) return std::unexpected(invalid_value(v, name));
        return u;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0 || static_cast<std::uint64_t>(i) > Max) return std::unexpected(invalid_value(v, name));
        return static_cast<std::uint64_t>(i);
    }
    return std::unexpected(invalid_type(v, name));
}
}  // namespace

util::Result<std::uint16_t> read_u16(const json& v) {
    // 65535 passes and 65536 fails with an invalid-value message naming kU16.
    auto r = read_unsigned<65535>(v, kU16);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<std::uint16_t>(*r);
}

util::Result<std::vector<std::uint8_t>> read_bytes(const json& v) {
    // Binary values are copied byte for byte without any range check.
    if (v.is_binary()) return std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end());
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // Fast path for the common case; the general rule gives the messages.
        if (e.is_number_unsigned()) {
            auto u = e.get<std::uint64_t>();
            // Values over 255 fall through to read_unsigned for the message, e.g. [1, 256] fails
            // with "invalid value: integer `256`".
            if (u <= 255) {
                out.push_back(static_cast<std::uint8_t>(u));
                continue;
            }
        }
        auto r = read_unsigned<255>(e, kU8);
        if (!r) return std::unexpected(std::move(r.error()));
        out.push_back(static_cast<std::uint8_t>(*r));
    }
    return out;
}

// The struct names here appear only in error texts, such as the array-length and invalid-type
// messages.
util::Result<DebtorInput> read_debtor_input(const json& v) { return read_record(v, "DebtorInput", kDebtorInput); }
util::Result<DocumentInput> read_document_input(const json& v) { return read_record(v, "DocumentInput", kDocumentInput); }
util::Result<DebtInput> read_debt_input(const json& v) { return read_record(v, "DebtInput", kDebtInput); }
util::Result<CommunicationInput> read_communication_input(const json& v) { return read_record(v, "CommunicationInput", kCommunicationInput); }
util::Result<ActionInput> read_action_input(const json& v) { return read_record(v, "ActionInput", kActionInput); }

util::Result<std::vector<DebtorInput>> read_debtor_inputs(const json& v) {
    if (v.is_binary()) {
        json expanded = v;
        args_json::expand_binary(expanded);
        return read_debtor_inputs(expanded);
    }
    // The first failing element aborts the whole list, and its message does not say which index
    // failed.
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<DebtorInput> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = read_debtor_input(e);
        if (!r) return std::unexpected(std::move(r.error()));
        out.push_back(std::move(*r));
    }
    return out;
}

void append(std::string& out, const Debtor& r) {
    // Keys are written in a fixed order, with id first so it takes no leading comma; optional
    // fields are written as null when absent.
    out += '{';
    key(out, "id", true), text(out, r.id);
    key(out, "organization_id"), text(out, r.organization_id);
    key(out, "name"), text(out, r.name);
    key(out, "surname"), text(out, r.surname);
    key(out, "email"), opt_text(out, r.email);
    key(out, "phone"), opt_text(out, r.phone);
    key(out, "data"), value(out, r.data);
    key(out, "created_at"), text(out, r.created_at);
    key(out, "updated_at"), text(out, r.updated_at);
    out += '}';
}

void append(std::string& out, const Document& r) {
    out += '{';
    key(out, "id", true), text(out, r.id);
    key(out, "entity_id"), text(out, r.entity_id);
    key(out, "entity_type"), text(out, r.entity_type);
    key(out, "file_name"), text(out, r.file_name);
    key(out, "file_path"), text(out, r.file_path);
    key(out, "file_type"), text(out, r.file_type);
    key(out, "file_size"), i64(out, r.file_size);
    key(out, "category"), text(out, r.category);
    key(out, "description"), opt_text(out, r.description);
    key(out, "uploaded_by"), opt_text(out, r.uploaded_by);
    key(out, "is_primary"), boolean(out, r.is_primary);
    key(out, "created_at"), text(out, r.created_at);
    out += '}';
}

void append(std::string& out, const Debt& r) {
    out += '{';
    key(out, "id", true), text(out, r.id);
    key(out, "debtor_id"), text(out, r.debtor_id);
    key(out, "amount"), f64(out, r.amount);
    key(out, "currency"), text(out, r.currency);
    key(out, "status"), text(out, r.status);
    key(out, "due_date"), opt_text(out, r.due_date);
    key(out, "description"), opt_text(out, r.description);
    key(out, "data"), value(out, r.data);
    key(out, "created_at"), text(out, r.created_at);
    key(out, "updated_at"), text(out, r.updated_at);
    out += '}';
}

void append(std::string& out, const Communication& r) {
    out += '{';
    key(out, "id", true), text(out, r.id);
    key(out, "debtor_id"), text(out, r.debtor_id);
    key(out, "type"), text(out, r.type);
    key(out, "direction"), text(out, r.direction);
    key(out, "content"), opt_text(out, r.content);
    key(out, "duration"), opt_i64(out, r.duration);
    key(out, "created_by"), opt_text(out, r.created_by);
    key(out, "data"), value(out, r.data);
    key(out, "created_at"), text(out, r.created_at);
    out += '}';
}

void append(std::string& out, const Action& r) {
    out += '{';
    key(out, "id", true), text(out, r.id);
    key(out, "debtor_id"), text(out, r.debtor_id);
    key(out, "type"), text(out, r.type);
    key(out, "status"), text(out, r.status);
    key(out, "assigned_to"), opt_text(out, r.assigned_to);
    key(out, "due_date"), opt_text(out, r.due_date);
    key(out, "description"), opt_text(out, r.description);
    key(out, "data"), value(out, r.data);
    key(out, "created_at"), text(out, r.created_at);
    key(out, "updated_at"), text(out, r.updated_at);
    out += '}';
}

void append(std::string& out, const DashboardStats& r) {
    // Counts are written as integers and the debt total as a formatted double.
    out += '{';
    key(out, "total_debtors", true), i64(out, r.total_debtors);
    key(out, "total_debt"), f64(out, r.total_debt);
    key(out, "total_actions"), i64(out, r.total_actions);
    out += '}';
}

}  // namespace json_forms
