/*
 * Writes JSON in one fixed compact form and reads JSON text with a limit on nesting. format_double
 * and append_json_string produce the scalar forms that append_canonical_json uses while it walks a
 * value with an explicit stack. Reading goes through BoundedReader, a SAX handler that counts open
 * arrays and objects and stops the parse past the limit, building a value only for
 * parse_json_within.
 */
#include "util/json_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace util {

std::string format_double(double v) {
    if (!std::isfinite(v)) return "null";
    // Both zeros are written directly, keeping the sign of negative zero.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]XX
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    // Worked through: 12.5 arrives as "1.25e+01", giving digits "125" and exp 1; 250 gives "25"
    // and exp 2; 0.001 gives "1" and exp -3.
    int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mant) if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = neg ? "-" : "";
    double mag = std::fabs(v);
    if (mag >= 1e-5 && mag < 1e16) {
        int point = exp + 1;  // digits before the decimal point
        // point = exp + 1: 0.001 has point -2 and becomes "0." + "00" + "1".
        if (point <= 0) {
            out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
        } else {
            // 12.5 has point 2 inside "125" and splits as "12" and "5".
            out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
        }
    } else {
        // Outside that range one digit leads and the exponent carries a sign and no leading zeros:
        // 1.5e-7, 1e+16.
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += fmt::format("e{}{}", exp < 0 ? '-' : '+', std::abs(exp));
    }
    return out;
}

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    // Runs of characters that need no escape are appended whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up pass unchanged, so UTF-8 sequences, valid or not, are copied byte for
        // byte.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: out += fmt::format("\\u00{:02x}", c);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

// Example: {"a":[1,2]} writes "{" and pushes the object, writes "a": and takes the array, writes
// "[" and pushes it, writes 1 then ",2", then closes "]" and "}" as each iterator reaches its end,
// and returns once the stack is empty.
void append_canonical_json(std::string& out, const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    // Arrays and objects are walked with a stack of open containers, not by recursion, so no
    // value, however deeply nested, can run the stack out.
    struct Open {
        const nlohmann::json* container;
        nlohmann::json::const_iterator next;
    };
    std::vector<Open> open;
    const nlohmann::json* item = &v;
    for (;;) {
        switch (item->type()) {
            case T::null: out += "null"; break;
            case T::boolean: out += item->get<bool>() ? "true" : "false"; break;
            case T::number_integer: out += std::to_string(item->get<std::int64_t>()); break;
            case T::number_unsigned: out += std::to_string(item->get<std::uint64_t>()); break;
            case T::number_float: out += format_double(item->get<double>()); break;
            case T::string: append_json_string(out, item->get_ref<const std::string&>()); break;
            // nlohmann::json keeps object members in a std::map ordered by std::less<std::string>,
            // which compares bytes as unsigned chars: its own order is already ascending byte order.
            case T::array:
            case T::object:
                out += item->is_array() ? '[' : '{';
                // The container's first element is taken by the loop below, which writes the
                // closing bracket at once for an empty container.
                open.push_back({item, item->cbegin()});
                break;
            case T::binary: out += "null"; break;
            case T::discarded: out += "null"; break;
        }
        // The next item: the next element of the innermost open container, closing those done.
        item = nullptr;
        while (!open.empty() && !item) {
            // top is read again on every pass because push_back in the switch may move the
            // vector's elements.
            Open& top = open.back();
            if (top.next == top.container->cend()) {
                out += top.container->is_array() ? ']' : '}';
                open.pop_back();
                continue;
            }
            // A comma goes before every element but the first.
            if (top.next != top.container->cbegin()) out += ',';
            if (top.container->is_object()) {
                append_json_string(out, top.next.key());
                out += ':';
            }
            // The iterator moves on before the element is written, so the next pass resumes after
            // it.
            item = &*top.next;
            ++top.next;
        }
        if (!item) return;
    }
}

std::string canonical_json(const nlohmann::json& v) {
    std::string out;
    append_canonical_json(out, v);
    return out;
}

// ---- bounded reading -------------------------------------------------------------------------

namespace {

// Parser events to a value, with the nesting bounded: deeper text stops the parse. With Build
// false nothing is kept (a check of the text alone).
template <bool Build>
class BoundedReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit BoundedReader(std::size_t max_depth) : max_depth_(max_depth) {}
    nlohmann::json root;

    bool null() override { return add(nullptr); }
    bool boolean(bool v) override { return add(v); }
    bool number_integer(number_integer_t v) override { return add(v); }
    bool number_unsigned(number_unsigned_t v) override { return add(v); }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t& v) override { return add(std::move(v)); }
    bool binary(binary_t&) override { return false; }  // never produced by the text parser
    bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
    bool key(string_t& k) override {
        if constexpr (Build) key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
    bool end_array() override { return close(); }
    // Returning false from any event ends sax_parse with false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    template <class V>
    bool add(V&& v) {
        if constexpr (Build) place(nlohmann::json(std::forward<V>(v)));
        return true;
    }
    // Puts v where the parse stands: the root, the next array element or the member of the last key.
    nlohmann::json* place(nlohmann::json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        nlohmann::json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        // A repeated key overwrites the earlier member, so the last value wins.
        return &(top[key_] = std::move(v));
    }
    bool open(nlohmann::json empty) {
        // depth_ counts open containers: with max_depth 2, [[1]] parses and [[[1]]] stops at the
        // third bracket; max_depth 0 refuses any array or object.
        if (depth_ == max_depth_) return false;
        ++depth_;
        // The pointers in stack_ stay valid because a container gains children only while it is
        // innermost, so none of its open ancestors changes meanwhile.
        if constexpr (Build) stack_.push_back(place(std::move(empty)));
        return true;
    }
    bool close() {
        --depth_;
        if constexpr (Build) stack_.pop_back();
        return true;
    }

    std::size_t max_depth_;
    std::size_t depth_ = 0;
    std::vector<nlohmann::json*> stack_;
    std::string key_;
};

bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

}  // namespace

bool is_json_within(std::string_view text, std::size_t max_depth) {
    if (starts_with_bom(text)) return false;
    BoundedReader<false> reader(max_depth);
    return nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
}

std::optional<nlohmann::json> parse_json_within(std::string_view text, std::size_t max_depth) {
    BoundedReader<true> reader(max_depth);
    // A syntax error and a handler refusal both give nullopt; root is only read after a full
    // parse.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
    return std::move(reader.root);
}

nlohmann::json parse_stored_json(std::string_view text) {
    auto j = parse_json_within(text);
    if (!j) return nullptr;
    return std::move(*j);
}

}  // namespace util
